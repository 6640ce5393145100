#pragma once

#include "base/json.h"
#include "framework/shell.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class StudentDataSource;

// What a row's "开始练习" asks of the home screen's controllers, handed in by the home screen's state.
struct RosterActions
{
    // Whether teacher and examinee are paired; none once the home screen's controllers have gone.
    std::function<std::optional<bool>()> paired;
    // Starts the student's practice run, not awaited.
    std::function<void(qint64 studentId, qint64 examId)> startPractice;
    // Sends the examinee's view to the top of the questions.
    std::function<void()> examineeToTop;
};

// The roster dialog: the exam name as its title over the grid of the data source. The dialog shares the
// source, so it keeps the rows it was opened with until it closes, whatever later pulls bring.
struct StudentsDialogRequest
{
    QString title;
    std::shared_ptr<StudentDataSource> dataSource;
};

// The roster grid's row source: one row per pulled student, in the order of the list, six cells each, built
// once. A row's "开始练习" starts a practice run for that student while teacher and examinee are paired.
class StudentDataSource : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        NameColumn,
        JobCodeColumn,
        JobColumn,
        PracticedColumn,
        NotPracticedColumn,
        ActionColumn,
        ColumnCount
    };
    enum Role
    {
        // Whether the row's "开始练习" button can be pressed (bool; action column).
        StartEnabledRole = Qt::UserRole + 1,
    };

    struct Cell
    {
        QString columnName;
        Json value; // as the student record holds it; null when the record lacks it
    };
    using Row = QList<Cell>;

    // Without actions (a roster only drawn) a row's start does nothing.
    StudentDataSource(const Json& students, qint64 examId, RosterActions actions = {},
                      QObject* parent = nullptr);

    const QList<Row>& rows() const { return rowsValue; }
    qint64 examId() const { return examIdValue; }

    static QStringList columnNames();
    // What a text cell shows: a text as it is, a number in its JSON form, an absent value as "-".
    static QString cellText(const Json& value);
    // Rows alternate, starting with the near-white one at the top.
    static QColor rowColor(int row);

    // The student of the row can be started: "not_practiced_count" is an integer above 0 and "student_id"
    // an integer.
    bool canStart(int row) const;
    // The row's "开始练习": when paired, starts the run (not awaited), closes the roster that shows these
    // rows and sends the examinee's view to the top; otherwise only the pairing hint.
    void start(int row);
    // The roster dialog that shows these rows.
    void setDialogRoute(RouteId route) { dialogRoute = route; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::optional<qint64> studentId(int row) const;

    QList<Row> rowsValue;
    qint64 examIdValue;
    RouteId dialogRoute = 0;
    RosterActions actions;
};
