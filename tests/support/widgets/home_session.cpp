#include "support/widgets/home_session.h"

#include "api/ws_api.h"
#include "app/home/home_logic.h"
#include "app/home/home_page_logic.h"
#include "common/config_util.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "support/server_fixture.h"
#include "support/virtual_time.h"
#include "support/widgets/window_fixture.h"

#include <QLabel>
#include <memory>

namespace {
// The home screen's controller wiring under a plain widget: it lives and goes with the route, as the screen's
// own state does.
class HomeStandIn : public QLabel
{
public:
    HomeStandIn() : pageState(std::make_unique<HomePageState>()) { pageState->initState(); }

private:
    std::unique_ptr<HomePageState> pageState;
};
} // namespace

void HomeSession::prepare(ServerFixture& fixture)
{
    ConfigUtil::wsUrl = QStringLiteral("wss://127.0.0.1");
    ConfigUtil::wsPort = QString::number(fixture.server().relayPort());
    fixture.signIn();
}

void HomeSession::finish()
{
    WebSocketService::instance().disconnect();
    WebSocketService::instance().dispose();
    ConfigUtil::resetToStartValues();
}

HomeLogic* HomeSession::open(WindowFixture& fixture, bool withExaminee)
{
    fixture.window().navigator().push(QStringLiteral("HomeScreen"), [] { return new HomeStandIn; });
    fixture.window().show();
    HomeLogic* home = Registry::instance().find<HomeLogic>();
    if (!home)
        return nullptr;
    // The state loads the stored login, then waits a second before it connects: time moves until it starts.
    const QString notConnected = home->connectionStatus();
    if (!VirtualTime::advanceUntil([home, notConnected] { return home->connectionStatus() != notConnected; }))
        return nullptr;
    if (withExaminee)
        fixture.server().examinee().start();
    const QString wanted = withExaminee ? paired : teacherOnline;
    if (!QTest::qWaitFor([home, wanted] { return home->connectionStatus() == wanted; }, 15000))
        return nullptr;
    if (withExaminee &&
        !QTest::qWaitFor(
            [&fixture] {
                return fixture.window().toasts().shownText().startsWith(QStringLiteral("Student: "));
            },
            15000))
        return nullptr;
    return home;
}

QWidget* HomeSession::shown(const QWidget& window, const QString& objectName)
{
    for (QWidget* widget : window.findChildren<QWidget*>(objectName))
        if (widget->isVisible())
            return widget;
    return nullptr;
}
