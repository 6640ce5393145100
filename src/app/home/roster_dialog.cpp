#include "app/home/roster_dialog.h"

#include "app/home/roster_logic.h"
#include "framework/ui_scale.h"
#include "framework/widgets/widget_grid.h"

#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString orange = QStringLiteral("#FF9800");
const QString gridLine = QStringLiteral("#E0E0E0");
const QString disabledGrey = QStringLiteral("#BDBDBD");

// The rows as the grid draws and publishes them: the last cell of a row holds the start button, which a
// reader hears with the student's name; every cell and button is named by its place for tools.
class RosterGridModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const bool action = index.column() == StudentDataSource::ActionColumn;
        switch (role) {
        case WidgetGrid::ObjectNameRole:
            return action ? QStringLiteral("rosterAction_%1").arg(index.row())
                          : QStringLiteral("rosterCell_%1_%2").arg(index.row()).arg(index.column());
        case WidgetGrid::ButtonTextRole:
            return action ? QVariant(QStringLiteral("开始练习")) : QVariant();
        case WidgetGrid::ButtonNameRole:
            // Every row's button reads the same: a reader also says whose practice it starts.
            return action ? QVariant(QStringLiteral("开始练习：") +
                                     index.siblingAtColumn(StudentDataSource::NameColumn).data().toString())
                          : QVariant();
        case WidgetGrid::ButtonObjectNameRole:
            return action ? QVariant(QStringLiteral("rosterStart_%1").arg(index.row())) : QVariant();
        case WidgetGrid::ButtonEnabledRole:
            return QIdentityProxyModel::data(index, StudentDataSource::StartEnabledRole);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }
};
} // namespace

RosterDialog::RosterDialog(const QString& title, std::shared_ptr<StudentDataSource> dataSource,
                           QWidget* parent)
    : QFrame(parent), source(std::move(dataSource)), table(new WidgetGrid(this))
{
    setObjectName(QStringLiteral("rosterDialog"));
    setAutoFillBackground(true);
    setStyleSheet(
        UiScale::css(QStringLiteral("QFrame#rosterDialog { background: white; border-radius: 16px; }")));
    // A reader names the dialog and its grid by the exam; an exam without a name still gets a name.
    const QString spokenTitle = title.trimmed().isEmpty() ? QStringLiteral("考生名单") : title;
    setAccessibleName(spokenTitle);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("rosterTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(UiScale::px(22));
    headingFont.setBold(true);
    heading->setFont(headingFont);

    // One tab stop: the arrow keys move from cell to cell, Enter or Space on a row's last cell starts it.
    table->setObjectName(QStringLiteral("rosterGrid"));
    table->setFixedSize(UiScale::px(gridSize));
    auto* rows = new RosterGridModel(this);
    rows->setSourceModel(source.get());
    table->setModel(rows);
    table->setSortingEnabled(false);
    table->setAccessibleName(spokenTitle);
    table->setShowGrid(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(UiScale::px(rowHeight));
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    table->setStyleSheet(UiScale::css(
        QStringLiteral("QTableView { gridline-color: %2; border: 1px solid %2; background: white; }"
                       "QHeaderView::section { background: %1; color: white; font-weight: bold; padding: 8px;"
                       " border: none; border-right: 1px solid %2; border-bottom: 1px solid %2; }")
            .arg(orange, gridLine)));
    // The window's focus ring marks the focused button, not the style's box round its label.
    QPushButton* button = table->buttonLook();
    button->setStyleSheet(
        UiScale::css(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                    " border-radius: 6px; padding: 8px 18px; outline: none; }"
                                    "QPushButton:disabled { background: %2; color: white; }")
                         .arg(orange, disabledGrey)));
    button->setCursor(Qt::PointingHandCursor);
    if (source)
        connect(table, &WidgetGrid::buttonClicked, source.get(),
                [source = source.get()](const QModelIndex& index) { source->start(index.row()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiScale::px(QMargins(24, 20, 24, 24)));
    layout->setSpacing(UiScale::px(16));
    layout->addWidget(heading);
    layout->addWidget(table);
}

// The grid and its cells go before the rows they show.
RosterDialog::~RosterDialog()
{
    delete table;
}
