/*
 * Runs a table view without selection or editing whose cells show text, a widget or a button
 * painted from model roles, and publishes them to screen readers. cellButton(), drawnButtonRect()
 * and pressButton() answer for a cell's button; painting, mouse, keyboard and the accessible
 * interfaces build on them. gridInterface() is the factory that publishes the grid as a
 * GridInterface and its cell widgets as WidgetCells, while cells without a widget and column
 * headers are built on request and kept by the table's interface. Cell interfaces can outlast what
 * they describe, so they check the grid and their model index before they answer.
 */
#include "framework/widgets/widget_grid.h"

#include "framework/widgets/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <memory>

namespace {
// Dynamic property that marks a widget as a cell: setCellWidget() stores the cell's persistent
// index in it, and cellOf() reads it back.
const char* const cellProperty = "widgetGridCell";

// What a published element without a widget of its own carries as its object, when the model names it: a
// plain object, so that tools find the element by name as they find a widget.
std::unique_ptr<QObject> namedObject(const QModelIndex& index, int role)
{
    const QString name = index.data(role).toString();
    if (name.isEmpty())
        return nullptr;
    auto object = std::make_unique<QObject>();
    object->setObjectName(name);
    return object;
}

// Climbs through all the parents, because a cell widget is a child of the grid's viewport and not
// of the grid itself.
WidgetGrid* gridAbove(const QWidget* widget)
{
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* grid = qobject_cast<WidgetGrid*>(ancestor))
            return grid;
    return nullptr;
}

// What both kinds of cell share: the place in the grid, and a cell's name, state and actions.
class GridCell : public QAccessibleTableCellInterface
{
public:
    GridCell(WidgetGrid* grid, const QModelIndex& index) : view(grid), index(index) {}

