"""What the drivers share: a screen reader's view of one client over the AT-SPI bus.

The client (the process given by --pid) is found among the applications on the accessibility bus and read
afresh at every step, never from a cache. Every wait polls for its condition with a deadline while the bus's
events are delivered. Keys are typed as the desktop types them (the registry's keyboard synthesis), so they
go through the window system to the client's focused window.
"""
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

STEP_SECONDS = 30
TEXT_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT}

KEY_TAB = 0xFF09
KEY_DOWN = 0xFF54
KEY_END = 0xFF57


def fail(message):
    print("driver: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def say(message):
    print("driver: " + message, flush=True)


def wait_for(what, probe, explain=None):
    """probe()'s first true answer; fails when none comes in time, saying what explain() says then."""
    deadline = time.monotonic() + STEP_SECONDS
    while True:
        while GLib.MainContext.default().iteration(False):
            pass
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            fail("%s not found within %d s%s" % (what, STEP_SECONDS, "; " + explain() if explain else ""))
        time.sleep(0.05)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            # Read the tree afresh each time instead of from a cache that events keep up to date.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def walk(node):
    """The published tree under node, depth first, without the parts that are not shown."""
    try:
        if not node.getState().contains(pyatspi.STATE_VISIBLE) and node.getRole() != pyatspi.ROLE_APPLICATION:
            return
        yield node
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                yield from walk(child)
    except Exception:  # an element that went away while it was read
        return


def find(root, roles, name=None):
    for node in walk(root):
        try:
            if node.getRole() in roles and (name is None or node.name == name):
                return node
        except Exception:
            continue
    return None


def describe(node):
    return "%s %r" % (node.getRoleName(), node.name)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def focused_nodes(app):
    """Every shown element that says it holds the focus."""
    return [node for node in walk(app) if node.getState().contains(pyatspi.STATE_FOCUSED)]


def focused_elements(app):
    """Every shown element that says it holds the focus, described."""
    return [describe(node) for node in focused_nodes(app)]


def say_extents(node):
    """Where the element says it is on the screen (a reader's mouse review and touch go there), in the screen's
    pixels: "extents of <description>: x y width height"."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("extents of %s: %d %d %d %d" % (describe(node), box.x, box.y, box.width, box.height))


def press(node, what):
    action = node.queryAction()
    if action.nActions < 1:
        fail("%s has no action" % what)
    say("%s: %s" % (what, action.getName(0)))
    action.doAction(0)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def type_key(keysym):
    if not Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM):
        fail("the key %#x could not be typed" % keysym)


class FocusWatch:
    """The elements the bus reports as gaining the focus, as a screen reader follows them, in order."""

    def __init__(self):
        self.gained = []
        self.listener = Atspi.EventListener.new(self._on_event)
        self.listener.register("object:state-changed:focused")

    def _on_event(self, event):
        if event.detail1 == 1:
            try:
                self.gained.append(describe(event.source))
            except Exception:  # an element that went away before it was read
                self.gained.append("(gone)")

    def wait_for(self, expected):
        """Waits until the last focus report is the element described as expected."""
        wait_for("the focus report on " + expected, lambda: self.gained and self.gained[-1] == expected,
                 lambda: "reported: %s" % self.gained)
        say("focus on " + expected)
