// The launch screen's version check and token check, and the version comparison, against the simulator.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/window_fixture.h"

#include "app/home/head/head_logic.h"
#include "app/launch/launch_page.h"
#include "app/routes.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "component/dialogs/update_dialog.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "services/version_service.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
const QString expiredHint = QStringLiteral("登录已过期，请重新登录");
const QString updateLine = QStringLiteral("检查更新失败: ");

using VirtualTime::advanceUntil;

// Calls `first` when the widget receives its first paint.
class PaintProbe : public QObject
{
public:
    PaintProbe(QWidget* widget, std::function<void()> first) : first(std::move(first))
    {
        widget->installEventFilter(this);
    }
    bool painted = false;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !std::exchange(painted, true))
            first();
        return false;
    }

private:
    std::function<void()> first;
};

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
    void initTestCase()
    {
        Routes::registerScreens();
        Routes::registerDialogs();
    }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
    }
    void cleanup() { fixture.reset(); }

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
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LaunchPage>();
        // No record: the check carries an empty token, the server reports an expired login, and the HTTP
        // client opens the login screen one second later; the launch screen's own replacement is skipped.
        QVERIFY(advanceUntil([&] { return nav.routeNames().contains(QStringLiteral("LoginPage")); }));
        QTRY_COMPARE(fixture->window().toasts().shownText(), expiredHint);
        QCOMPARE(fixture->window().toasts().shownKind(), ToastOverlay::Kind::Hint);
        QCOMPARE(nav.routeNames(), (QStringList{"LaunchPage", "LoginPage"}));
        const auto checks = fixture->server().requests(QStringLiteral("/jwt/valid_user"));
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().hasHeader("X-Token"));
        QVERIFY(checks.first().header("X-Token").isEmpty());
    }

    void validTokenOpensHome()
    {
        fixture->signIn();
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LaunchPage>();
        QTRY_COMPARE(nav.routeNames(), QStringList{"HomePage"});
        QVERIFY(Registry::instance().find<HeadLogic>());
        QCOMPARE(fixture->window().toasts().shownKind(), ToastOverlay::Kind::None);
        QCOMPARE(fixture->server().requests(QStringLiteral("/admin/config/version")).size(), 1);
    }

    void failedCheckReplacesWithLogin()
    {
        fixture->signIn();
        fixture->server().injectFault(PracticeFault::httpStatus(500), 1, QStringLiteral("/jwt/valid_user"));
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LaunchPage>();
        QTRY_COMPARE(nav.routeNames(), QStringList{"LoginPage"});
        QCOMPARE(fixture->window().toasts().shownText(), expiredHint);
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
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LaunchPage>();
        QTRY_COMPARE(nav.routeNames(), QStringList{"HomePage"});
        QVERIFY(log.contains(updateLine));
        // The version service swallows its failures: no toast of the launch screen.
        QVERIFY(fixture->window().toasts().shownText() != QStringLiteral("版本检查失败，请稍后重试"));
    }

    void newerVersionShowsOnlyTheUpdateDialog()
    {
        fixture->signIn();
        fixture->server().setVersion(QStringLiteral("v9.9.9"),
                                     fixture->server().origin().toString() + QStringLiteral("/setup.exe"));
        MainWindow& window = fixture->window();
        window.show();
        Navigator& nav = window.navigator();
        nav.replaceAll<LaunchPage>();
        QTRY_COMPARE(nav.routeNames(), (QStringList{"LaunchPage", "UpdateDialog"}));
        auto* dialog = qobject_cast<UpdateDialog*>(nav.topWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->versionInfo().appVersion, QStringLiteral("v9.9.9"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("updateTitle"))->text(),
                 QStringLiteral("发现新版本 v9.9.9"));

        // Neither a barrier click nor Escape dismisses it.
        auto* barrier = window.findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        QVERIFY(barrier);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(barrier, Qt::Key_Escape);
        QCoreApplication::processEvents(); // a dismissal would close the route at once or by a posted event
        QCOMPARE(nav.routeNames(), (QStringList{"LaunchPage", "UpdateDialog"}));
        // The token is never validated in this run.
        QVERIFY(fixture->server().requests(QStringLiteral("/jwt/valid_user")).isEmpty());
    }

    void updateDialogExitEndsTheEventLoop()
    {
        UpdateDialog dialog(VersionInfo{QStringLiteral("2.0.0"), QStringLiteral("https://e.invalid/s.exe")});
        auto* exitButton = dialog.findChild<QPushButton*>(QStringLiteral("updateLeftButton"));
        QVERIFY(exitButton);
        QEventLoop loop;
        QTimer::singleShot(0, exitButton, [exitButton] { exitButton->click(); });
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
    }

    // A stored login whose token does not open: the screen is drawn before either check starts (no request,
    // not even a read of the record, so no Secret Service call); then the version is checked, and the token,
    // which does not open, is never sent: the login screen follows with a hint that says why.
    void firstFrameComesBeforeAnyCheck()
    {
        fixture->signIn();
        const QString key = QStringLiteral("teacher_data");
        Json stored = Json::parse(toStd(Preferences::store().value(key).toString()));
        QString token = QString::fromStdString(stored["token"].get<std::string>());
        // A letter past the header changed: still in protected form, but it no longer authenticates.
        token[20] = token[20] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        stored["token"] = toStd(token);
        Preferences::store().setValue(key, toQString(stored));

        MainWindow& window = fixture->window();
        window.show();
        LogCapture log;
        Navigator& nav = window.navigator();
        nav.replaceAll<LaunchPage>();
        int requestsAtFirstFrame = -1;
        bool recordReadAtFirstFrame = true;
        PaintProbe probe(nav.topWidget(), [&] {
            requestsAtFirstFrame =
                int(fixture->server().requests(QStringLiteral("/admin/config/version")).size() +
                    fixture->server().requests(QStringLiteral("/jwt/valid_user")).size());
            recordReadAtFirstFrame = log.contains(QStringLiteral("Stored login data"));
        });
        QTRY_VERIFY(probe.painted);
        QCOMPARE(requestsAtFirstFrame, 0);
        QVERIFY(!recordReadAtFirstFrame);

        QVERIFY(advanceUntil([&] { return nav.routeNames().contains(QStringLiteral("LoginPage")); }));
        QCOMPARE(fixture->server().requests(QStringLiteral("/admin/config/version")).size(), 1);
        QVERIFY(fixture->server().requests(QStringLiteral("/jwt/valid_user")).isEmpty());
        for (const RecordedRequest& request : fixture->server().requests())
            QVERIFY(!request.header("X-Token").contains(token.toLatin1()));
        QCOMPARE(window.toasts().shownText(), QStringLiteral("已保存的登录无法读取，请重新登录"));
    }

    void launchScreenGoneBeforeTheAnswerDoesNotNavigate()
    {
        fixture->signIn();
        fixture->server().injectFault(PracticeFault::delay(200), 1, QStringLiteral("/jwt/valid_user"));
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LaunchPage>();
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/jwt/valid_user")).size(), 1);
        nav.replaceAll(QStringLiteral("Elsewhere"), [] { return new QLabel; });
        // The held answer goes out, and a request sent after it comes back behind it.
        QTRY_COMPARE(fixture->server().delayedAnswersSent(), 1);
        QVERIFY(fixture->httpCaughtUp());
        QCOMPARE(nav.routeNames(), QStringList{"Elsewhere"});
    }

private:
    std::unique_ptr<WindowFixture> fixture;
};

QUORVANE_TEST_MAIN(LaunchTest)
#include "tst_launch.moc"
