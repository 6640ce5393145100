// The launch screen's controller, without a window: the version check and the token check, and the version
// comparison, against the simulator (tst_update_dialog draws the offer, tst_app_frame the first frame).
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"

#include "app/home/head/head_logic.h"
#include "app/home/home_page_logic.h"
#include "app/launch/launch_logic.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "component/dialogs/update_dialog_logic.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/registry.h"
#include "services/version_service.h"

#include <QPointer>
#include <QSettings>

using namespace std::chrono_literals;

namespace {
const QString expiredHint = QStringLiteral("登录已过期，请重新登录");
const QString updateLine = QStringLiteral("检查更新失败: ");

using VirtualTime::advanceUntil;

QByteArray versionAnswer(const QByteArray& data)
{
    return R"({"code":0,"msg":"ok","data":)" + data + "}";
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addVersionRows()
{
    QTest::addColumn<QString>("installed"); // a null text: the program has no version entry
    QTest::addColumn<QByteArray>("data");   // the "data" of the version answer
    QTest::addColumn<bool>("offered");      // a VersionInfo is given
    QTest::addColumn<bool>("failureLine");  // the "检查更新失败: " line is written

    const auto data = [](const char* version) {
        return QByteArray(R"({"app_version":")") + version +
               R"(","app_url_win":"https://example.invalid/setup.exe","extra":1})";
    };
    QTest::newRow("patch newer") << "1.2.3" << data("1.2.4") << true << false;
    QTest::newRow("two parts count as three") << "1.2.3" << data("1.3") << true << false;
    QTest::newRow("numbers, not text") << "1.9.0" << data("1.10.0") << true << false;
    QTest::newRow("v removed: equal") << "1.2.3" << data("v1.2.3") << false << false;
    QTest::newRow("v removed anywhere") << "v1.2.3" << data("1.v2.v4") << true << false;
    QTest::newRow("fourth part never compared") << "1.2.3" << data("1.2.3.9") << false << false;
    QTest::newRow("older") << "1.2.3" << data("1.2.2") << false << false;
    QTest::newRow("major decides before minor") << "2.0.0" << data("1.9.9") << false << false;
    QTest::newRow("installed padded") << "1" << data("1.0.1") << true << false;
    QTest::newRow("64-bit maximum") << "1.2.3" << data("9223372036854775807") << true << false;
    QTest::newRow("suffix is a format error") << "1.2.3" << data("2.0.0-beta") << false << true;
    QTest::newRow("fifth part not read") << "1.2.3" << data("1.2.4.x") << true << false;
    QTest::newRow("uppercase V stays") << "1.2.3" << data("V2.0.0") << false << true;
    QTest::newRow("empty part") << "1.2.3" << data("1..4") << false << true;
    QTest::newRow("empty version") << "1.2.3" << data("") << false << true;
    QTest::newRow("blank in a part") << "1.2.3" << data("1. 3.0") << false << true;
    QTest::newRow("beyond 64 bits") << "1.2.3" << data("9223372036854775808") << false << true;
    QTest::newRow("installed not a number") << "1.2.x" << data("1.2.4") << false << true;
    QTest::newRow("no version entry") << QString() << data("9.9.9") << false << true;
    QTest::newRow("installer URL missing")
        << "1.2.3" << QByteArray(R"({"app_version":"1.2.4"})") << false << true;
    QTest::newRow("version not a text")
        << "1.2.3" << QByteArray(R"({"app_version":2,"app_url_win":"https://e.invalid/s.exe"})") << false
        << true;
    QTest::newRow("data not an object") << "1.2.3" << QByteArray("[]") << false << true;
}
} // namespace

class LaunchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        shell = std::make_unique<RecordingShell>();
        // The home screen's state, as the window's factory makes it with the screen.
        shell->setScreenBuilder(QStringLiteral("HomePage"), [] { return std::make_shared<HomePageState>(); });
    }
    void cleanup()
    {
        shell.reset();
        fixture.reset();
    }

    void compareVersions_data() { addVersionRows(); }
    void compareVersions()
    {
        QFETCH(QString, installed);
        QFETCH(QByteArray, data);
        QFETCH(bool, offered);
        QFETCH(bool, failureLine);
        fixture->server().injectFault(PracticeFault::rawBody(versionAnswer(data)), 1,
                                      QStringLiteral("/admin/config/version"));
        LogCapture log;
        VersionService service([installed]() -> std::optional<QString> {
            return installed.isNull() ? std::nullopt : std::optional<QString>(installed);
        });
        auto result = startTask(service.checkForUpdates());
        QVERIFY(result->wait());
        QVERIFY2(!result->failure, qPrintable(result->failure.value_or(QString())));
        QCOMPARE(result->value->has_value(), offered);
        if (offered) {
            const VersionInfo& info = **result->value;
            QCOMPARE(info.appUrlWin, QStringLiteral("https://example.invalid/setup.exe"));
            QVERIFY(data.contains(info.appVersion.toUtf8()));
        }
        QCOMPARE(log.contains(updateLine), failureLine);
    }

    void noRecordEndsOnTheLoginScreen()
    {
        launch();
        // No record: the check carries an empty token, the server reports an expired login, and the HTTP
        // client opens the login screen one second later; the launch screen's own replacement is skipped.
        QVERIFY(advanceUntil([&] { return shell->routeNames().contains(QStringLiteral("LoginPage")); }));
        QTRY_COMPARE(shell->lastToast(), expiredHint);
        QCOMPARE(shell->hints().value(shell->hints().size() - 1), expiredHint);
        QCOMPARE(shell->routeNames(), (QStringList{"LaunchPage", "LoginPage"}));
        const auto checks = fixture->server().requests(QStringLiteral("/jwt/valid_user"));
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().hasHeader("X-Token"));
        QVERIFY(checks.first().header("X-Token").isEmpty());
    }

    void validTokenOpensHome()
    {
        fixture->signIn();
        launch();
        QTRY_COMPARE(shell->routeNames(), QStringList{"HomePage"});
        QVERIFY(Registry::instance().find<HeadLogic>());
        QCOMPARE(shell->lastToast(), QString());
        QCOMPARE(fixture->server().requests(QStringLiteral("/admin/config/version")).size(), 1);
    }

    void failedCheckReplacesWithLogin()
    {
        fixture->signIn();
        fixture->server().injectFault(PracticeFault::httpStatus(500), 1, QStringLiteral("/jwt/valid_user"));
        launch();
        QTRY_COMPARE(shell->routeNames(), QStringList{"LoginPage"});
        QCOMPARE(shell->lastToast(), expiredHint);
        // A transport failure does not sign out.
        QVERIFY(!Preferences::store().value(QStringLiteral("teacher_data")).toString().isEmpty());
    }

    void versionCheckFailureGoesOn_data()
    {
        QTest::addColumn<int>("status"); // HTTP status of the version answer, or 0 for a malformed one
        QTest::newRow("server error") << 500;
        QTest::newRow("unparsable version") << 0;
    }
    void versionCheckFailureGoesOn()
    {
        QFETCH(int, status);
        fixture->signIn();
        const QString path = QStringLiteral("/admin/config/version");
        if (status)
            fixture->server().injectFault(PracticeFault::httpStatus(status), 1, path);
        else
            fixture->server().setVersion(QStringLiteral("2.0.0-beta"));
        LogCapture log;
        launch();
        QTRY_COMPARE(shell->routeNames(), QStringList{"HomePage"});
        QVERIFY(log.contains(updateLine));
        // The version service swallows its failures: no toast of the launch screen.
        QVERIFY(shell->lastToast() != QStringLiteral("版本检查失败，请稍后重试"));
    }

    // The offer is the only thing opened (the dialog itself: tst_update_dialog).
    void newerVersionShowsOnlyTheUpdateDialog()
    {
        fixture->signIn();
        fixture->server().setVersion(QStringLiteral("v9.9.9"),
                                     fixture->server().origin().toString() + QStringLiteral("/setup.exe"));
        launch();
        QTRY_COMPARE(shell->routeNames(), (QStringList{"LaunchPage", "UpdateDialogRequest"}));
        const std::optional<UpdateDialogRequest> offer = shell->shownDialog<UpdateDialogRequest>();
        QVERIFY(offer);
        QCOMPARE(offer->versionInfo.appVersion, QStringLiteral("v9.9.9"));
        // The seams the launch screen was given go to the dialog.
        QCOMPARE(offer->seams.installerRunsHere, UpdateProcedure::Seams::platform().installerRunsHere);
        QVERIFY(fixture->httpCaughtUp());
        QCOMPARE(shell->routeNames(), (QStringList{"LaunchPage", "UpdateDialogRequest"}));
        // The token is never validated in this run.
        QVERIFY(fixture->server().requests(QStringLiteral("/jwt/valid_user")).isEmpty());
    }

    void launchScreenGoneBeforeTheAnswerDoesNotNavigate()
    {
        fixture->signIn();
        fixture->server().injectFault(PracticeFault::delay(200), 1, QStringLiteral("/jwt/valid_user"));
        launch();
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/jwt/valid_user")).size(), 1);
        shell->replaceAllScreens(QStringLiteral("Elsewhere"));
        // The held answer goes out, and a request sent after it comes back behind it.
        QTRY_COMPARE(fixture->server().delayedAnswersSent(), 1);
        QVERIFY(fixture->httpCaughtUp());
        QCOMPARE(shell->routeNames(), QStringList{"Elsewhere"});
    }

private:
    // The launch screen under its route, its controller started as the screen starts it (after its first
    // frame) and going with the route.
    void launch()
    {
        QPointer<RecordingShell> stack = shell.get();
        shell->openScreen(QStringLiteral("LaunchPage"), [stack] {
            const RouteId route = Registry::instance().currentOpeningRoute();
            std::shared_ptr<LaunchLogic> logic(
                new LaunchLogic(UpdateProcedure::Seams::platform(),
                                [stack, route] { return stack && stack->isShown(route); }),
                [](LaunchLogic* gone) { gone->deleteLater(); });
            startDetached(lcLaunch, logic->_initialize());
            return logic;
        });
    }

    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<RecordingShell> shell;
};

QUORVANE_TEST_MAIN(LaunchTest)
#include "tst_launch.moc"
