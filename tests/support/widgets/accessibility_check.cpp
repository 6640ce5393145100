/*
 * Reads a window through Qt's accessibility tree, as a screen reader would, and records the
 * accessibility events Qt sends. One recursive walk serves the dump, the search for missing names,
 * the lookup and the focus queries; it leaves out a hidden element with everything below it. The
 * Tab check presses real keys while an event log is open and looks at both the events and the
 * tree. Event logs share one list and a nesting count: the first to open clears the list and
 * installs the handler, the last to close removes it.
 */
#include "support/widgets/accessibility_check.h"

#include <QAccessibleInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QSet>
#include <QTest>
#include <QWidget>

namespace {
QList<AccessibleEventLog::Entry> loggedEvents;
int logDepth = 0;

// The event is valid only during this call, so its texts are copied now. A value change records
// the new value, other events the element's name at that moment.
void logEvent(QAccessibleEvent* event)
{
    AccessibleEventLog::Entry entry{event->type(), event->object(), {}, {}};
    if (event->object())
        entry.objectName = event->object()->objectName();
    // The cast holds because Qt sends ValueChanged with QAccessibleValueChangeEvent.
    if (event->type() == QAccessible::ValueChanged)
        entry.text = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
    else if (QAccessibleInterface* iface = event->accessibleInterface())
        entry.text = iface->text(QAccessible::Name);
    loggedEvents.append(entry);
}

QString roleName(QAccessible::Role role)
{
    // A role without an enum key, such as a custom one, is shown as its number in hexadecimal.
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role, 16);
}

// Only the invisible state hides an element; the offscreen state is not looked at, so content
// scrolled out of view is still checked.
bool shown(const QAccessibleInterface* iface)
{
    return iface && iface->isValid() && !iface->state().invisible;
}

// Elements a reader stops at or announces by themselves.
bool needsName(QAccessibleInterface* iface)
{
    static const QSet<QAccessible::Role> roles{
        QAccessible::Button,         QAccessible::CheckBox,     QAccessible::RadioButton,
        QAccessible::ComboBox,       QAccessible::EditableText, QAccessible::SpinBox,
        QAccessible::Slider,         QAccessible::Dial,         QAccessible::Link,
        QAccessible::MenuItem,       QAccessible::PageTab,      QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::List,         QAccessible::Table,
        QAccessible::Tree,           QAccessible::Dialog,       QAccessible::AlertMessage,
        QAccessible::ProgressBar,    QAccessible::Graphic};
    // Tested before the roles, so the accessibleDecorative property exempts an element of any
    // role, even a button.
    const QObject* object = iface->object();
    if (object && object->property("accessibleDecorative").toBool())
        return false;
    if (roles.contains(iface->role()))
        return true;
    // A table cell reads its value; an empty one is an empty value, not a missing name.
    if (iface->role() == QAccessible::Cell)
        return false;
    // A picture drawn by an SVG widget, or anything else the focus can reach.
    return (object && object->inherits("QSvgWidget")) || iface->state().focusable;
}

QString states(QAccessibleInterface* iface)
{
    const QAccessible::State state = iface->state();
    QStringList names;
    if (state.focusable)
        names << QStringLiteral("focusable");
    if (state.focused)
        names << QStringLiteral("focused");
    if (state.disabled)
        names << QStringLiteral("disabled");
    if (state.passwordEdit)
        names << QStringLiteral("password");
    if (state.checked)
        names << QStringLiteral("checked");
    if (state.readOnly)
        names << QStringLiteral("read-only");
    return names.isEmpty() ? QString() : QStringLiteral(" {%1}").arg(names.join(QLatin1Char(',')));
}

