#include "app/home/roster_dialog.h"

#include "app/home/roster_logic.h"
#include "framework/widgets/widget_grid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString orange = QStringLiteral("#FF9800");
const QString gridLine = QStringLiteral("#E0E0E0");
const QString disabledGrey = QStringLiteral("#BDBDBD");
} // namespace

RosterDialog::RosterDialog(const QString& title, std::shared_ptr<StudentDataSource> dataSource,
                           QWidget* parent)
    : QFrame(parent), source(std::move(dataSource)), table(new WidgetGrid(this))
{
    setObjectName(QStringLiteral("rosterDialog"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QFrame#rosterDialog { background: white; border-radius: 16px; }"));
    // A reader names the dialog and its grid by the exam; an exam without a name still gets a name.
    const QString spokenTitle = title.trimmed().isEmpty() ? QStringLiteral("考生名单") : title;
    setAccessibleName(spokenTitle);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("rosterTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(22);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    // One tab stop: the arrow keys move from cell to cell, Enter or Space on a row's last cell starts it.
    table->setObjectName(QStringLiteral("rosterGrid"));
    table->setFixedSize(gridSize);
    table->setModel(source.get());
    table->setSortingEnabled(false);
    table->setAccessibleName(spokenTitle);
    table->setShowGrid(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    table->setStyleSheet(
        QStringLiteral("QTableView { gridline-color: %2; border: 1px solid %2; background: white; }"
                       "QHeaderView::section { background: %1; color: white; font-weight: bold; padding: 8px;"
                       " border: none; border-right: 1px solid %2; border-bottom: 1px solid %2; }")
            .arg(orange, gridLine));

    if (source)
        for (int row = 0; row < source->rowCount(); ++row)
            buildRow(row);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(table);
}

// The grid and its cells go before the rows they show.
RosterDialog::~RosterDialog()
{
    delete table;
}

void RosterDialog::buildRow(int row)
{
    for (int column = 0; column < StudentDataSource::ActionColumn; ++column) {
        const QModelIndex index = source->index(row, column);
        // A label per text cell, so its text can be marked and copied; the row's stripe shows through it.
        auto* cell = new QLabel(index.data(Qt::DisplayRole).toString());
        cell->setObjectName(QStringLiteral("rosterCell_%1_%2").arg(row).arg(column));
        cell->setTextFormat(Qt::PlainText);
        cell->setAlignment(Qt::AlignCenter);
        cell->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        cell->setStyleSheet(QStringLiteral("background: transparent;"));
        table->setCellWidget(index, cell);
    }

    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("rosterAction_%1").arg(row));
    holder->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* button = new QPushButton(QStringLiteral("开始练习"), holder);
    button->setObjectName(QStringLiteral("rosterStart_%1").arg(row));
    // Every row's button reads the same: a reader also says whose practice it starts.
    button->setAccessibleName(QStringLiteral("开始练习：") +
                              source->index(row, StudentDataSource::NameColumn).data().toString());
    // The keyboard reaches it through its cell.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(source->index(row, StudentDataSource::ActionColumn)
                           .data(StudentDataSource::StartEnabledRole)
                           .toBool());
    // The window's focus ring marks the focused button, not the style's box round its label.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 8px 18px; outline: none; }"
                                         "QPushButton:disabled { background: %2; color: white; }")
                              .arg(orange, disabledGrey));
    QObject::connect(button, &QPushButton::clicked, source.get(),
                     [source = source.get(), row] { source->start(row); });
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button, 0, Qt::AlignCenter);
    table->setCellWidget(source->index(row, StudentDataSource::ActionColumn), holder);
}
