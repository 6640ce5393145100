#pragma once

#include <QFrame>
#include <memory>

class StudentDataSource;
class QTableView;

// The roster: the exam name over a 1000 × 600 grid of the students, one "开始练习" button per row. The grid
// shows only: no selection, sorting or editing of rows; the text of a cell can be marked and copied.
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

    QTableView* grid() const { return table; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildRow(int row);

    std::shared_ptr<StudentDataSource> source;
    QTableView* table;
};
