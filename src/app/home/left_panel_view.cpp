/*
 * Builds the three panels of the home screen's left column: the connection, the examinee and the
 * operation log. Each constructor lays out its widgets, connects to the controller's change
 * signals and calls rebuild once for the first contents. From then on data flows one way: a signal
 * triggers rebuild, which reads the current values again instead of receiving them with the
 * signal. The connect button is the one control that acts on a controller. A null controller is
 * accepted throughout and gives placeholder or empty contents.
 */
#include "app/home/left_panel_view.h"

#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "app/home/picture_box.h"
#include "app/home/value_text.h"
#include "framework/ui_scale.h"
#include "framework/widgets/wrapping_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int sectionHeaderHeight = 40;

// Plain text format matters because the labels show values from outside: with Qt's automatic
// detection, a value that looks like markup would be rendered as rich text.
QLabel* plainLabel(const QString& name, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(UiScale::css(style));
    return label;
}
// The examinee panel's row captions, top to bottom.
QStringList userInfoCaptions()
{
    return {QStringLiteral("考生姓名："), QStringLiteral("岗位代码："), QStringLiteral("岗位名称："),
            QStringLiteral("所学专业："), QStringLiteral("从事工作：")};
}
} // namespace

// Shared by the log and the examinee panel, so a change of the height alters the space left for
// the contents of both.
QWidget* makeSectionHeader(const QString& picture, QWidget* parent)
{
    auto* header = new PictureBox(picture, PictureBox::Fit::ContainLeft, parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setFixedHeight(UiScale::px(sectionHeaderHeight));
    return header;
}

// Of the fixed 70 px, the margins take 16 and the gap between the rows 4. That leaves 25 px for
// each row, exactly the height of the connect button.
ConnectPanel::ConnectPanel(HomeLogic* logic, QWidget* parent) : QWidget(parent), homeLogic(logic)
{
    setObjectName(QStringLiteral("connectPanel"));
    setFixedHeight(UiScale::px(70));
    const QString white = QStringLiteral("color: #FFFFFF; font-size: 15px;");

    auto* codeLabel = plainLabel(QStringLiteral("loginCodeLabel"), white, this);
    codeLabel->setText(QStringLiteral("学生端登录码："));
    loginCode =
        plainLabel(QStringLiteral("loginCode"), QStringLiteral("color: #FFA726; font-size: 16px;"), this);
    // font() gives a copy, so the widened letter spacing takes effect only once the font is set
    // back on the label.
    QFont codeFont = loginCode->font();
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, UiScale::px(1.5));
    loginCode->setFont(codeFont);
    // Lets the user select the login code with the mouse and copy it.
    loginCode->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* statusLabel = plainLabel(QStringLiteral("connectionStatusLabel"), white, this);
    statusLabel->setText(QStringLiteral("连接状态："));
    status = plainLabel(QStringLiteral("connectionStatus"),
                        QStringLiteral("color: #66BB6A; font-size: 15px;"), this);
    connectButton = new QPushButton(QStringLiteral("连接"), this);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connectButton->setFixedSize(UiScale::px(QSize(60, 25)));
    connectButton->setCursor(Qt::PointingHandCursor);
    connectButton->setStyleSheet(
        UiScale::css(QStringLiteral("QPushButton { color: #FFFFFF; background: #2F6FD6; border: "
                                    "none; border-radius: 6px; font-size: 13px; }"
                                    "QPushButton:hover { background: #3F82E6; }"
                                    "QPushButton:disabled { background: #78909C; }")));
    // The returned task is not awaited; it runs on its own and reports through the link status.
    // Its first steps set Connecting, which signals rebuild and disables this button, so a second
    // click cannot start a parallel attempt.
    connect(connectButton, &QPushButton::clicked, this, [this] {
        if (homeLogic)
            homeLogic->connectTeacher();
    });

    auto* first = new QHBoxLayout;
    first->addWidget(codeLabel);
    first->addStretch();
    first->addWidget(loginCode);
    auto* second = new QHBoxLayout;
    second->addWidget(statusLabel);
    second->addStretch();
    second->addWidget(status);
    second->addSpacing(UiScale::px(25));
    second->addWidget(connectButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiScale::px(QMargins(12, 8, 12, 8)));
    layout->setSpacing(UiScale::px(4));
    layout->addLayout(first);
    layout->addLayout(second);

    // Both signals lead to the same slot, which rereads code and status together, so it does not
    // matter which of them changed.
    if (homeLogic) {
        connect(homeLogic, &HomeLogic::loginCodeChanged, this, &ConnectPanel::rebuild);
        connect(homeLogic, &HomeLogic::connectionStatusChanged, this, &ConnectPanel::rebuild);
    }
    rebuild();
}

// The button follows the controller's own rule, so it is enabled only before a first connection or
// after a failed one, and not at all without a controller.
void ConnectPanel::rebuild()
{
    const QString code = homeLogic ? homeLogic->loginCode() : QString();
    showValueText(loginCode, QStringLiteral("学生端登录码："), code);
    showValueText(status, QStringLiteral("连接状态："),
                  homeLogic ? homeLogic->connectionStatus() : QString());
    connectButton->setEnabled(homeLogic && homeLogic->canConnect());
}

// The remaining 13 % lets the page's background show through the panel.
void ConnectPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 222)); // black at 87 %
}

