#include "app/launch/launch_page.h"

#include "app/launch/launch_logic.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/busy_indicator.h"
#include "framework/widgets/first_frame.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/text_label.h"

#include <QSvgWidget>
#include <QVBoxLayout>

LaunchPage::LaunchPage(QWidget* parent)
    : QWidget(parent), logic(new LaunchLogic(
                           UpdateProcedure::Seams::platform(), [this] { return isShown(); }, this))
{
    setObjectName(QStringLiteral("launchPage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    auto* logo = new QSvgWidget(QStringLiteral(":/assets/images/logo.svg"), this);
    logo->setObjectName(QStringLiteral("launchLogo"));
    logo->setFixedSize(UiScale::px(QSize(100, 100)));
    Accessibility::markDecorative(logo); // the text below says what happens
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(UiScale::px(24));
    column->addWidget(new BusyIndicator(this), 0, Qt::AlignHCenter);
    column->addSpacing(UiScale::px(16));
    auto* text = new TextLabel(QStringLiteral("正在启动..."), this);
    text->setObjectName(QStringLiteral("launchText"));
    QFont font = text->font();
    font.setPixelSize(UiScale::px(16));
    text->setFont(font);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch();

    // Started once the screen is in the navigator's stack, so that the first "still shown" check sees it, and
    // only after the window's first frame: the checks wait on TLS, the network and the Secret Service, while
    // this screen and its spinner are drawn at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            FirstFrame::whenPainted(window(), this,
                                    [this] { startDetached(lcLaunch, logic->_initialize()); });
        },
        Qt::QueuedConnection);
}

bool LaunchPage::isShown() const
{
    const Navigator* navigator = Navigator::current();
    return navigator && navigator->isShown(this);
}