    // The grid, or none once it is being destroyed.
    WidgetGrid* owner() const { return qobject_cast<WidgetGrid*>(view.data()); }
    // The check behind the cell's answers: the grid is alive, the item still exists, and the grid
    // still shows the item's model. The last test matters after the grid gets another model, when
    // an index into the old one can still be valid by itself.
    bool cellValid() const { return owner() && index.isValid() && index.model() == owner()->model(); }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        QAccessibleInterface* headed = table();
        if (!cellValid() || !headed || owner()->horizontalHeader()->isHidden())
            return {};
        // While the header shows, the header cells come first among the table's children, so a
        // column's number is also its child number.
        return {headed->child(index.column())};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return cellValid() ? index.column() : -1; }
    int rowIndex() const override { return cellValid() ? index.row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override
    {
        return owner() ? QAccessible::queryAccessibleInterface(owner()) : nullptr;
    }

    QModelIndex modelIndex() const { return index; }

protected:
    // The name is the model's spoken text, else its displayed text, else the name of the cell's
    // button. A cell with both text and a button is therefore named by the text. Kinds of text
    // other than name and description give an empty string.
    QString cellText(QAccessible::Text type) const
    {
        if (!cellValid())
            return {};
        if (type == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        if (type != QAccessible::Name)
            return {};
        if (const QString text = modelText(); !text.isEmpty())
            return text;
        return owner()->cellButton(index).name;
    }

    // widgetFocused is for a cell whose own widget can hold the keyboard focus. Without it, a cell
    // counts as focused when the grid has the focus and the cell is the current one.
    QAccessible::State cellState(bool widgetFocused) const
    {
        QAccessible::State state;
        if (!cellValid())
            return state;
        const WidgetGrid* grid = owner();
        state.focusable = true;
        state.focused = widgetFocused || (grid->hasFocus() && grid->currentIndex() == QModelIndex(index));
        // The button decides the state only where the cell has no text of its own. A cell that
        // reads "Ready" beside a disabled button stays enabled, while a cell that is nothing but a
        // disabled button is reported as disabled.
        const WidgetGrid::CellButton button =
            modelText().isEmpty() ? grid->cellButton(index) : WidgetGrid::CellButton{};
        state.disabled =
            !grid->isEnabled() || !(index.flags() & Qt::ItemIsEnabled) || (button.present && !button.enabled);
        state.invisible = !grid->isVisible();
        state.offscreen = !grid->viewport()->rect().intersects(grid->visualRect(index));
        return state;
    }

    // visualRect() counts from the viewport's corner and accessibility wants screen positions. A
    // cell at (10, 20) in a viewport that starts at (300, 400) on the screen is reported at (310,
    // 420).
    QRect cellRect() const
    {
        const WidgetGrid* grid = owner();
        return cellValid() ? grid->visualRect(index).translated(grid->viewport()->mapToGlobal(QPoint(0, 0)))
                           : QRect();
    }

    // A cell that holds a button presses it, as Enter does; any cell can become the current one.
    QStringList cellActions() const
    {
        QStringList names;
        // A disabled button is listed with this action too; pressButton() then does nothing.
        if (cellValid() && owner()->cellButton(index).present)
            names << QAccessibleActionInterface::pressAction();
        names << QAccessibleActionInterface::setFocusAction();
        return names;
    }

    void doCellAction(const QString& name) const
    {
        if (!cellValid())
            return;
        if (name == QAccessibleActionInterface::pressAction()) {
            owner()->pressButton(index);
        } else if (name == QAccessibleActionInterface::setFocusAction()) {
            // The current cell is set before the focus. Without the focus the change of cell is
            // not reported, and the report that follows focusInEvent() then names this cell and
            // not the one before.
            owner()->setCurrentIndex(index);
            owner()->setFocus(Qt::OtherFocusReason);
        }
    }

private:
    QString modelText() const
    {
        const QString spoken = index.data(Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? index.data(Qt::DisplayRole).toString() : spoken;
    }

    // Held as a QWidget so that owner() can tell the stages of destruction apart: after the grid's
    // own destructor the object is still a widget but the cast fails, and later the pointer itself
    // is null.
    QPointer<QWidget> view;
    // Follows the item when rows or columns shift around it, and turns invalid when the item is
    // removed.
    QPersistentModelIndex index;
};

// What a published cell answers the same whether a widget shows it or not.
template <typename Published> class Cell : public Published, public GridCell
{
public:
    // The first two arguments go to GridCell, the others to the published base: a WidgetCell
    // passes its widget and role this way, an ItemCell passes nothing more.
    template <typename... Arguments>
    Cell(WidgetGrid* grid, const QModelIndex& index, Arguments&&... arguments)
        : Published(std::forward<Arguments>(arguments)...), GridCell(grid, index)
    {
    }

    // For a cell widget too this is the table, not the viewport that is its parent widget, so the
    // published tree has no step between table and cell.
    QAccessibleInterface* parent() const override { return table(); }
    QString text(QAccessible::Text type) const override { return cellText(type); }
    QStringList actionNames() const override { return cellActions(); }
    void doAction(const QString& name) override { doCellAction(name); }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // The caller turns the void pointer straight back into the interface it asked for, so each
    // pointer must be cast to exactly that base first; the start of the whole object may be
    // another address.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
};

// A cell shown by a widget: the widget itself, published as the cell, the controls inside it its children.
class WidgetCell : public Cell<QAccessibleWidget>
{
public:
    WidgetCell(QWidget* widget, WidgetGrid* grid, const QModelIndex& index)
        : Cell(grid, index, widget, QAccessible::Cell)
    {
    }

    // Both halves can fail on their own: the widget may be gone, or the item it stood for may have
    // left the model while the widget lives on.
    bool isValid() const override { return QAccessibleWidget::isValid() && cellValid(); }
    QAccessible::State state() const override { return cellState(widget()->hasFocus()); }
};

// Joins the two interfaces in one type, since Cell takes a single published base and overrides the
// methods of both. QAccessibleWidget brings both already.
class ActionableInterface : public QAccessibleInterface, public QAccessibleActionInterface
{
};

class ItemCell;

// A button the grid draws in a cell: the cell's child, pressed through its action.
class DrawnButton : public ActionableInterface
{
public:
    DrawnButton(ItemCell* cell, const QModelIndex& index);

    bool isValid() const override;
    QObject* object() const override { return named.get(); }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text type) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

private:
    // The cell that made this button, not owned. It deletes the button in its own destructor, so
    // the pointer lasts as long as the button does.
    ItemCell* cell;
    std::unique_ptr<QObject> named;
};

// A cell without a widget: its text and its drawn button, kept by the grid's interface.
class ItemCell : public Cell<ActionableInterface>
{
public:
    ItemCell(WidgetGrid* grid, const QModelIndex& index)
        : Cell(grid, index), named(namedObject(index, WidgetGrid::ObjectNameRole))
    {
    }
    ~ItemCell() override
    {
        if (buttonId)
            QAccessible::deleteAccessibleInterface(buttonId);
    }

    bool isValid() const override { return cellValid(); }
    QObject* object() const override { return named.get(); }
    QWindow* window() const override { return owner() ? owner()->window()->windowHandle() : nullptr; }
    // At most one child, number 0. Whether the cell holds a button is asked anew each time,
    // because the model can set or clear the button's text while the cell's interface is kept.
    QAccessibleInterface* child(int child) const override
    {
        if (child != 0 || !holdsDrawnButton())
            return nullptr;
        // An id whose interface is no longer registered gives null here, and the button is then
        // made again under a new id.
        if (QAccessibleInterface* kept = buttonId ? QAccessible::accessibleInterface(buttonId) : nullptr)
            return kept;
        auto* made = new DrawnButton(const_cast<ItemCell*>(this), modelIndex());
        buttonId = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* button = child(0);
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    int childCount() const override { return holdsDrawnButton() ? 1 : 0; }
    // Compares with the stored id and does not call child(0), so that asking for a place builds no
    // button.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && buttonId &&
                       QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) == buttonId
                   ? 0
                   : -1;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return cellRect(); }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    // There is no widget here that could hold the focus, so only the grid's focus and its current
    // cell count.
    QAccessible::State state() const override { return cellState(false); }

private:
    // The rectangle is invalid for a cell with a widget, for one without button text, and for one
    // that has no area, such as a cell in a hidden row.
    bool holdsDrawnButton() const { return cellValid() && owner()->drawnButtonRect(modelIndex()).isValid(); }

    std::unique_ptr<QObject> named;
    mutable QAccessible::Id buttonId = 0;
};

