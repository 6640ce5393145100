#pragma once

#include <QTableView>

class QAbstractButton;

// A grid whose cells are shown by widgets laid over them (a text to mark and copy, a centred button), as a
// screen reader needs it. Qt publishes a table view's cells and leaves such widgets out; this grid is
// published as a table with the Table interface, its column headers and its cells. The widget over a cell
// is published as that cell, named by the cell's text (a cell without text by the button it holds, whose
// state it shares), and the controls inside it are the cell's children.
// The keyboard: the grid is one tab stop; the arrow keys (and Home, End, Page Up, Page Down) move the current
// cell, which the reader follows; Enter or Space on a cell that holds a button presses it. Nothing is
// selected or edited.
class WidgetGrid : public QTableView
{
    Q_OBJECT
public:
    explicit WidgetGrid(QWidget* parent = nullptr);
    ~WidgetGrid() override;

    // Lays widget over the cell at index and makes it that cell for a reader (a widget laid there before is
    // deleted).
    void setCellWidget(const QModelIndex& index, QWidget* widget);
    // The cell a widget laid with setCellWidget shows; invalid for any other widget.
    static QModelIndex cellOf(const QWidget* widget);
    // The button the cell at index holds (its widget or inside it), or none.
    QAbstractButton* buttonAt(const QModelIndex& index) const;

Q_SIGNALS:
    // The keyboard's place in the grid moved to another cell.
    void currentCellChanged();

protected:
    // Nothing is edited, and a cell's widget never takes the focus from the grid when its cell becomes the
    // current one (as item views give it to a cell's editor).
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reportCurrentCell();

    bool takingFocus = false;
};
