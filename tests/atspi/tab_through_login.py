#!/usr/bin/python3
"""The focus a screen reader follows on the login screen, over the AT-SPI bus.

The client shows its login screen with its window active. Reads which elements say they hold the focus (only
the password field, named "班级密码"), then types Tab round the screen through the window system and checks
each focus report and the focused elements after it: the captcha field "验证码", the captcha picture, the
login button and the password field again. Prints where each focused element says it is on the screen (the
test compares that with where the client draws it). Exits 0 when every step held, else prints the first that
did not and exits 1.
"""
import argparse

from bus_client import (KEY_TAB, FocusWatch, application, fail, focused_elements, focused_nodes, say, say_extents,
                        type_key, wait_for)

ROUND = ["text '验证码'", "push button '验证码图片'", "push button '登入'", "password text '班级密码'"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    args = parser.parse_args()

    app = wait_for("the client on the accessibility bus", lambda: application(args.pid))
    focus = FocusWatch()
    wait_for("the focus on the password field alone", lambda: focused_elements(app) == [ROUND[-1]],
             lambda: "focused: %s" % focused_elements(app))
    say("focus on " + ROUND[-1])
    say_extents(focused_nodes(app)[0])
    for expected in ROUND:
        type_key(KEY_TAB)
        focus.wait_for(expected)
        if focused_elements(app) != [expected]:
            fail("after the focus report on %s the focused elements are %s" % (expected, focused_elements(app)))
        say_extents(focused_nodes(app)[0])


if __name__ == "__main__":
    main()
