#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QStringList>

class QWidget;

// What a screen reader finds: the accessible tree of a screen or dialog as Qt's QAccessible interfaces give
// it to the desktop's accessibility bus (the same tree AT-SPI serves), and the keyboard's way through it.
namespace AccessibilityCheck {
// Waits (a few seconds at most) until the platform's accessibility bridge is on, as it is under a running
// screen reader, so that widgets report their changes. Qt's bridge switches itself on once it has joined the
// accessibility bus: run the test under scripts/atspi-session.sh. False when it never did.
bool activate();

// The shown part of the tree under root as the bridge publishes it (each interface's children, never the
// widgets' children), one element a line, indented by depth: role, "name", the value when there is one, the
// states a reader announces, and the object name.
QString dump(QWidget* root);

// The shown elements under root that a reader would announce without a name: controls (buttons, fields,
// lists, anything that takes the focus), dialogs, alerts, progress indicators and pictures that are not
// marked as decoration; and, as "not in the tree: ...", controls that Tab reaches but the tree does not
// hold, which a reader never finds. Empty when every control is in the tree with a name.
// When QUORVANE_ACCESSIBILITY_DUMP_DIR names a folder, the tree walked (dump()) is also written there as
// <dumpName>.txt; without a dumpName the file is named after the test function and root's object name (for
// a dialog's layer, its content's): "<test>-<object name>.txt".
QStringList unnamed(QWidget* root, const QString& dumpName = {});

// The first shown element under root, in the published tree, with that role and name; none when there is
// none.
QAccessibleInterface* find(QWidget* root, QAccessible::Role role, const QString& name);

// Presses Tab from the current focus until the focus comes back round, and gives the object names of the
// focused controls in order (the first one again at the end when the round closes). At most limit presses.
// Where a reader would hear the focus on something without a name after a Tab (the element the focus was
// last reported on, or any shown element of the window that says it is focused), the list holds
// "unnamed focus: " and that element after the control's name.
QStringList tabRound(QWidget* window, int limit = 40);

// The shown elements of the window's tree that say they hold the focus, described as dump() does.
QStringList focusedElements(QWidget* window);
} // namespace AccessibilityCheck

// The events reported to the accessibility bus while it lives (it takes the place of the bus).
class AccessibleEventLog
{
public:
    struct Entry
    {
        QAccessible::Event type;
        QPointer<QObject> object;
        QString objectName;
        QString text; // the value of a value change, else the element's name when reported
    };

    AccessibleEventLog();
    ~AccessibleEventLog();
    AccessibleEventLog(const AccessibleEventLog&) = delete;
    AccessibleEventLog& operator=(const AccessibleEventLog&) = delete;

    QList<Entry> entries() const;
    // The texts of the events of one type, in order.
    QStringList texts(QAccessible::Event type) const;
    void clear();
};
