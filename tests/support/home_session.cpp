/*
 * Takes the home screen's controllers through a relay session: settings and login first, then
 * opening the screen, waiting for the link, being signed out and closing the connection. Two kinds
 * of waiting alternate: virtual time is advanced where a timer of the client holds things up, and
 * QTest::qWaitFor runs the real event loop where an answer has to come from the relay.
 */
#include "support/home_session.h"

#include "api/ws_api.h"
#include "app/home/home_logic.h"
#include "app/home/home_page_logic.h"
#include "common/config_util.h"
#include "common/expired_login.h"
#include "framework/registry.h"
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/virtual_time.h"

#include <QTest>

using namespace std::chrono_literals;

void HomeSession::prepare(ServerFixture& fixture)
{
    fixture.useRelay();
    fixture.signIn();
}

void HomeSession::finish()
{
    WebSocketService::instance().disconnect();
    WebSocketService::instance().dispose();
    ConfigUtil::resetToStartValues();
}

HomeLogic* HomeSession::open(ServerFixture& fixture, RecordingShell& shell, bool withExaminee)
{
    shell.openScreen(QStringLiteral("HomeScreen"), [] {
        auto state = std::make_shared<HomePageState>();
        // Runs inside the builder, while the route is being opened, so that the controllers it
        // registers belong to the route and go with it.
        state->initState();
        return state;
    });
    HomeLogic* home = Registry::instance().find<HomeLogic>();
    if (!home || !waitForLink(fixture, home, withExaminee, [&shell] { return shell.lastToast(); }))
        return nullptr;
    return home;
}

bool HomeSession::waitForLink(ServerFixture& fixture, HomeLogic* home, bool withExaminee,
                              const std::function<QString()>& lastToast)
{
    using LinkStatus = HomeLogic::LinkStatus;
    // The state loads the stored login, then waits a second before it connects: time moves until it starts.
    const LinkStatus notConnected = home->linkStatus();
    if (!VirtualTime::advanceUntil([home, notConnected] { return home->linkStatus() != notConnected; }))
        return false;
    if (withExaminee)
        fixture.server().examinee().start();
    const LinkStatus wanted = withExaminee ? LinkStatus::Paired : LinkStatus::TeacherConnected;
    if (!QTest::qWaitFor([home, wanted] { return home->linkStatus() == wanted; }, 15000))
        return false;
    // With an examinee, the paired status alone is not enough: the toast may follow it, and a test
    // that went on too early could meet it in a later step.
    return !withExaminee ||
           QTest::qWaitFor([&lastToast] { return lastToast().startsWith(QStringLiteral("Student: ")); },
                           15000);
}

bool HomeSession::signOutByRelay(ServerFixture& fixture, RecordingShell& shell)
{
    fixture.server().sendToTeachers(PracticeRelayHub::loginRefusal());
    if (!QTest::qWaitFor([&shell] { return shell.hints().contains(ExpiredLogin::hintText); }, 15000))
        return false;
    // The hint came in real time, but the change of screen hangs on the virtual clock, which moves
    // only when told to.
    VirtualTime::advance(1s);
    // The whole stack is compared, so a route left beside the login screen counts as a failure.
    return shell.routeNames() == QStringList{Screens::login};
}
