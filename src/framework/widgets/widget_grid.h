#pragma once

#include <QPersistentModelIndex>
#include <QTableView>

class QAbstractButton;
class QPushButton;

// A grid whose cells a screen reader reads as a table. Qt publishes a table view's cells and leaves widgets
// laid over them out; this grid is published as a table with the Table interface, its column headers and
// its cells, each named by its text (a cell without text by the button it holds, whose state it shares).
// A cell's button is either drawn by the grid from the model's roles (ButtonTextRole, ...), so that a row
// costs no widget however many there are, or a widget laid over the cell (setCellWidget), which is then
// published as that cell with the controls inside it as its children. A drawn button is published as the
// cell's child with its press action.
// The keyboard: the grid is one tab stop; the arrow keys (and Home, End, Page Up, Page Down) move the current
// cell, which the reader follows; Enter or Space on a cell that holds a button presses it; Ctrl+C copies the
// current cell's text. Nothing is selected or edited.
class WidgetGrid : public QTableView
{
    Q_OBJECT
public:
    // What a model tells the grid about a cell beyond its text.
    enum Role
    {
        // The object name of what is published for the cell (QString), for tools that find it by name.
        ObjectNameRole = Qt::UserRole + 0x100,
        // The text of the button drawn in the cell (QString); none: the cell holds no drawn button.
        ButtonTextRole,
        // What a reader calls that button (QString; none: its text).
        ButtonNameRole,
        // The object name of what is published for that button (QString).
        ButtonObjectNameRole,
        // Whether the button can be pressed (bool; none: it can).
        ButtonEnabledRole,
    };

    // The button a cell holds, drawn or a widget's.
    struct CellButton
    {
        bool present = false;
        bool enabled = false;
        QString name;
    };

    explicit WidgetGrid(QWidget* parent = nullptr);
    ~WidgetGrid() override;

    // Lays widget over the cell at index and makes it that cell for a reader (a widget laid there before is
    // deleted).
    void setCellWidget(const QModelIndex& index, QWidget* widget);
    // The cell a widget laid with setCellWidget shows; invalid for any other widget.
    static QModelIndex cellOf(const QWidget* widget);
    // The button widget the cell at index holds (its widget or inside it), or none.
    QAbstractButton* buttonAt(const QModelIndex& index) const;
    CellButton cellButton(const QModelIndex& index) const;
    // Presses the button of the cell, as a click does, when it can be pressed.
    void pressButton(const QModelIndex& index);
    // The drawn button's rectangle in the viewport; empty when the cell draws none.
    QRect drawnButtonRect(const QModelIndex& index) const;

    // Every drawn button is painted as this one, which is never shown: its style sheet, font and cursor
    // are theirs.
    QPushButton* buttonLook() const { return look; }
    // The widget that marks the keyboard's place: the current cell's widget, else a widget over the
    // current cell without a look of its own, named as the cell (ObjectNameRole); the grid when there is no
    // current cell.
    QWidget* currentCellWidget() const;

Q_SIGNALS:
    // The keyboard's place in the grid moved to another cell.
    void currentCellChanged();
    // A drawn button was pressed (by a click, Enter or Space, or a reader's press action).
    void buttonClicked(const QModelIndex& index);

protected:
    // Nothing is edited, and a cell's widget never takes the focus from the grid when its cell becomes the
    // current one (as item views give it to a cell's editor).
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void updateGeometries() override;

private:
    void reportCurrentCell();
    void placeMarker();
    void copyCell(const QModelIndex& index) const;
    // The cell whose drawn button is under pos (viewport coordinates), or none.
    QModelIndex drawnButtonAt(const QPoint& pos) const;

    QPushButton* look;
    QWidget* marker;
    QPersistentModelIndex pressed; // the drawn button the mouse went down on
    bool takingFocus = false;
};