// A focusable slider named Volume, with value text 30, range 0 to 100 and object name volume,
// reads: Slider "Volume" = "30" [30 of 0..100] {focusable} #volume. Empty parts are left out,
// except the name, whose empty quotes show that it is missing.
QString describe(QAccessibleInterface* iface)
{
    QString line =
        roleName(iface->role()) + QStringLiteral(" \"") + iface->text(QAccessible::Name) + QLatin1Char('"');
    const QString description = iface->text(QAccessible::Description);
    if (!description.isEmpty())
        line += QStringLiteral(" (") + description + QLatin1Char(')');
    const QString value = iface->text(QAccessible::Value);
    if (!value.isEmpty())
        line += QStringLiteral(" = \"") + value + QLatin1Char('"');
    if (QAccessibleValueInterface* amount = iface->valueInterface())
        line += QStringLiteral(" [%1 of %2..%3]")
                    .arg(amount->currentValue().toString(), amount->minimumValue().toString(),
                         amount->maximumValue().toString());
    line += states(iface);
    if (iface->object() && !iface->object()->objectName().isEmpty())
        line += QStringLiteral(" #") + iface->object()->objectName();
    return line;
}

// Visits a parent before its children, in tree order. A visitor cannot stop the walk, so one that
// wants the first match must keep it itself, as find() does. A null root visits nothing.
void walk(QAccessibleInterface* iface, int depth,
          const std::function<void(QAccessibleInterface*, int)>& visit)
{
    if (!shown(iface))
        return;
    visit(iface, depth);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), depth + 1, visit);
}

// The file a check writes its tree to: named by the test and the screen, or for a dialog by its content,
// so that the same screen walked by two tests (before and during a practice) gives two files.
QString dumpName(QWidget* root)
{
    // Dialogs share the barrier's name, so the first directly contained widget that has a name
    // stands for the dialog.
    QWidget* named = root;
    if (root->objectName() == QLatin1String("dialogBarrier"))
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->objectName().isEmpty()) {
                named = child;
                break;
            }
    const QString screen = named->objectName().isEmpty()
                               ? QString::fromLatin1(named->metaObject()->className())
                               : named->objectName();
    // Null outside a running test function; the screen's name then stands alone. Otherwise test
    // "opens" on screen "loginPage" gives "opens-loginPage".
    const char* test = QTest::currentTestFunction();
    return test ? QString::fromLatin1(test) + QLatin1Char('-') + screen : screen;
}

// Does nothing unless the environment variable names a folder. A file that cannot be written only
// gives a warning, so the dump does not decide a test's result.
void writeDump(QWidget* root, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVANE_ACCESSIBILITY_DUMP_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath((name.isEmpty() ? dumpName(root) : name) + QStringLiteral(".txt")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.write(AccessibilityCheck::dump(root).toUtf8() + '\n');
    else
        qWarning().noquote() << "cannot write the accessibility dump" << file.fileName();
}
} // namespace

bool AccessibilityCheck::activate()
{
    // The platform's bridge switches accessibility on once it has joined the accessibility bus.
    return QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000);
}

QString AccessibilityCheck::dump(QWidget* root)
{
    QStringList lines;
    walk(QAccessible::queryAccessibleInterface(root), 0, [&lines](QAccessibleInterface* iface, int depth) {
        lines << QString(depth * 2, QLatin1Char(' ')) + describe(iface);
    });
    return lines.join(QLatin1Char('\n'));
}

// Collects elements that need a name and have none, then controls that Tab reaches but the walk
// did not. An empty list means neither was found.
QStringList AccessibilityCheck::unnamed(QWidget* root, const QString& dumpName)
{
    writeDump(root, dumpName);
    QStringList found;
    QSet<QObject*> seen;
    const auto check = [&found, &seen](QAccessibleInterface* iface) {
        // Elements without a QObject, such as the cells of an item view, are checked for a name
        // but cannot be entered in `seen`.
        if (iface->object())
            seen.insert(iface->object());
        if (needsName(iface) && iface->text(QAccessible::Name).trimmed().isEmpty())
            found << describe(iface);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0,
         [&check](QAccessibleInterface* iface, int) { check(iface); });
    // Controls that Tab reaches but the tree does not hold (widgets placed over the cells of an item view):
    // a reader never finds them.
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // The whole TabFocus bit is compared, so StrongFocus, which includes it, counts and ClickFocus
    // does not. A widget already in `seen` has been checked by the walk.
    for (QWidget* widget : widgets)
        if (!seen.contains(widget) && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            widget->isVisibleTo(root))
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget); shown(iface))
                found << QStringLiteral("not in the tree: ") + describe(iface);
    return found;
}