DrawnButton::DrawnButton(ItemCell* cell, const QModelIndex& index)
    : cell(cell), named(namedObject(index, WidgetGrid::ButtonObjectNameRole))
{
}

// The cell can remain while its button goes, for instance when the model clears the button's text,
// so both are checked.
bool DrawnButton::isValid() const
{
    return cell->isValid() && cell->owner()->cellButton(cell->modelIndex()).present;
}

QWindow* DrawnButton::window() const
{
    return cell->window();
}

QAccessibleInterface* DrawnButton::parent() const
{
    return cell;
}

QString DrawnButton::text(QAccessible::Text type) const
{
    return type == QAccessible::Name && isValid() ? cell->owner()->cellButton(cell->modelIndex()).name
                                                  : QString();
}

QRect DrawnButton::rect() const
{
    if (!isValid())
        return {};
    const WidgetGrid* grid = cell->owner();
    return grid->drawnButtonRect(cell->modelIndex()).translated(grid->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State DrawnButton::state() const
{
    QAccessible::State state;
    if (!isValid())
        return state;
    const WidgetGrid* grid = cell->owner();
    state.disabled = !grid->cellButton(cell->modelIndex()).enabled;
    state.invisible = !grid->isVisible();
    state.offscreen = !grid->viewport()->rect().intersects(grid->drawnButtonRect(cell->modelIndex()));
    return state;
}

void DrawnButton::doAction(const QString& name)
{
    if (name == QAccessibleActionInterface::pressAction() && isValid())
        cell->owner()->pressButton(cell->modelIndex());
}

// A column's header, read by the screen reader when the current cell moves to another column.
class HeaderCell : public QAccessibleInterface
{
public:
    HeaderCell(WidgetGrid* grid, int column) : view(grid), column(column) {}

    // The grid, or none once it is being destroyed.
    WidgetGrid* owner() const { return qobject_cast<WidgetGrid*>(view.data()); }
    int section() const { return column; }

    // A column can disappear while its header is kept; the header then turns invalid and
    // keptChild() drops it. There is no test for negative numbers, as headerCell() refuses them
    // before it makes a header.
    bool isValid() const override
    {
        const WidgetGrid* grid = owner();
        return grid && grid->model() && column < grid->model()->columnCount(grid->rootIndex());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner() ? owner()->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return owner() ? QAccessible::queryAccessibleInterface(owner()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text type) const override
    {
        if (!isValid())
            return {};
        const QAbstractItemModel* model = owner()->model();
        if (type == QAccessible::Description)
            return model->headerData(column, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString();
        if (type != QAccessible::Name)
            return {};
        const QString spoken = model->headerData(column, Qt::Horizontal, Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()
                                : spoken;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QHeaderView* header = owner()->horizontalHeader();
        // The section's viewport position already takes scrolling into account, so the rectangle
        // moves with the columns and may lie outside the visible header.
        return QRect(header->mapToGlobal(QPoint(header->sectionViewportPosition(column), 0)),
                     QSize(header->sectionSize(column), header->height()));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        // isValid() comes first because the two tests after it call the grid without checking for
        // null.
        state.invisible = !isValid() || owner()->horizontalHeader()->isHidden() || !owner()->isVisible();
        return state;
    }

private:
    QPointer<QWidget> view;
    int column;
};

// The grid: a table whose children are the column headers (while the header shows), then the cells row by
// row. Cells without a widget and the headers are made when first asked for and kept; the model moving a
// cell makes it anew.
class GridInterface : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit GridInterface(WidgetGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    // The kept children are registered with Qt by id, so they do not go away with the two hashes
    // and have to be deleted by hand.
    ~GridInterface() override { forgetKeptChildren(); }

    int childCount() const override { return headerCount() + rowCount() * columnCount(); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (index < headerCount())
            return headerCell(index);
        // With 3 columns and the header shown, child 7 is cell 4, which is row 1, column 1. The
        // division by columnCount() cannot meet zero: without columns childCount() is 0 and the
        // index was refused above.
        const int cell = index - headerCount();
        return cellAt(cell / columnCount(), cell % columnCount());
    }

    // The reverse of child(), with the same numbering: headers first, then the cells row by row.
    // Children of another grid, headers beyond the present count and cells whose item is gone give
    // -1.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (const auto* header = dynamic_cast<const HeaderCell*>(child))
            return header->owner() == grid() && header->section() < headerCount() ? header->section() : -1;
        // GridCell is not derived from QAccessibleInterface, so it takes a dynamic_cast to get
        // across from one base to the other. It finds cells with and without a widget alike.
        if (const auto* cell = dynamic_cast<const GridCell*>(child); cell && cell->owner() == grid())
            return cell->cellValid() ? headerCount() + cell->rowIndex() * columnCount() + cell->columnIndex()
                                     : -1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = grid()->indexAt(grid()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = grid()->currentIndex();
        return grid()->hasFocus() && current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* cellAt(int row, int column) const override
    {
        const QAbstractItemModel* model = grid()->model();
        const QModelIndex index = model ? model->index(row, column, grid()->rootIndex()) : QModelIndex();
        if (!index.isValid())
            return nullptr;
        // A cell with a widget is published through the widget's own interface, which Qt keeps for
        // it, and so it does not enter the hash below.
        if (QWidget* widget = grid()->indexWidget(index))
            return QAccessible::queryAccessibleInterface(widget);
        // The key stays put while the kept cell follows its item. When a row is inserted above row
        // 2, the cell kept under row 2 says that it is in row 3; it no longer fits the key, and a
        // new one replaces it.
        if (QAccessibleInterface* kept = keptChild(items, {row, column});
            kept && static_cast<ItemCell*>(kept)->rowIndex() == row &&
            static_cast<ItemCell*>(kept)->columnIndex() == column)
            return kept;
        return keep(items, {row, column}, new ItemCell(grid(), index));
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int column) const override
    {
        QAccessibleInterface* header = headerCell(column);
        return header ? header->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override
    {
        return grid()->model() ? grid()->model()->columnCount(grid()->rootIndex()) : 0;
    }
    int rowCount() const override
    {
        return grid()->model() ? grid()->model()->rowCount(grid()->rootIndex()) : 0;
    }

    // Nothing is selected in this grid.
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // No keys are shifted to match the change: all the kept children go, and later requests build
    // them again from the model as it is then.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forgetKeptChildren(); }

private:
    using CellKey = std::pair<int, int>;

    // The cast holds because gridInterface() makes this interface for a WidgetGrid only.
    WidgetGrid* grid() const { return static_cast<WidgetGrid*>(widget()); }
    int headerCount() const { return grid()->horizontalHeader()->isHidden() ? 0 : columnCount(); }

    QAccessibleInterface* headerCell(int column) const
    {
        if (column < 0 || column >= columnCount())
            return nullptr;
        if (QAccessibleInterface* kept = keptChild(headers, column))
            return kept;
        return keep(headers, column, new HeaderCell(grid(), column));
    }

    // A kept child that is still valid, else none (an invalid one is dropped).
    template <typename Key>
    static QAccessibleInterface* keptChild(QHash<Key, QAccessible::Id>& kept, const Key& key)
    {
        const auto found = kept.constFind(key);
        if (found == kept.cend())
            return nullptr;
        if (QAccessibleInterface* child = QAccessible::accessibleInterface(*found); child && child->isValid())
            return child;
        // The interface is deleted before the entry is removed, as its id is read through the
        // iterator, which the removal ends.
        QAccessible::deleteAccessibleInterface(*found);
        kept.remove(key);
        return nullptr;
    }

    // Registering hands the child to Qt, and the hash keeps just its id. A child already under the
    // key is deleted first: once its id is overwritten, nothing here could find it again, and it
    // would stay registered.
    template <typename Key>
    static QAccessibleInterface* keep(QHash<Key, QAccessible::Id>& kept, const Key& key,
                                      QAccessibleInterface* child)
    {
        if (const auto found = kept.constFind(key); found != kept.cend())
            QAccessible::deleteAccessibleInterface(*found);
        kept.insert(key, QAccessible::registerAccessibleInterface(child));
        return child;
    }

    void forgetKeptChildren()
    {
        for (const QAccessible::Id id : std::as_const(items))
            QAccessible::deleteAccessibleInterface(id);
        for (const QAccessible::Id id : std::as_const(headers))
            QAccessible::deleteAccessibleInterface(id);
        items.clear();
        headers.clear();
    }

    // Ids are stored, not pointers, because Qt may drop an interface by itself; looking up its id
    // then gives null where a pointer would dangle. The hashes are mutable since const queries
    // fill them.
    mutable QHash<CellKey, QAccessible::Id> items;
    mutable QHash<int, QAccessible::Id> headers;
};

// Qt calls this factory when an object needs an interface, and a null result leaves the object to
// the other factories. Widgets count as cells only while the index stored by setCellWidget() is
// valid and a grid is found above them.
QAccessibleInterface* gridInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (auto* grid = qobject_cast<WidgetGrid*>(widget))
        return new GridInterface(grid);
    if (const QModelIndex cell = WidgetGrid::cellOf(widget); cell.isValid())
        if (WidgetGrid* grid = gridAbove(widget))
            return new WidgetCell(widget, grid, cell);
    return nullptr;
}

// Draws a cell as it is, the current one too: the keyboard's place is shown by the window's focus ring. A
// cell with a drawn button gets its background, then the button as the grid's button look paints it.
class CellDelegate : public QStyledItemDelegate
{
public:
    explicit CellDelegate(WidgetGrid* grid) : QStyledItemDelegate(grid), grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem unfocused(option);
        unfocused.state &= ~QStyle::State_HasFocus;
        const QRect buttonRect = grid->drawnButtonRect(index);
        if (!buttonRect.isValid()) {
            QStyledItemDelegate::paint(painter, unfocused, index);
            return;
        }
        initStyleOption(&unfocused, index);
        // initStyleOption() fills in the model's text, so it can be cleared only after that call.
        // The style then draws the cell's background without the text under the button.
        unfocused.text.clear();
        QStyle* style = grid->style();
        style->drawControl(QStyle::CE_ItemViewItem, &unfocused, painter, grid);

        const QPushButton* look = grid->buttonLook();
        QStyleOptionButton button;
        button.initFrom(look);
        button.rect = buttonRect;
        button.text = index.data(WidgetGrid::ButtonTextRole).toString();
        // The state was copied from the one button that all drawn cells share, so its enabled flag
        // is taken out and set again from this cell's own button. Raised is the look of a button
        // that is not held down.
        button.state = (button.state & ~QStyle::State_Enabled) | QStyle::State_Raised;
        if (grid->cellButton(index).enabled)
            button.state |= QStyle::State_Enabled;
        // The painter goes on to other cells after this one, so the button's font must not stay
        // set on it.
        painter->save();
        painter->setFont(look->font());
        look->style()->drawControl(QStyle::CE_PushButton, &button, painter, look);
        painter->restore();
    }

private:
    WidgetGrid* grid;
};

// Makes the object's interface anew when one was made before this grid's factory could make it.
template <typename Expected> void publishAnew(QObject* object)
{
    // A static inside a template runs once for each type the template is used with. It stands
    // before the query below so that the factory already takes part in it.
    static const bool installed = [] {
        QAccessible::installFactory(gridInterface);
        return true;
    }();
    Q_UNUSED(installed);
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object);
        made && !dynamic_cast<Expected*>(made)) {
        // Qt keeps the first interface it makes for an object and would go on returning it.
        // Deleting it by its id clears that place, and the next query asks the factories again.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        QAccessible::queryAccessibleInterface(object);
    }
}
} // namespace

// look is a hidden button that lends the drawn ones their style, font, size and cursor. marker
// lies over the current cell when this has no widget of its own, so that there is a widget at its
// place.
WidgetGrid::WidgetGrid(QWidget* parent)
    : QTableView(parent), look(new QPushButton(this)), marker(new QWidget(viewport()))
{
    // If an interface was asked for while QTableView's constructor ran, the cast to WidgetGrid
    // still failed and a plain table was made. In this body the cast works.
    publishAnew<GridInterface>(this);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not take ownership of a delegate; the delegate is deleted as a child of the
    // grid passed to it.
    setItemDelegate(new CellDelegate(this));
    // Tab leaves the grid; the arrow keys move in it.
    setTabKeyNavigation(false);
    // The pointer changes over a drawn button.
    setMouseTracking(true);

    look->setObjectName(QStringLiteral("gridButtonLook"));
    look->setFocusPolicy(Qt::NoFocus);
    look->hide();
    marker->setFocusPolicy(Qt::NoFocus);
    // The marker covers the cell, so the mouse has to pass through it for clicks and moves to
    // reach the viewport.
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    Accessibility::markDecorative(marker);
    marker->hide();
}

WidgetGrid::~WidgetGrid()
{
    // The published table (and the cells it keeps) goes before the grid stops being one, so that nothing
    // reads the grid through it while Qt's part of the grid is taken down.
    if (QAccessibleInterface* published = QAccessible::queryAccessibleInterface(this))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(published));
}

void WidgetGrid::setCellWidget(const QModelIndex& index, QWidget* widget)
{
    // The property is set before the widget enters the view, so that a request for its interface
    // from then on can recognise it as a cell. The index is persistent and keeps up with rows that
    // shift later.
    widget->setProperty(cellProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    setIndexWidget(index, widget);
    // A label whose text was set before it came here already has a plain label's interface.
    publishAnew<WidgetCell>(widget);
    // If the widget went into the current cell, the marker there has to be hidden.
    placeMarker();
}

// A widget that did not pass through setCellWidget() has no such property, and the conversion then
// gives an invalid index.
QModelIndex WidgetGrid::cellOf(const QWidget* widget)
{
    return widget->property(cellProperty).value<QPersistentModelIndex>();
}

// The cell's widget itself when it is a button, else the first button found at any depth inside
// it. Of several buttons in one cell, only that one is named and pressed for the cell.
QAbstractButton* WidgetGrid::buttonAt(const QModelIndex& index) const
{
    QWidget* widget = index.isValid() ? indexWidget(index) : nullptr;
    if (!widget)
        return nullptr;
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button;
    return widget->findChild<QAbstractButton*>();
}

// A real button goes before the model's button roles, which are read only for cells without a
// widget. A widget that holds no button therefore gives no button, even if the model has a button
// text for that cell.
WidgetGrid::CellButton WidgetGrid::cellButton(const QModelIndex& index) const
{
    CellButton found;
    if (!index.isValid())
        return found;
    if (const QAbstractButton* button = buttonAt(index)) {
        found.present = true;
        found.enabled = button->isEnabled();
        // The ampersand marks the shortcut letter and is not to be read out: "&Open" is named
        // "Open".
        found.name = button->accessibleName().isEmpty() ? button->text().remove(QLatin1Char('&'))
                                                        : button->accessibleName();
        return found;
    }
    const QString text = indexWidget(index) ? QString() : index.data(ButtonTextRole).toString();
    if (text.isEmpty())
        return found;
    found.present = true;
    const QVariant enabled = index.data(ButtonEnabledRole);
    // A model that gives nothing for the role leaves the button enabled; only a false value or a
    // disabled grid turns it off.
    found.enabled = isEnabled() && (!enabled.isValid() || enabled.toBool());
    const QString name = index.data(ButtonNameRole).toString();
    found.name = name.isEmpty() ? text : name;
    return found;
}

// Keyboard, drawn-button clicks and accessible actions all press through here. A real button gets
// click() and sends its own signals, while a drawn one is announced by buttonClicked(). A disabled
// button of either kind does nothing.
void WidgetGrid::pressButton(const QModelIndex& index)
{
    if (QAbstractButton* button = buttonAt(index)) {
        if (button->isEnabled())
            button->click();
        return;
    }
    if (const CellButton button = cellButton(index); button.present && button.enabled)
        Q_EMIT buttonClicked(index);
}

// The place of a drawn button in viewport coordinates, or an invalid rectangle when there is none.
// The hidden look button is given the text to measure it; as this runs for each paint and mouse
// move, the text is set only when it differs.
QRect WidgetGrid::drawnButtonRect(const QModelIndex& index) const
{
    const QString text =
        index.isValid() && !indexWidget(index) ? index.data(ButtonTextRole).toString() : QString();
    if (text.isEmpty())
        return {};
    // Sized as the button itself would be, in the middle of its cell.
    if (look->text() != text)
        look->setText(text);
    const QRect cell = visualRect(index);
    // The button shrinks to its cell but does not grow with it. A wanted size of 120 by 32 in a
    // cell of 100 by 40 becomes 100 by 32, with 4 pixels free above and below.
    return QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, look->sizeHint().boundedTo(cell.size()),
                               cell);
}

QModelIndex WidgetGrid::drawnButtonAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    // Where there is no cell the index is invalid and its rectangle empty; an empty rectangle
    // contains no point, so the result is an invalid index there too.
    return drawnButtonRect(index).contains(pos) ? index : QModelIndex();
}

