#include "component/dialogs/update_dialog.h"

#include "framework/widgets/text_label.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(VersionInfo versionInfo, QWidget* parent)
    : QFrame(parent), info(std::move(versionInfo))
{
    setObjectName(QStringLiteral("updateDialog"));
    setFixedWidth(500);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#updateDialog { background: white; border-radius: 8px; }"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* title = new TextLabel(QStringLiteral("发现新版本 ") + info.appVersion, this);
    title->setObjectName(QStringLiteral("updateTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* message =
        new TextLabel(QStringLiteral("为了确保软件的稳定性和功能完整性，请更新到最新版本。"), this);
    message->setObjectName(QStringLiteral("updateMessage"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    QFont messageFont = message->font();
    messageFont.setPixelSize(16);
    message->setFont(messageFont);
    column->addWidget(message);
    column->addSpacing(24);

    auto* buttons = new QHBoxLayout;
    auto* exitButton = new QPushButton(QStringLiteral("退出"), this);
    exitButton->setObjectName(QStringLiteral("updateExitButton"));
    exitButton->setFlat(true);
    exitButton->setCursor(Qt::PointingHandCursor);
    connect(exitButton, &QPushButton::clicked, this, [] { _exitApp(); });
    buttons->addStretch();
    buttons->addWidget(exitButton);
    buttons->addStretch();
    column->addLayout(buttons);
}

void UpdateDialog::_exitApp()
{
    QCoreApplication::exit(0);
}
