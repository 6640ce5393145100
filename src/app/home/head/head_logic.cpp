#include "app/home/head/head_logic.h"

#include "app/login/login_logic.h"
#include "base/failure.h"
#include "common/sign_in_state.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"

HeadLogic::HeadLogic(LoginLogicSource loginLogics, SignInState& signInState)
    : loginLogicSource(std::move(loginLogics))
{
    connect(&signInState, &SignInState::changed, this, [this] { startDetached(lcLogin, refreshUserData()); });
    takeLoginLogic();
}

LoginLogic* HeadLogic::loginLogic() const
{
    return loginLogicRef;
}

void HeadLogic::takeLoginLogic()
{
    loginLogicRef = loginLogicSource();
    if (!loginLogicRef)
        return;
    // A LoginLogic registered by a login screen goes with that screen (after a successful login, say); the
    // header then takes a new one for the rest of its own life.
    connect(loginLogicRef, &QObject::destroyed, this, [this] {
        if (isRouteShown())
            takeLoginLogic();
    });
}

void HeadLogic::onInit()
{
    // Not awaited; an open menu redraws when the record is there.
    startDetached(lcLogin, refreshUserData());
}

QCoro::Task<> HeadLogic::loadUserData()
{
    QPointer<HeadLogic> self(this);
    std::optional<LoginData> loaded;
    try {
        loaded = co_await LoginData::read();
    } catch (const std::exception& error) {
        qCDebug(lcLogin).noquote() << QStringLiteral("Failed to load user data: ") + failureText(error);
    }
    if (self)
        userDataValue = loaded;
}

QCoro::Task<> HeadLogic::refreshUserData()
{
    QPointer<HeadLogic> self(this);
    co_await loadUserData();
    if (self)
        Q_EMIT changed();
}

void HeadLogic::clickHeadImage()
{
    Shell::openDialog(HeadMenuRequest{this});
}

void HeadLogic::logout()
{
    if (loginLogicRef)
        loginLogicRef->logout();
    // The topmost route is the open menu: the login screen takes its place, above the home screen.
    Shell::replaceScreen(Screens::login);
}
