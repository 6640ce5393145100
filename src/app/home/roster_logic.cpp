/*
 * Turns a pulled student list into a table of rows, built once, and answers a view's questions
 * about texts, colours, alignment and whether a row's button is enabled. One table ties each
 * column to its name, record key and header. Enabling a button and starting a run go through the
 * same test, canStart(), so the two cannot disagree. A start calls the handed-in actions and
 * closes the roster through the route given earlier by setDialogRoute().
 */
#include "app/home/roster_logic.h"

#include "base/json_members.h"
#include "ex/ex_hint.h"

#include <QColor>
#include <utility>

namespace {
// (column name, key of the value in the student record), in column order.
struct RosterColumn
{
    const char* name;
    const char* key;
    const char16_t* header;
};
// The order must match StudentDataSource::Column, because cells are reached by enum value; the
// assert below compares only the counts. The action column carries the student's id.
constexpr RosterColumn columns[] = {
    {"name", "student_name", u"考生姓名"},
    {"job_code", "job_code", u"岗位代码"},
    {"job", "job_name", u"职位"},
    {"practiced", "practiced_count", u"已练习"},
    {"notPracticed", "not_practiced_count", u"未练习"},
    {"action", "student_id", u"操作"},
};
static_assert(std::size(columns) == StudentDataSource::ColumnCount);

// Accepts whole JSON numbers only: the text "12" gives none. An unsigned value above the qint64
// maximum also gives none, since the conversion could not hold it.
std::optional<qint64> integerOf(const Json& value)
{
    if (value.is_number_integer() &&
        !(value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
        return value.get<qint64>();
    return std::nullopt;
}
} // namespace

StudentDataSource::StudentDataSource(const Json& students, qint64 examId, RosterActions rowActions,
                                     QObject* parent)
    : QAbstractTableModel(parent), examIdValue(examId), actions(std::move(rowActions))
{
    for (const Json& student : students) {
        Row row;
        for (const RosterColumn& column : columns) {
            const Json* value = JsonMembers::find(student, column.key);
            // A missing key still gets a cell, so indexing a row by Column stays in range.
            row.append({QString::fromLatin1(column.name), value ? *value : Json(nullptr)});
        }
        rowsValue.append(std::move(row));
    }
}

QStringList StudentDataSource::columnNames()
{
    QStringList names;
    for (const RosterColumn& column : columns)
        names.append(QString::fromLatin1(column.name));
    return names;
}

QString StudentDataSource::cellText(const Json& value)
{
    return value.is_null() ? QStringLiteral("-") : JsonMembers::displayText(value);
}

QColor StudentDataSource::rowColor(int row)
{
    return row % 2 == 0 ? QColor(0xFC, 0xFC, 0xFC) : QColor(0xFF, 0xF8, 0xE1);
}

std::optional<qint64> StudentDataSource::studentId(int row) const
{
    if (row < 0 || row >= rowsValue.size())
        return std::nullopt;
    return integerOf(rowsValue[row][ActionColumn].value);
}

bool StudentDataSource::canStart(int row) const
{
    // Comes first because it also rejects a row out of range, which the cell lookup below relies
    // on.
    if (!studentId(row))
        return false;
    const std::optional<qint64> notPracticed = integerOf(rowsValue[row][NotPracticedColumn].value);
    return notPracticed && *notPracticed > 0;
}

void StudentDataSource::start(int row)
{
    // An unset action counts as no answer, and the start then ends silently. The hint appears only
    // for a startable row and a definite "not paired".
    const std::optional<bool> paired = actions.paired ? actions.paired() : std::nullopt;
    if (!canStart(row) || !paired)
        return;
    if (!*paired) {
        ExHint::toHint(QStringLiteral("请教师/考生双方都已连接，匹配成功后，才能抽取试题"));
        return;
    }
    // The run goes on in the background; the roster closes at once.
    actions.startPractice(*studentId(row), examIdValue);
    // The stored route is back at 0 before the close runs, so a later start does not close the old
    // id again.
    Shell::closeRoute(std::exchange(dialogRoute, 0));
    actions.examineeToTop();
}

int StudentDataSource::rowCount(const QModelIndex& parent) const
{
    // A flat table: cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(rowsValue.size());
}

int StudentDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StudentDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowsValue.size() || index.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The action cell gives no text, which keeps the raw student id off the screen.
        return index.column() == ActionColumn
                   ? QVariant()
                   : QVariant(cellText(rowsValue[index.row()][index.column()].value));
    case Qt::BackgroundRole:
        return rowColor(index.row());
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case StartEnabledRole:
        return index.column() == ActionColumn ? QVariant(canStart(index.row())) : QVariant();
    default:
        return {};
    }
}

QVariant StudentDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf16(columns[section].header);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

// Shown only: no selection, no editing (the text cells are selectable labels of their own).
Qt::ItemFlags StudentDataSource::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
