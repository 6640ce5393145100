// The desktop's keyring as a teacher meets it: locked at start (an automatic login leaves it so), its unlock
// prompt answered or dismissed, and no keyring at all yet. The keyring is a real gnome-keyring in a D-Bus
// session of its own (scripts/keyring-session.sh), its prompts the real prompter (gcr-prompter) on a virtual
// X display of this test's, worked with key presses through xdotool as a teacher would. Screenshots of the
// prompts go to QUORVANE_SCREENSHOT_DIR.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/window_fixture.h"

#include "app/launch/launch_page.h"
#include "app/routes.h"
#include "common/app_data.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "platform/secret_protection.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

// After Qt: glib's headers use the name `signals`.
#include <libsecret/secret.h>

namespace {
// The password keyring-session.sh gives its throw-away login keyring.
const QString keyringPassword = QStringLiteral("quorvane-test-keyring");
const QString fallbackLine = QStringLiteral("using the per-user key file");

// A virtual X display on which D-Bus starts the keyring's prompter.
class PrompterDisplay
{
public:
    PrompterDisplay()
    {
        for (int number = 87; number < 99 && display.isEmpty(); ++number) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            server.start(QStringLiteral("Xvfb"),
                         {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (QTest::qWaitFor(
                    [number] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); },
                    10000))
                display = QStringLiteral(":%1").arg(number);
        }
        // The prompter is started by the bus, with the bus's environment.
        if (!display.isEmpty() && QProcess::execute(QStringLiteral("dbus-update-activation-environment"),
                                                    {QStringLiteral("DISPLAY=") + display}) != 0)
            display.clear();
    }
    ~PrompterDisplay()
    {
        server.terminate();
        server.waitForFinished(5000);
    }

    bool ready() const { return !display.isEmpty(); }

    QString run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    // Waits until the prompter shows a window (the teacher sees the prompt), saves a picture of the screen.
    bool waitForPrompt(const QString& screenshotName) const
    {
        const auto shown = [this] {
            return !run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                         QStringLiteral("gcr-prompter")})
                        .isEmpty();
        };
        if (!QTest::qWaitFor(shown, 20000))
            return false;
        QTest::qWait(300); // drawn
        const QString folder = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                           QDir(folder).filePath(screenshotName + QStringLiteral(".png"))});
        return true;
    }

    void type(const QString& text) const
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }
    void key(const QString& name) const { run(QStringLiteral("xdotool"), {QStringLiteral("key"), name}); }

private:
    QProcess server;
    QString display;
};

SecretService* service()
{
    return secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
}

SecretCollection* defaultCollection(SecretService* secrets)
{
    return secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                            nullptr, nullptr);
}

// Locks the default keyring, as it is after an automatic login.
bool lockKeyring()
{
    SecretService* secrets = service();
    SecretCollection* collection = secrets ? defaultCollection(secrets) : nullptr;
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, nullptr) == 1;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (secrets)
        g_object_unref(secrets);
    return locked;
}

bool deleteKeyring()
{
    SecretService* secrets = service();
    SecretCollection* collection = secrets ? defaultCollection(secrets) : nullptr;
    const bool deleted = collection && secret_collection_delete_sync(collection, nullptr, nullptr);
    if (collection)
        g_object_unref(collection);
    if (secrets)
        g_object_unref(secrets);
    return deleted;
}

// Moves the virtual clock while the client works, long enough for a person at a prompt.
template <class Predicate> bool advanceUntil(Predicate done)
{
    return VirtualTime::advanceUntil(done, std::chrono::milliseconds(50), 2000);
}
} // namespace

class KeyringPromptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Locking and deleting keyrings is done only to the throw-away one of keyring-session.sh.
        if (qEnvironmentVariable("QUORVANE_KEYRING_SESSION") != QLatin1String("1"))
            QSKIP("needs the throw-away keyring of scripts/keyring-session.sh");
        QVERIFY2(prompter.ready(), "no virtual X display for the keyring's prompter");
        Routes::registerScreens();
        Routes::registerDialogs();
        qunsetenv("QUORVANE_SECRET_BACKEND");
    }

    void cleanup()
    {
        fixture.reset();
        LoginData::forgetHeldForTests();
        SecretProtection::forgetKeyForTests();
    }

    // The keyring locked at start: the launch screen stays while the unlock prompt is open, however long
    // (nothing takes it away); the teacher types the keyring's password and the stored login opens with the
    // keyring's key, as it was stored: the home screen follows.
    void lockedKeyringUnlockedByTheTeacher()
    {
        startSignedIn();
        const QString stored = storedLoginText();
        LogCapture log;
        QVERIFY(startWithLockedKeyring(QStringLiteral("keyring-unlock-prompt")));
        Navigator& nav = fixture->window().navigator();
        // A teacher taking a minute over the password: the prompt and the launch screen stay.
        VirtualTime::advance(std::chrono::minutes(1));
        QVERIFY(prompter.waitForPrompt(QStringLiteral("keyring-unlock-prompt")));
        QCOMPARE(nav.routeNames(), QStringList{"LaunchPage"});
        QVERIFY(fixture->server().requests(QStringLiteral("/jwt/valid_user")).isEmpty());
        prompter.type(keyringPassword);
        prompter.key(QStringLiteral("Return"));
        QVERIFY(advanceUntil([&] { return nav.routeNames() == QStringList{"HomePage"}; }));
        QVERIFY(!log.contains(fallbackLine));
        QCOMPARE(storedLoginText(), stored);
    }

    // The unlock prompt dismissed: no token goes to the server, the login screen says why, and the stored
    // login is kept, neither opened nor overwritten (a login made now lives until the client ends). A later
    // start with the keyring unlocked opens it.
    void dismissedPromptKeepsTheStoredLogin()
    {
        const QString token = startSignedIn();
        const QString stored = storedLoginText();
        LogCapture log;
        QVERIFY(startWithLockedKeyring(QStringLiteral("keyring-unlock-prompt-dismissed")));
        Navigator& nav = fixture->window().navigator();
        prompter.key(QStringLiteral("Escape"));
        QVERIFY(advanceUntil([&] { return nav.routeNames().contains(QStringLiteral("LoginPage")); }));
        QCOMPARE(fixture->window().toasts().shownText(),
                 QStringLiteral("密钥环未解锁，已保存的登录暂不能使用，请重新登录"));
        QTest::qWait(400); // the hint's fade-in (a Qt animation, on real time)
        saveScreenshot(fixture->window(), QStringLiteral("login-keyring-dismissed"));
        QVERIFY(fixture->server().requests(QStringLiteral("/jwt/valid_user")).isEmpty());
        for (const RecordedRequest& request : fixture->server().requests())
            QVERIFY(request.header("X-Token").isEmpty());
        QVERIFY2(
            log.contains(QStringLiteral("No key to open a protected value: the Secret Service's key (the "
                                        "keyring stayed locked: its unlock prompt was dismissed)")),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(SecretProtection::keyringDismissed());

        // A login made meanwhile: kept in memory, the stored one untouched, no second prompt.
        const QString newToken = fixture->server().issueToken();
        auto saving =
            startTask(LoginData::easySave([newToken](LoginData& record) { record.token = newToken; }));
        QVERIFY(saving->wait());
        QCOMPARE(storedLoginText(), stored);
        auto reading = startTask(LoginData::read());
        QVERIFY(reading->wait());
        QCOMPARE(reading->value->token, newToken);
        QVERIFY(log.contains(QStringLiteral("The stored login is kept for a later start")));
        QVERIFY(!log.contains(fallbackLine));

        // The next start, the keyring unlocked at its prompt: the stored login opens.
        LoginData::forgetHeldForTests();
        SecretProtection::forgetKeyForTests();
        auto later = startTask(LoginData::read());
        QVERIFY(prompter.waitForPrompt(QStringLiteral("keyring-unlock-prompt-later")));
        prompter.type(keyringPassword);
        prompter.key(QStringLiteral("Return"));
        QVERIFY(later->wait(20000));
        QCOMPARE(later->value->token, token);
    }

    // No keyring yet: storing the key asks to create one, once. Dismissed, the key file serves, and no later
    // value asks again.
    void noKeyringYetAsksOnce()
    {
        QVERIFY(deleteKeyring());
        SecretProtection::forgetKeyForTests();
        LogCapture log;
        auto first = startTask(SecretProtection::protect("first secret"));
        QVERIFY(prompter.waitForPrompt(QStringLiteral("keyring-create-prompt")));
        prompter.key(QStringLiteral("Escape"));
        QVERIFY(first->wait(20000));
        QVERIFY2(first->value, qPrintable(first->failure.value_or(QString())));
        QVERIFY(SecretProtection::keyringDismissed());
        QVERIFY(log.contains(fallbackLine));
        auto second = startTask(SecretProtection::protect("second secret"));
        QVERIFY(second->wait());
        QVERIFY(second->value);
        // Both open with the key file's key, after the process forgot it too.
        SecretProtection::forgetKeyForTests();
        auto opened = startTask(SecretProtection::unprotect(*first->value));
        QVERIFY(opened->wait());
        QCOMPARE(opened->value->value_or(QByteArray()), QByteArray("first secret"));
    }

private:
    // The next start with the keyring locked: the launch screen, and the keyring's unlock prompt over it.
    bool startWithLockedKeyring(const QString& screenshotName)
    {
        if (!lockKeyring())
            return false;
        SecretProtection::forgetKeyForTests();
        fixture->window().navigator().replaceAll<LaunchPage>();
        return prompter.waitForPrompt(screenshotName);
    }

    // A fresh simulator with the client signed in, its token protected with the keyring's key.
    QString startSignedIn()
    {
        fixture = std::make_unique<WindowFixture>();
        if (!fixture->started())
            return {};
        fixture->window().show();
        fixture->signIn();
        auto reading = startTask(LoginData::read());
        return reading->wait() ? reading->value->token : QString();
    }

    PrompterDisplay prompter;
    std::unique_ptr<WindowFixture> fixture;
};

QUORVANE_TEST_MAIN(KeyringPromptTest)
#include "tst_keyring_prompt.moc"