// Role and name must match exactly; the first match in tree order wins, and null means none. Qt
// owns the interface, so the caller must not delete it.
QAccessibleInterface* AccessibilityCheck::find(QWidget* root, QAccessible::Role role, const QString& name)
{
    QAccessibleInterface* found = nullptr;
    walk(QAccessible::queryAccessibleInterface(root), 0, [&](QAccessibleInterface* iface, int) {
        if (!found && iface->role() == role && iface->text(QAccessible::Name) == name)
            found = iface;
    });
    return found;
}

QStringList AccessibilityCheck::focusedElements(QWidget* window)
{
    QStringList found;
    walk(QAccessible::queryAccessibleInterface(window), 0, [&found](QAccessibleInterface* iface, int) {
        if (iface->state().focused)
            found << describe(iface);
    });
    return found;
}

// Returns the focused widgets in Tab order, with a line for each unnamed focus in between. With
// fields a, b and c and the focus on c, the result is a, b, c, a: the round ends when the first
// widget reached comes up again. It also ends when nothing has the focus or after `limit` presses.
QStringList AccessibilityCheck::tabRound(QWidget* window, int limit)
{
    // Focus and key presses follow the active window; without activation focusWidget() could stay
    // null and the round would say nothing about the window.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        return {QStringLiteral("(window not active)")};
    AccessibleEventLog events;
    QStringList names;
    QWidget* first = nullptr;
    for (int i = 0; i < limit; ++i) {
        QWidget* from = QApplication::focusWidget();
        // Counted before the key press, so that mid() below yields only the events this press
        // caused.
        const qsizetype reported = events.entries().size();
        QTest::keyClick(from ? from : window, Qt::Key_Tab);
        QCoreApplication::processEvents(); // focus reports that wait for the focus change to be handled
        QWidget* now = QApplication::focusWidget();
        names << (now ? (now->objectName().isEmpty() ? QString::fromLatin1(now->metaObject()->className())
                                                     : now->objectName())
                      : QStringLiteral("(none)"));
        const QList<AccessibleEventLog::Entry> after = events.entries().mid(reported);
        // Read from the newest back, and only the last focus report counts, because focus may pass
        // through several objects in one press. A press without a report adds nothing here.
        for (auto entry = after.crbegin(); entry != after.crend(); ++entry)
            if (entry->type == QAccessible::Focus) {
                if (entry->text.trimmed().isEmpty())
                    names << QStringLiteral("unnamed focus: reported on ") + entry->objectName;
                break;
            }
        // The tree is asked as well, since the reported object and the element that ends up with
        // the focused state can differ.
        walk(QAccessible::queryAccessibleInterface(window), 0, [&names](QAccessibleInterface* iface, int) {
            if (iface->state().focused && iface->text(QAccessible::Name).trimmed().isEmpty())
                names << QStringLiteral("unnamed focus: ") + describe(iface);
        });
        if (!now || now == first)
            break;
        if (!first)
            first = now;
    }
    return names;
}

// A nested log does not clear the list, so it also holds earlier entries; compare against
// entries().size() taken beforehand, as tabRound() does.
AccessibleEventLog::AccessibleEventLog()
{
    if (logDepth++ == 0) {
        loggedEvents.clear();
        // Waits before the handler is installed, so events sent while accessibility starts up are
        // not logged.
        AccessibilityCheck::activate();
        QAccessible::installUpdateHandler(logEvent);
    }
}

AccessibleEventLog::~AccessibleEventLog()
{
    if (--logDepth == 0)
        QAccessible::installUpdateHandler(nullptr);
}

QList<AccessibleEventLog::Entry> AccessibleEventLog::entries() const
{
    return loggedEvents;
}

QStringList AccessibleEventLog::texts(QAccessible::Event type) const
{
    QStringList found;
    for (const Entry& entry : std::as_const(loggedEvents))
        if (entry.type == type)
            found << entry.text;
    return found;
}

// Empties the shared list, for an enclosing log too; a count taken from entries() before this no
// longer fits.
void AccessibleEventLog::clear()
{
    loggedEvents.clear();
}
