#!/usr/bin/python3
"""A screen reader's way through a practice, over the AT-SPI bus.

Finds the client (the process given by --pid) among the applications on the accessibility bus and works it
only through what the bus publishes, as a screen reader or a voice-control tool does: the fields found by
role and name get their text through the editable-text interface, buttons are pressed through their default
action. Signs in, waits for the pairing, pulls the exam, checks the roster's start buttons (the one of a
student with nothing left is disabled), presses the given student's and waits for the waiting dialog.
Exits 0 when all of it was found and done, else prints what was missing and exits 1. Every wait polls for
its condition with a deadline.
"""
import argparse
import sys
import time

import pyatspi
from gi.repository import Atspi

STEP_SECONDS = 30
TEXT_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT}


def fail(message):
    print("driver: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def wait_for(what, probe):
    deadline = time.monotonic() + STEP_SECONDS
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            fail("%s not found within %d s" % (what, STEP_SECONDS))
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


def find(app, roles, name):
    for node in walk(app):
        try:
            if node.getRole() in roles and node.name == name:
                return node
        except Exception:
            continue
    return None


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def press(node, what):
    action = node.queryAction()
    if action.nActions < 1:
        fail("%s has no action" % what)
    print("driver: %s: %s" % (what, action.getName(0)), flush=True)
    action.doAction(0)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--captcha", required=True)
    parser.add_argument("--student", required=True, help="the student whose practice to start")
    parser.add_argument("--done-student", required=True, help="a student with nothing left to practise")
    args = parser.parse_args()

    app = wait_for("the client on the accessibility bus", lambda: application(args.pid))

    password = wait_for("the field 班级密码", lambda: find(app, TEXT_ROLES, "班级密码"))
    if password.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
        fail("the field 班级密码 is not published as a password field")
    set_text(password, args.password)
    set_text(wait_for("the field 验证码", lambda: find(app, TEXT_ROLES, "验证码")), args.captcha)
    press(wait_for("the button 登入", lambda: find(app, {pyatspi.ROLE_PUSH_BUTTON}, "登入")), "登入")

    wait_for("the status 连接状态：匹配成功", lambda: find(app, {pyatspi.ROLE_LABEL}, "连接状态：匹配成功"))
    press(wait_for("the button 抽取试题", lambda: find(app, {pyatspi.ROLE_PUSH_BUTTON}, "抽取试题")), "抽取试题")

    start_name = "开始练习：" + args.student
    start = wait_for("the button " + start_name, lambda: find(app, {pyatspi.ROLE_PUSH_BUTTON}, start_name))
    done_name = "开始练习：" + args.done_student
    done = find(app, {pyatspi.ROLE_PUSH_BUTTON}, done_name)
    if done is None:
        fail("the button %s is not published" % done_name)
    if enabled(done):
        fail("the button %s is enabled although nothing is left to practise" % done_name)
    if not enabled(start):
        fail("the button %s is disabled" % start_name)
    press(start, start_name)

    wait_for("the dialog 考生正在选取题目...",
             lambda: find(app, {pyatspi.ROLE_DIALOG}, "考生正在选取题目..."))
    print("driver: the waiting dialog is shown", flush=True)


if __name__ == "__main__":
    main()