// Gives a widget in each case: the cell's own, else the marker, else the grid. isVisibleTo() asks
// whether the marker would show along with the grid, so the answer is the same before the grid is
// on screen.
QWidget* WidgetGrid::currentCellWidget() const
{
    if (QWidget* cell = indexWidget(currentIndex()))
        return cell;
    return marker->isVisibleTo(this) ? marker : const_cast<WidgetGrid*>(this);
}

// Refuses each request to edit, including one made from code, which the edit triggers set in the
// constructor do not cover.
bool WidgetGrid::edit(const QModelIndex&, EditTrigger, QEvent*)
{
    return false;
}

void WidgetGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Past QTableView's own report, which names the cell by its numbering of the children, not this grid's.
    QAbstractItemView::currentChanged(current, previous);
    // The marker moves before the signal is sent, so that a receiver that asks for
    // currentCellWidget() gets the new cell's place.
    placeMarker();
    if (!takingFocus)
        reportCurrentCell();
    Q_EMIT currentCellChanged();
}

// Runs when the layout of the view changes, for example on a resize, and the current cell's
// rectangle may have changed with it.
void WidgetGrid::updateGeometries()
{
    QTableView::updateGeometries();
    placeMarker();
}

// The marker stands in only for a valid current cell without a widget. It takes the object name
// the model gives that cell, so it can be found as a cell widget would be.
void WidgetGrid::placeMarker()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || indexWidget(current)) {
        marker->hide();
        return;
    }
    marker->setObjectName(current.data(ObjectNameRole).toString());
    marker->setGeometry(visualRect(current));
    marker->show();
}

