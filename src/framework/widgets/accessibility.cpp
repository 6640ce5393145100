/*
 * Supplies accessible interfaces for widgets that Qt's defaults would describe wrongly or too
 * thinly. The setup functions only leave marks on a widget: dynamic properties, or a named child
 * object that holds a press action. programInterface(), installed as a factory, reads the marks
 * when Qt first asks for the widget's interface and picks the class to build. Qt keeps that
 * interface, so a mark that decides the class has to be there by then. The report functions at the
 * end send events and leave no marks.
 */
#include "framework/widgets/accessibility.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

namespace {
const char* const roleProperty = "accessibleRole";
const char* const decorativeProperty = "accessibleDecorative";
const char* const fieldFrameProperty = "accessibleFieldFrame";

// Space, Enter and Return press a pressable widget while it has the focus.
class PressAdapter : public QObject
{
public:
    // As a child of the widget the adapter is deleted with it, and adapterOf() finds it by the
    // object name set here.
    PressAdapter(QWidget* widget, std::function<void()> action) : QObject(widget), action(std::move(action))
    {
        setObjectName(QStringLiteral("pressAdapter"));
        widget->installEventFilter(this);
    }

    void press() const
    {
        if (action)
            action();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool pressKey =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Combinations such as Ctrl+Enter stay with the widget. The keypad modifier is masked out
        // because the keypad's Enter carries it.
        if (!pressKey || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // A held key presses once: its repeats are swallowed below without another press, as are
        // the press keys of a disabled widget.
        if (!key->isAutoRepeat() && static_cast<QWidget*>(watched)->isEnabled())
            press();
        return true;
    }

private:
    std::function<void()> action;
};

// PressAdapter declares no Q_OBJECT, so findChild() cannot tell it from another QObject by type.
// The name alone makes the cast right, and no other direct child may carry it.
PressAdapter* adapterOf(const QWidget* widget)
{
    return widget
               ? widget->findChild<PressAdapter*>(QStringLiteral("pressAdapter"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

// The interface of a widget with a role of its own; a pressable one offers the press action first.
class RoleInterface : public QAccessibleWidget
{
public:
    RoleInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Looked up on each call: a widget that got only a role from setRole() offers just Qt's
        // own actions.
        if (adapterOf(widget()))
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        // Everything but a press on an enabled widget with an adapter falls through to Qt, which
        // handles setting the focus.
        if (name == pressAction() && widget()->isEnabled())
            if (const PressAdapter* adapter = adapterOf(widget())) {
                adapter->press();
                return;
            }
        QAccessibleWidget::doAction(name);
    }
};

// A filler whose focus proxy holds the focus for it (a frame's field, a scroll area's viewport's area): Qt
// would report it focused too (hasFocus() follows the proxy), the unnamed element a reader finds first.
class ProxiedFocusInterface : public QAccessibleWidget
{
public:
    explicit ProxiedFocusInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The interface of the focus proxy reports the focus instead; the other flags stay as Qt
        // computes them.
        state.focused = false;
        return state;
    }
};

// What a press on a row of an item view does.
class RowPressAdapter : public QObject
{
public:
    // Installs no event filter: it only carries the function to RowInterface::doAction(), and keys
    // and clicks on rows stay the view's own matter.
    RowPressAdapter(QAbstractItemView* view, std::function<void(const QModelIndex&)> action)
        : QObject(view), action(std::move(action))
    {
        setObjectName(QStringLiteral("rowPressAdapter"));
    }

    void press(const QModelIndex& index) const
    {
        if (action)
            action(index);
    }

private:
    std::function<void(const QModelIndex&)> action;
};

const RowPressAdapter* rowAdapterOf(const QWidget* view)
{
    return view ? view->findChild<RowPressAdapter*>(QStringLiteral("rowPressAdapter"),
                                                    Qt::FindDirectChildrenOnly)
                : nullptr;
}

// One row of a view with pressable rows: an item without an object of its own, kept by the list's interface.
class RowInterface : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // The index is stored as a persistent one, so it follows its row: an item made for row 3
    // answers 4 from row() once a row is inserted above it, and becomes invalid when its own row
    // is removed.
    RowInterface(QAbstractItemView* view, const QModelIndex& index) : view(view), index(index) {}

    int row() const { return index.row(); }

    // A reader may hold the item longer than the view or the row exists, so text(), rect(),
    // state() and doAction() check this first.
    bool isValid() const override { return view && index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view ? view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text type) const override
    {
        if (!isValid())
            return {};
        if (type == QAccessible::Name) {
            const QString spoken = index.data(Qt::AccessibleTextRole).toString();
            return spoken.isEmpty() ? index.data(Qt::DisplayRole).toString() : spoken;
        }
        if (type == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect() counts from the viewport's corner, readers from the screen's: a row at (0,
        // 40) in a viewport at (100, 200) is reported at (100, 240).
        return view->visualRect(index).translated(view->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.focusable = true;
        // The view holds the keyboard focus for all its rows, so a row counts as focused only
        // while it is also the current one.
        state.focused = view->hasFocus() && view->currentIndex() == QModelIndex(index);
        state.disabled = !view->isEnabled() || !(index.flags() & Qt::ItemIsEnabled);
        state.invisible = !view->isVisible();
        state.offscreen = !view->viewport()->rect().intersects(view->visualRect(index));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes, a plain this turned into void* would point at
        // the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override
    {
        // A disabled row, or a row of a disabled view, refuses the focus action as well as the
        // press.
        if (!isValid() || state().disabled)
            return;
        if (name == pressAction()) {
            if (const RowPressAdapter* adapter = rowAdapterOf(view))
                adapter->press(index);
        } else if (name == setFocusAction()) {
            // Made current first, so that the view already has this row as its current one when
            // the focus arrives.
            view->setCurrentIndex(index);
            view->setFocus(Qt::OtherFocusReason);
        }
    }

private:
    QPointer<QAbstractItemView> view;
    QPersistentModelIndex index;
};

// A view with pressable rows, published as a list of its rows. A row's item is made when first asked for
// and made anew when the model has moved it or dropped it.
class RowListInterface : public QAccessibleWidget
{
public:
    explicit RowListInterface(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~RowListInterface() override
    {
        // Row items have no QObject whose end would make Qt drop them, so the list deletes each
        // one through its id.
        for (const QAccessible::Id id : std::as_const(rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override
    {
        // Counted below the root index, since a view may show just a branch of its model; child()
        // builds its indexes from the same root.
        const QAbstractItemModel* model = view()->model();
        return model ? model->rowCount(view()->rootIndex()) : 0;
    }

    QAccessibleInterface* child(int row) const override
    {
        if (row < 0 || row >= childCount())
            return nullptr;
        // A kept item is reused only while its index still sits in the row asked for. With items
        // for rows 2 and 3, inserting a row at 2 moves their indexes to 3 and 4; child(2) then
        // finds an item whose row() is 3, deletes it and makes a new one.
        if (const auto found = rows.constFind(row); found != rows.cend()) {
            // The cast holds because rows receives no ids but those of the RowInterface items
            // registered below.
            auto* item = static_cast<RowInterface*>(QAccessible::accessibleInterface(*found));
            if (item && item->isValid() && item->row() == row)
                return item;
            QAccessible::deleteAccessibleInterface(*found);
        }
        auto* item = new RowInterface(view(), view()->model()->index(row, 0, view()->rootIndex()));
        // Registering hands the item to Qt's cache; the hash keeps the id, overwriting a stale one
        // for the same row.
        rows.insert(row, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Pointers are compared before the cast, so an interface that is not one of this list's
        // items gives -1 without being read as a RowInterface.
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return static_cast<const RowInterface*>(child)->isValid() ? it.key() : -1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point comes in screen coordinates and indexAt() wants the viewport's. Empty space
        // below the last row has no index and gives nullptr.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        // Going through child() makes the item if no reader has asked for this row yet.
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }

    // Row number to the id of its item. Mutable because the const child() fills it on demand.
    mutable QHash<int, QAccessible::Id> rows;
};

// The class name is ignored, as the marks decide. Returning nullptr leaves the object to other
// factories and to Qt's own interfaces.
QAccessibleInterface* programInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // Tested first, so a view with pressable rows is a list even if it also has a role from
    // setRole().
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && rowAdapterOf(view))
        return new RowListInterface(view);
    // A viewport carries no mark; it is recognised as the viewport() of its parent. Other children
    // of a scroll area go on to the role test.
    const auto* scrollArea = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    if (widget->property(fieldFrameProperty).toBool() || (scrollArea && scrollArea->viewport() == widget))
        return new ProxiedFocusInterface(widget);
    const QVariant role = widget->property(roleProperty);
    return role.isValid() ? new RoleInterface(widget, QAccessible::Role(role.toInt())) : nullptr;
}

void installFactory()
{
    // The initialiser of a local static runs once, so every setup function can call this freely.
    static const bool installed = [] {
        QAccessible::installFactory(programInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
} // namespace

void Accessibility::setRole(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(roleProperty, int(role));
}

void Accessibility::makePressable(QWidget* widget, const QString& name, std::function<void()> action)
{
    setRole(widget, QAccessible::Button);
    widget->setAccessibleName(name);
    // Key presses go to the widget with the focus; without a focus policy that Tab and clicks can
    // use, the adapter would rarely see one.
    widget->setFocusPolicy(Qt::StrongFocus);
    // Call makePressable() once per widget. A second adapter's filter would get the keys first,
    // while adapterOf() would still find the first adapter for the reader's press.
    new PressAdapter(widget, std::move(action));
}

void Accessibility::makeRowsPressable(QAbstractItemView* view, std::function<void(const QModelIndex&)> press)
{
    installFactory();
    // The adapter's presence is the mark that makes the factory choose RowListInterface. Clicks
    // are not connected here.
    new RowPressAdapter(view, std::move(press));
}

void Accessibility::frameField(QWidget* frame, QWidget* field)
{
    installFactory();
    frame->setProperty(fieldFrameProperty, true);
    frame->setFocusProxy(field);
}

void Accessibility::markDecorative(QWidget* widget)
{
    // An accessible name set elsewhere is not cleared, so the widget must not be given one if it
    // is to stay unnamed.
    setRole(widget, QAccessible::Client);
    widget->setProperty(decorativeProperty, true);
}

void Accessibility::markAlert(QWidget* widget, const QString& text)
{
    // This only prepares the role and the text; the announcement waits for the event that
    // reportAlert() sends.
    setRole(widget, QAccessible::AlertMessage);
    widget->setAccessibleName(text);
}

void Accessibility::reportAlert(QWidget* widget)
{
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void Accessibility::reportValueChange(QWidget* widget, const QString& value)
{
    // The new value travels in the event, which is handled before the call returns and so can live
    // on the stack; the widget itself is not changed.
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}
