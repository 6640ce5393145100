#include "app/launch/launch_logic.h"

#include "api/user_api.h"
#include "base/failure.h"
#include "common/app_data.h"
#include "component/dialogs/update_dialog_logic.h"
#include "ex/ex_hint.h"
#include "framework/log.h"
#include "framework/shell.h"
#include "platform/secret_protection.h"
#include "services/version_service.h"

#include <QPointer>

namespace {
const QString keyringLockedHint = QStringLiteral("密钥环未解锁，已保存的登录暂不能使用，请重新登录");
const QString loginUnreadableHint = QStringLiteral("已保存的登录无法读取，请重新登录");
} // namespace

LaunchLogic::LaunchLogic(UpdateProcedure::Seams updateSeams, std::function<bool()> isShown, QObject* parent)
    : QObject(parent), seams(std::move(updateSeams)), shown(std::move(isShown))
{
}

QCoro::Task<> LaunchLogic::_initialize()
{
    QPointer<LaunchLogic> self(this);
    co_await _checkForUpdates();
    if (self && self->shown())
        co_await self->_validateToken();
}

QCoro::Task<> LaunchLogic::_checkForUpdates()
{
    QPointer<LaunchLogic> self(this);
    // The check never fails: an unreachable server or a bad answer gives no version.
    VersionService service;
    auto check = service.checkForUpdates();
    const std::optional<VersionInfo> versionInfo = co_await std::move(check);
    if (versionInfo && self && self->shown())
        co_await self->_showUpdateDialog(*versionInfo);
}

QCoro::Task<> LaunchLogic::_showUpdateDialog(VersionInfo versionInfo)
{
    if (!shown())
        co_return;
    // Every way out of the dialog ends the process, so this wait normally never ends.
    const RouteId dialog = Shell::openDialog(UpdateDialogRequest{std::move(versionInfo), seams});
    co_await Shell::waitClosed(dialog);
}

QCoro::Task<> LaunchLogic::_validateToken()
{
    QPointer<LaunchLogic> self(this);
    // The stored token's key is asked for here, with the launch screen shown: a keyring's unlock prompt stays
    // over it until the teacher answers.
    const LoginData record = co_await LoginData::read();
    if (record.tokenNotOpened) {
        // Never sent: the server would answer "expired" and the stored login, which a later start with its
        // key can open, would be removed.
        qCDebug(lcLaunch).noquote() << "token check skipped: the stored token could not be opened";
        ExHint::toHint(SecretProtection::keyringDismissed() ? keyringLockedHint : loginUnreadableHint);
        if (self && self->shown())
            Shell::replaceScreen(Screens::login);
        co_return;
    }
    try {
        co_await UserApi::userInfo();
        if (self && self->shown())
            self->_navigateToHome();
    } catch (const std::exception& error) {
        qCDebug(lcLaunch).noquote() << QStringLiteral("token check failed: ") + failureText(error);
        // Shown even when the launch screen has gone meanwhile. A wrong clock fails every request, so the
        // hint names it rather than the login.
        ExHint::toHint(isWrongClock(error) ? clockHintText : QStringLiteral("登录已过期，请重新登录"));
        // When the HTTP client has already pushed a login screen, the replacement is skipped.
        if (self && self->shown())
            Shell::replaceScreen(Screens::login);
    }
}

void LaunchLogic::_navigateToHome()
{
    if (shown())
        Shell::replaceScreen(Screens::home);
}