void WidgetGrid::focusInEvent(QFocusEvent* event)
{
    // The base class may make a first cell current while it handles the focus. The flag keeps
    // currentChanged() from reporting that cell, since the queued call below reports it and it
    // would otherwise be read twice.
    takingFocus = true;
    QTableView::focusInEvent(event);
    takingFocus = false;
    // Qt reports the grid itself as focused once this event is handled; the reader then goes on to the cell.
    QMetaObject::invokeMethod(this, &WidgetGrid::reportCurrentCell, Qt::QueuedConnection);
}

void WidgetGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyCell(currentIndex());
        event->accept();
        return;
    }
    const bool press =
        event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad modifier is let through because the number pad's Enter key carries it. With Ctrl,
    // Shift or Alt held, the key goes to the base class.
    if (press && !(event->modifiers() & ~Qt::KeypadModifier))
        if (const CellButton button = cellButton(currentIndex()); button.present) {
            // The key is used up for a disabled button and for a repeat as well: holding Enter
            // presses once, and the base class does not see the key.
            event->accept();
            // The press may close what holds the grid: nothing of it is touched afterwards.
            if (button.enabled && !event->isAutoRepeat())
                pressButton(currentIndex());
            return;
        }
    QTableView::keyPressEvent(event);
}

void WidgetGrid::mousePressEvent(QMouseEvent* event)
{
    // Only remembers which drawn button the left button went down on; the press itself waits for
    // the release. Another mouse button clears what was remembered.
    pressed = event->button() == Qt::LeftButton ? drawnButtonAt(event->position().toPoint()) : QModelIndex();
    QTableView::mousePressEvent(event);
}

