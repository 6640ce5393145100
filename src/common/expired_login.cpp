/*
 * Runs the sign-out as one coroutine; an awaiting caller continues only after its last step.
 */
#include "common/expired_login.h"

#include "common/app_data.h"
#include "framework/clock.h"
#include "framework/shell.h"

using namespace std::chrono_literals;

QCoro::Task<> ExpiredLogin::signOut(LoginScreen opening, QPointer<QObject> owner)
{
    // Noted before the wait, as afterwards a null owner could mean either never given or
    // destroyed.
    const bool owned = !owner.isNull();
    Shell::showHint(hintText);
    LoginData::clear();
    co_await Clock::wait(1s);
    if (owned && !owner)
        co_return;
    if (opening == LoginScreen::PushOnTop)
        Shell::pushScreen(Screens::login);
    else
        Shell::replaceAllScreens(Screens::login);
}