SystemLogPanel::SystemLogPanel(HomeLogic* logic, QWidget* parent) : QWidget(parent), homeLogic(logic)
{
    setObjectName(QStringLiteral("systemLogPanel"));
    setFixedHeight(UiScale::px(285));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the white below would not appear. The selector by object name keeps the rule off the child
    // widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#systemLogPanel { background: #FFFFFF; }"));

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("systemLogList"));
    list->setAccessibleName(QStringLiteral("系统日志"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWordWrap(true);
    // The log is for reading only: entries can be neither selected nor focused. Word wrap replaces
    // the hidden horizontal scroll bar for long messages.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(
        UiScale::css(QStringLiteral("QListWidget { color: #37474F; font-size: 14px; background: #FFFFFF; }"
                                    "QListWidget::item { padding: 2px 0; }")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiScale::px(QMargins(12, 8, 12, 8)));
    layout->setSpacing(0);
    layout->addWidget(makeSectionHeader(QStringLiteral(":/assets/images/log_header.png"), this));
    layout->addSpacing(UiScale::px(20));
    // The list gets what the fixed height leaves: 285 less 16 for margins, 40 for the header and
    // 20 of spacing, so 209 px before scaling. Older entries scroll.
    layout->addWidget(list, 1);

    if (homeLogic)
        connect(homeLogic, &HomeLogic::logsChanged, this, &SystemLogPanel::rebuild);
    rebuild();
}

// Refills the whole list on each change. That stays affordable because the controller keeps at
// most 100 entries, and they already come newest first, so they are added in the order given.
void SystemLogPanel::rebuild()
{
    list->clear();
    if (!homeLogic)
        return;
    // QListWidgetItem text is never read as markup.
    for (const OperationLog& entry : homeLogic->logs())
        list->addItem(entry.time + QLatin1Char(' ') + entry.message);
}

// The rows are built in a loop over three parallel lists: captions, object names and, in rebuild,
// the examinee's values. A new row needs an entry at the same position in each of them.
UserInfoPanel::UserInfoPanel(ExamLogic* logic, QWidget* parent) : QWidget(parent), examLogic(logic)
{
    setObjectName(QStringLiteral("userInfoPanel"));
    setFixedHeight(UiScale::px(280));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        UiScale::css(QStringLiteral("QWidget#userInfoPanel, QWidget#userInfoRows { background: #FFFFFF; }"
                                    "QLabel { color: #000000; font-size: 15px; }")));

    // Long values make the rows taller than the panel: they scroll instead of being cut.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("userInfoScroll"));
    scroll->setAccessibleName(QStringLiteral("考生信息"));
    // Makes the rows widget follow the viewport's width, so long values wrap and only the height
    // grows. Without it the text could run out sideways, where there is no scroll bar to reach it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget below passes ownership to the scroll area.
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("userInfoRows"));
    auto* grid = new QVBoxLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(UiScale::px(10));
    const QStringList names{QStringLiteral("studentName"), QStringLiteral("jobCode"),
                            QStringLiteral("jobName"), QStringLiteral("majorNames"),
                            QStringLiteral("jobDesc")};
    const QStringList captions = userInfoCaptions();
    for (qsizetype i = 0; i < captions.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* caption = new TextLabel(captions.at(i), rows);
        // The caption's name derives from the value's: "studentName" goes with "studentNameLabel".
        caption->setObjectName(names.at(i) + QStringLiteral("Label"));
        // A fixed width aligns the values in one column. Of the 282 px the page gives this panel,
        // 24 go to margins and 90 to the caption, leaving at most 168 for the value.
        caption->setFixedWidth(UiScale::px(90));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* value = new WrappingLabel(rows);
        value->setObjectName(names.at(i));
        row->addWidget(caption, 0, Qt::AlignTop);
        row->addWidget(value, 1);
        grid->addLayout(row);
        // Appended in caption order, which rebuild relies on when it pairs labels with texts by
        // index.
        values.append(value);
    }
    // Takes up the spare height, so a few short rows stay together at the top instead of spreading
    // out.
    grid->addStretch();
    scroll->setWidget(rows);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiScale::px(QMargins(12, 8, 12, 8)));
    layout->setSpacing(UiScale::px(10));
    layout->addWidget(makeSectionHeader(QStringLiteral(":/assets/images/student_header.png"), this));
    layout->addWidget(scroll, 1);

    if (examLogic)
        connect(examLogic, &ExamLogic::studentChanged, this, &UserInfoPanel::rebuild);
    rebuild();
}

// All five values are reread on each studentChanged. Without a controller the list is "-" repeated
// once per caption, so indexing by row is valid in both cases.
void UserInfoPanel::rebuild()
{
    const QStringList captions = userInfoCaptions();
    // The order here must be that of userInfoCaptions: name, job code, job name, majors, job
    // description. A swap would put a value beside the wrong caption without any error.
    const QStringList texts =
        examLogic ? QStringList{examLogic->studentName(), examLogic->jobCode(), examLogic->jobName(),
                                examLogic->majorNames(), examLogic->jobDesc()}
                  : QStringList(captions.size(), QStringLiteral("-"));
    for (qsizetype i = 0; i < values.size(); ++i)
        showValueText(values[i], captions.at(i), texts.at(i));
}
