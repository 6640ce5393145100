#!/usr/bin/python3
"""A screen reader's way through a practice, over the AT-SPI bus.

Works the client only through what the bus publishes, as a screen reader or a voice-control tool does: the
fields found by role and name get their text through the editable-text interface, buttons are pressed
through their default action. Signs in, waits for the pairing and pulls the exam. The roster is read through
its table's Table interface (rows, columns, column headers, cells, each row's start button inside its last
cell, disabled for a student with nothing left); the arrow keys move the reported focus from cell to cell.
Presses the given row's start button and waits for the waiting dialog. Exits 0 when all of it was found and
done, else prints what was missing and exits 1.
"""
import argparse

import pyatspi

from bus_client import (KEY_DOWN, KEY_END, TEXT_ROLES, FocusWatch, application, describe, enabled, fail,
                        find, focused_elements, press, say, set_text, type_key, wait_for)

HEADERS = ["考生姓名", "岗位代码", "职位", "已练习", "未练习", "操作"]
ACTION_COLUMN = 5


def start_name(student):
    return "开始练习：" + student


def read_roster(table, students, done_row):
    """The roster as its Table interface gives it; fails on the first difference."""
    grid = table.queryTable()
    if (grid.nRows, grid.nColumns) != (len(students), len(HEADERS)):
        fail("the table has %d rows and %d columns" % (grid.nRows, grid.nColumns))
    headers = [grid.getColumnHeader(column).name for column in range(grid.nColumns)]
    if headers != HEADERS:
        fail("the column headers are %s" % headers)
    for row, student in enumerate(students):
        name = grid.getAccessibleAt(row, 0)
        if name.getRole() != pyatspi.ROLE_TABLE_CELL or name.name != student:
            fail("the cell (%d, 0) is %s" % (row, describe(name)))
        action = grid.getAccessibleAt(row, ACTION_COLUMN)
        button = action.getChildAtIndex(0) if action.childCount == 1 else None
        if button is None or button.getRole() != pyatspi.ROLE_PUSH_BUTTON or button.name != start_name(student):
            fail("the cell (%d, %d) does not hold the button %s" % (row, ACTION_COLUMN, start_name(student)))
        if enabled(button) == (row == done_row):
            fail("the button %s is %s" % (button.name, "enabled" if enabled(button) else "disabled"))
    say("the roster: %d rows, headers %s" % (grid.nRows, " ".join(headers)))
    return grid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--captcha", required=True)
    parser.add_argument("--students", nargs="+", required=True, help="the roster's names, in order")
    parser.add_argument("--done-row", type=int, required=True, help="a student with nothing left to practise")
    parser.add_argument("--start-row", type=int, required=True, help="the student whose practice to start")
    args = parser.parse_args()

    app = wait_for("the client on the accessibility bus", lambda: application(args.pid))
    focus = FocusWatch()

    password = wait_for("the field 班级密码", lambda: find(app, TEXT_ROLES, "班级密码"))
    if password.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
        fail("the field 班级密码 is not published as a password field")
    set_text(password, args.password)
    set_text(wait_for("the field 验证码", lambda: find(app, TEXT_ROLES, "验证码")), args.captcha)
    press(wait_for("the button 登入", lambda: find(app, {pyatspi.ROLE_PUSH_BUTTON}, "登入")), "登入")

    wait_for("the status 连接状态：匹配成功", lambda: find(app, {pyatspi.ROLE_LABEL}, "连接状态：匹配成功"))
    press(wait_for("the button 抽取试题", lambda: find(app, {pyatspi.ROLE_PUSH_BUTTON}, "抽取试题")), "抽取试题")

    dialog = wait_for("the roster", lambda: find(app, {pyatspi.ROLE_DIALOG}))
    table = wait_for("the roster's table", lambda: find(dialog, {pyatspi.ROLE_TABLE}))
    grid = read_roster(table, args.students, args.done_row)

    # The grid holds the focus on its first cell; the arrow keys move it, and the reader hears each cell.
    first = "table cell %r" % args.students[0]
    focus.wait_for(first)
    if focused_elements(app) != [describe(table), first]:
        fail("the focused elements are %s" % focused_elements(app))
    type_key(KEY_DOWN)
    focus.wait_for("table cell %r" % args.students[1])
    type_key(KEY_END)
    focus.wait_for("table cell %r" % start_name(args.students[1]))

    start = grid.getAccessibleAt(args.start_row, ACTION_COLUMN).getChildAtIndex(0)
    press(start, start.name)
    wait_for("the dialog 考生正在选取题目...",
             lambda: find(app, {pyatspi.ROLE_DIALOG}, "考生正在选取题目..."))
    say("the waiting dialog is shown")


if __name__ == "__main__":
    main()
