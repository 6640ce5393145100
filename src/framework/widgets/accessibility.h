#pragma once

#include <QAccessible>
#include <QString>
#include <functional>

class QAbstractItemView;
class QModelIndex;
class QWidget;

// What the screen reader is told beyond what Qt's own widgets report: roles for the program's own widgets,
// pictures that act as buttons, alerts for toasts and value changes for status texts. Roles are read when the
// widget's accessible interface is first made, so set them before the widget is shown.
namespace Accessibility {
// Gives the widget a role of its own (a busy indicator as a progress bar, the dialog layer as a dialog).
void setRole(QWidget* widget, QAccessible::Role role);

// A widget pressed like a button (a picture that acts): it takes the focus with Tab, Space or Enter press it,
// and it is announced as a button with its name and a press action.
void makePressable(QWidget* widget, const QString& name, std::function<void()> press);

// An item view whose rows are pressed like buttons (cards in a list): published as a list with one item per
// row, named by the row's Qt::AccessibleTextRole (else its text), whose first (default) action, "Press",
// calls press with the row's index as a click would; "SetFocus" makes the row the current one. Call before
// anything asks for the view's accessible interface (before setting its accessible name).
void makeRowsPressable(QAbstractItemView* view, std::function<void(const QModelIndex&)> press);

// A frame drawn around a field (an outlined text field): the field becomes the frame's focus proxy, so Tab,
// a click and setFocus on the frame reach the field, and the frame is published as an unnamed filler that
// never claims the focus. Qt would report it focused whenever the field is (hasFocus() follows the proxy),
// and a reader announces the first focused element it finds: the field with its own role and name. The
// viewport of every scroll area, whose focus proxy is its area, is published the same way.
void frameField(QWidget* frame, QWidget* field);

// A picture that only decorates: announced as an unnamed filler, which screen readers skip.
void markDecorative(QWidget* widget);

// A toast: announced as an alert with the whole text (also when the drawn text is cut). Call before showing;
// the alert is reported once the widget is shown.
void markAlert(QWidget* widget, const QString& text);
void reportAlert(QWidget* widget);

// A value text changed (connection status, remaining time): reported as a value change.
void reportValueChange(QWidget* widget, const QString& value);
} // namespace Accessibility
