#include "app/launch/launch_page.h"

#include "framework/widgets/busy_indicator.h"

#include <QLabel>
#include <QSvgWidget>
#include <QVBoxLayout>

LaunchPage::LaunchPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("launchPage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    auto* logo = new QSvgWidget(QStringLiteral(":/assets/images/logo.svg"), this);
    logo->setObjectName(QStringLiteral("launchLogo"));
    logo->setFixedSize(100, 100);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(new BusyIndicator(this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* text = new QLabel(QStringLiteral("正在启动..."), this);
    text->setObjectName(QStringLiteral("launchText"));
    QFont font = text->font();
    font.setPixelSize(16);
    text->setFont(font);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch();
}
