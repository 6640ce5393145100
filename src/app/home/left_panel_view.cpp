#include "app/home/left_panel_view.h"

#include "app/home/home_logic.h"
#include "app/home/picture_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int sectionHeaderHeight = 40;

QLabel* plainLabel(const QString& name, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}
} // namespace

QWidget* makeSectionHeader(const QString& picture, QWidget* parent)
{
    auto* header = new PictureBox(picture, PictureBox::Fit::ContainLeft, parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setFixedHeight(sectionHeaderHeight);
    return header;
}

ConnectPanel::ConnectPanel(HomeLogic* logic, QWidget* parent) : QWidget(parent), homeLogic(logic)
{
    setObjectName(QStringLiteral("connectPanel"));
    setFixedHeight(70);
    const QString white = QStringLiteral("color: #FFFFFF; font-size: 15px;");

    auto* codeLabel = plainLabel(QStringLiteral("loginCodeLabel"), white, this);
    codeLabel->setText(QStringLiteral("学生端登录码："));
    loginCode =
        plainLabel(QStringLiteral("loginCode"), QStringLiteral("color: #FFA726; font-size: 16px;"), this);
    QFont codeFont = loginCode->font();
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    loginCode->setFont(codeFont);
    loginCode->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* statusLabel = plainLabel(QStringLiteral("connectionStatusLabel"), white, this);
    statusLabel->setText(QStringLiteral("连接状态："));
    status = plainLabel(QStringLiteral("connectionStatus"),
                        QStringLiteral("color: #66BB6A; font-size: 15px;"), this);
    connectButton = new QPushButton(QStringLiteral("连接"), this);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connectButton->setFixedSize(60, 25);
    connectButton->setCursor(Qt::PointingHandCursor);
    connectButton->setStyleSheet(QStringLiteral("QPushButton { color: #FFFFFF; background: #2F6FD6; border: "
                                                "none; border-radius: 6px; font-size: 13px; }"
                                                "QPushButton:hover { background: #3F82E6; }"
                                                "QPushButton:disabled { background: #78909C; }"));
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
    second->addSpacing(25);
    second->addWidget(connectButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    layout->addLayout(first);
    layout->addLayout(second);

    if (homeLogic) {
        connect(homeLogic, &HomeLogic::loginCodeChanged, this, &ConnectPanel::rebuild);
        connect(homeLogic, &HomeLogic::connectionStatusChanged, this, &ConnectPanel::rebuild);
    }
    rebuild();
}

bool ConnectPanel::canConnect(const QString& connectionStatus)
{
    return connectionStatus == u"未连接" || connectionStatus == u"连接失败";
}

void ConnectPanel::rebuild()
{
    const QString code = homeLogic ? homeLogic->loginCode() : QString();
    const QString statusText = homeLogic ? homeLogic->connectionStatus() : QString();
    loginCode->setText(code);
    status->setText(statusText);
    connectButton->setEnabled(canConnect(statusText));
}

void ConnectPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 222)); // black at 87 %
}

SystemLogPanel::SystemLogPanel(HomeLogic* logic, QWidget* parent) : QWidget(parent), homeLogic(logic)
{
    setObjectName(QStringLiteral("systemLogPanel"));
    setFixedHeight(285);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#systemLogPanel { background: #FFFFFF; }"));

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("systemLogList"));
    list->setAccessibleName(QStringLiteral("系统日志"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWordWrap(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(QStringLiteral("QListWidget { color: #37474F; font-size: 14px; background: #FFFFFF; }"
                                       "QListWidget::item { padding: 2px 0; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(0);
    layout->addWidget(makeSectionHeader(QStringLiteral(":/assets/images/log_header.png"), this));
    layout->addSpacing(20);
    layout->addWidget(list, 1);

    if (homeLogic)
        connect(homeLogic, &HomeLogic::logsChanged, this, &SystemLogPanel::rebuild);
    rebuild();
}

void SystemLogPanel::rebuild()
{
    list->clear();
    if (!homeLogic)
        return;
    // QListWidgetItem text is never read as markup.
    for (const OperationLog& entry : homeLogic->logs())
        list->addItem(entry.time + QLatin1Char(' ') + entry.message);
}