// A second click in quick succession presses a drawn button again, as it does a button widget.
void WidgetGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    pressed = event->button() == Qt::LeftButton ? drawnButtonAt(event->position().toPoint()) : QModelIndex();
    QTableView::mouseDoubleClickEvent(event);
}

void WidgetGrid::mouseMoveEvent(QMouseEvent* event)
{
    // Asked of the viewport, because the drawn button is no widget with a cursor of its own. Off
    // the buttons the viewport goes back to the cursor it inherits.
    if (drawnButtonAt(event->position().toPoint()).isValid())
        viewport()->setCursor(look->cursor());
    else
        viewport()->unsetCursor();
    QTableView::mouseMoveEvent(event);
}

void WidgetGrid::mouseReleaseEvent(QMouseEvent* event)
{
    // Taken out and cleared in one step before anything else runs, so that one press answers to
    // one release at most.
    const QModelIndex wentDown = std::exchange(pressed, QPersistentModelIndex());
    QTableView::mouseReleaseEvent(event);
    // Released over the button it went down on; the press may close what holds the grid.
    if (event->button() == Qt::LeftButton && wentDown.isValid() &&
        drawnButtonAt(event->position().toPoint()) == wentDown)
        pressButton(wentDown);
}

void WidgetGrid::copyCell(const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // A cell without text, or no current cell at all, leaves the clipboard as it was.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void WidgetGrid::reportCurrentCell()
{
    const QModelIndex current = currentIndex();
    // The call queued by focusInEvent() comes later, when the focus may have moved on or the cell
    // may be gone. Without an active accessibility client the interfaces need not be built at all.
    if (!hasFocus() || !current.isValid() || !QAccessible::isActive())
        return;
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* table = grid ? grid->tableInterface() : nullptr;
    // The cell comes from the table's interface, so the event names the same object that a reader
    // finds when it walks through the grid. For a cell with a widget, that is the widget's own
    // interface.
    if (QAccessibleInterface* cell = table ? table->cellAt(current.row(), current.column()) : nullptr) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}
