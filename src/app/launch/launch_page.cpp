#include "app/launch/launch_page.h"

#include "api/user_api.h"
#include "base/failure.h"
#include "common/app_data.h"
#include "component/dialogs/update_dialog_logic.h"
#include "ex/ex_hint.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/busy_indicator.h"
#include "framework/widgets/first_frame.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/text_label.h"
#include "platform/secret_protection.h"
#include "services/version_service.h"

#include <QPointer>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace {
const QString keyringLockedHint = QStringLiteral("密钥环未解锁，已保存的登录暂不能使用，请重新登录");
const QString loginUnreadableHint = QStringLiteral("已保存的登录无法读取，请重新登录");
} // namespace

LaunchPage::LaunchPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("launchPage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    auto* logo = new QSvgWidget(QStringLiteral(":/assets/images/logo.svg"), this);
    logo->setObjectName(QStringLiteral("launchLogo"));
    logo->setFixedSize(100, 100);
    Accessibility::markDecorative(logo); // the text below says what happens
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(new BusyIndicator(this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* text = new TextLabel(QStringLiteral("正在启动..."), this);
    text->setObjectName(QStringLiteral("launchText"));
    QFont font = text->font();
    font.setPixelSize(16);
    text->setFont(font);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch();

    // Started once the screen is in the navigator's stack, so that the first "still shown" check sees it, and
    // only after the window's first frame: the checks wait on TLS, the network and the Secret Service, while
    // this screen and its spinner are drawn at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            FirstFrame::whenPainted(window(), this, [this] { startDetached(lcLaunch, _initialize()); });
        },
        Qt::QueuedConnection);
}

bool LaunchPage::isShown() const
{
    const Navigator* navigator = Navigator::current();
    return navigator && navigator->isShown(this);
}

QCoro::Task<> LaunchPage::_initialize()
{
    QPointer<LaunchPage> self(this);
    co_await _checkForUpdates();
    if (self && self->isShown())
        co_await self->_validateToken();
}

QCoro::Task<> LaunchPage::_checkForUpdates()
{
    QPointer<LaunchPage> self(this);
    // The check never fails: an unreachable server or a bad answer gives no version.
    VersionService service;
    auto check = service.checkForUpdates();
    const std::optional<VersionInfo> versionInfo = co_await std::move(check);
    if (versionInfo && self && self->isShown())
        co_await self->_showUpdateDialog(*versionInfo);
}

QCoro::Task<> LaunchPage::_showUpdateDialog(VersionInfo versionInfo)
{
    if (!isShown())
        co_return;
    // Every way out of the dialog ends the process, so this wait normally never ends.
    const RouteId dialog = Shell::openDialog(UpdateDialogRequest{std::move(versionInfo)});
    co_await Shell::waitClosed(dialog);
}

QCoro::Task<> LaunchPage::_validateToken()
{
    QPointer<LaunchPage> self(this);
    // The stored token's key is asked for here, with the launch screen shown: a keyring's unlock prompt stays
    // over it until the teacher answers.
    const LoginData record = co_await LoginData::read();
    if (record.tokenNotOpened) {
        // Never sent: the server would answer "expired" and the stored login, which a later start with its
        // key can open, would be removed.
        qCDebug(lcLaunch).noquote() << "token check skipped: the stored token could not be opened";
        ExHint::toHint(SecretProtection::keyringDismissed() ? keyringLockedHint : loginUnreadableHint);
        if (self && self->isShown())
            Shell::replaceScreen(Screens::login);
        co_return;
    }
    try {
        co_await UserApi::userInfo();
        if (self && self->isShown())
            self->_navigateToHome();
    } catch (const std::exception& error) {
        qCDebug(lcLaunch).noquote() << QStringLiteral("token check failed: ") + failureText(error);
        // Shown even when the launch screen has gone meanwhile. A wrong clock fails every request, so the
        // hint names it rather than the login.
        ExHint::toHint(isWrongClock(error) ? clockHintText : QStringLiteral("登录已过期，请重新登录"));
        // When the HTTP client has already pushed a login screen, the replacement is skipped.
        if (self && self->isShown())
            Shell::replaceScreen(Screens::login);
    }
}

void LaunchPage::_navigateToHome()
{
    if (isShown())
        Shell::replaceScreen(Screens::home);
}
