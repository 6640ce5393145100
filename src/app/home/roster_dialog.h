#pragma once

#include <QFrame>
#include <memory>

class StudentDataSource;
class WidgetGrid;

// The roster: the exam name over a 1000 × 600 grid of the students, one "开始练习" button per row. The grid
// shows only: no selection, sorting or editing of rows; Ctrl+C copies the text of the current cell. A
// screen reader reads it as a table, the keyboard moves in it from cell to cell. The grid draws the rows
// in view and nothing else, so a class of ten thousand opens as fast as one of ten.
class RosterDialog : public QFrame
{
    Q_OBJECT
public:
    static constexpr QSize gridSize{1000, 600};
    static constexpr int rowHeight = 60;

    // The dialog holds the rows it shows until it closes.
    RosterDialog(const QString& title, std::shared_ptr<StudentDataSource> dataSource,
                 QWidget* parent = nullptr);
    ~RosterDialog() override;

    WidgetGrid* grid() const { return table; }

private:
    std::shared_ptr<StudentDataSource> source;
    WidgetGrid* table;
};
