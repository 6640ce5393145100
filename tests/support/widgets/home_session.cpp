#include "support/widgets/home_session.h"

#include "api/ws_api.h"
#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "common/config_util.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QLabel>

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

HomeLogic* HomeSession::open(ServerFixture& fixture, bool withExaminee)
{
    fixture.window().navigator().push(QStringLiteral("HomeScreen"), [] {
        Registry::instance().putIfAbsent<HomeLogic>();
        Registry::instance().putIfAbsent<ExamLogic>();
        return new QLabel;
    });
    fixture.window().show();
    HomeLogic* home = Registry::instance().find<HomeLogic>();
    if (!startTask(home->loadUserData())->wait())
        return nullptr;
    startTask(home->connectTeacher());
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

bool HomeSession::saveScreenshot(QWidget& window, const QString& fileName)
{
    const QString folder = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return true;
    return QDir().mkpath(folder) && window.grab().save(QDir(folder).filePath(fileName));
}
