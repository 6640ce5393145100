// The login screen, its controller and the header menu, driven through their widgets against the simulator.
#include "support/secret_traces.h"
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/window_fixture.h"

#include "api/user_api.h"
#include "api/ws_api.h"
#include "app/home/head/head_logic.h"
#include "app/home/home_page.h"
#include "app/login/login_logic.h"
#include "app/login/login_page.h"
#include "app/login/outlined_field.h"
#include "app/routes.h"
#include "base/failure.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/config_util.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"
#include "theme/ui_theme.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {
// Qt Test calls a _data function before init() has made the row's fixture, so no simulator exists
// there to ask for its password. loginFailures() puts the real one in place of this marker.
const QString classPassword = QStringLiteral("@class"); // stands for the simulator's password in rows

// Which text a failure row types as captcha. The rows carry it as an int column, and
// loginFailures() turns it into text once a captcha id is known, because the right answer belongs
// to one id.
enum CaptchaInput
{
    EmptyCaptcha,
    RightCaptcha,
    WrongCaptcha
};

// The stored login record as JSON, its token still in protected form. Exceptions are off in the
// parser, so a text that does not parse gives a discarded value; the value() lookups of the
// callers need an object.
Json storedJson()
{
    return Json::parse(toStd(storedLoginText()), nullptr, false);
}

// Encodes a picture as PNG. Without noise it is one flat colour, so even a large size compresses
// to few bytes; with noise, bytes grow with the pixels. A row can thus exceed a limit on pixels or
// one on bytes separately.
QByteArray pngOf(QSize size, bool noise = false)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Noise does not compress: a picture of few pixels and many bytes.
    quint32 state = 1;
    // With noise off the condition fails at once and the flat fill stays.
    for (int y = 0; noise && y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same
            // picture on each run. The first step gives 1015568748; shifted right by 8 that is
            // 0x3C8859, the colour of the first pixel. The shift drops the low bits, which repeat
            // soonest in such a generator.
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, state >> 8);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The simulator's form of a successful captcha answer, with an id and picture path of the row's
// choice. Building it through Json keeps quotes and other special characters in either value
// correctly escaped.
QByteArray captchaAnswer(const QString& id, const QString& picPath)
{
    Json data = Json::object();
    data["captchaId"] = toStd(id);
    data["picPath"] = toStd(picPath);
    // A list of pairs that each start with a text becomes a JSON object here, not an array.
    Json body = {{"code", 0}, {"msg", "ok"}};
    body["data"] = data;
    return QByteArray::fromStdString(body.dump());
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addFailureRows()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("captcha");
    QTest::addColumn<QByteArray>("answer"); // the login answer in place of the simulator's, or empty
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("sent"); // a login request reached the server

    // A valid user, so that the row using it fails for its empty token alone. The fragment closes
    // its own brace; the "}}" added in that row closes "data" and the whole answer.
    const QByteArray user = R"("user":{"userName":"王","examCode":"123456","email":"42"})";
    // The two empty-field rows leave the other field right, so the hint can come from one cause
    // only. Both are refused before a request is sent.
    QTest::newRow("empty password") << QString() << int(RightCaptcha) << QByteArray() << "密码不能为空"
                                    << false;
    QTest::newRow("empty captcha") << classPassword << int(EmptyCaptcha) << QByteArray() << "验证码不能为空"
                                   << false;
    QTest::newRow("wrong captcha") << classPassword << int(WrongCaptcha) << QByteArray()
                                   << "登录失败：验证码错误" << true;
    // Three blanks count as a password: nothing trims them, so the refusal comes from the server
    // and not from the empty-field check.
    QTest::newRow("blank password is sent as it is")
        << "   " << int(RightCaptcha) << QByteArray() << "登录失败：班级密码错误" << true;
    // Code 0 is not enough for a login. An empty token ends with the bare hint, without a reason
    // after it, unlike the two malformed answers below, whose parse error follows the prefix.
    QTest::newRow("empty token") << classPassword << int(RightCaptcha)
                                 << R"({"code":0,"msg":"ok","data":{"token":"",)" + user + "}}"
                                 << "登录失败" << true;
    QTest::newRow("email not a number")
        << classPassword << int(RightCaptcha)
        << QByteArray(
               R"({"code":0,"msg":"ok","data":{"token":"t-1","user":{"userName":"王","examCode":"1","email":"4x2"}}})")
        << "登录失败：\"email\" is not a decimal integer: 4x2" << true;
    QTest::newRow("user missing") << classPassword << int(RightCaptcha)
                                  << QByteArray(R"({"code":0,"msg":"ok","data":{"token":"t-1"}})")
                                  << "登录失败：Missing required field: user" << true;
}

void addCaptchaRows()
{
    QTest::addColumn<int>("status");        // HTTP status of the captcha answer, 200 for `answer`
    QTest::addColumn<QByteArray>("answer"); // "@origin" stands for the simulator's origin
    QTest::addColumn<QString>("hint");      // empty: the new captcha is taken
    QTest::addColumn<bool>("showsError");
    // A valid size also makes captchaAnswers() serve a picture of that size at /pictures/c.png,
    // even in a row where it is then refused. QSize() is invalid and serves none.
    QTest::addColumn<QSize>("pictureSize"); // of a picture that is shown

    // The simulator's address is not known while the rows are built, so captchaAnswers() fills it
    // in.
    const QString origin = QStringLiteral("@origin");
    QTest::newRow("picture from a URL")
        << 200 << captchaAnswer("c-url", origin + "/pictures/c.png") << QString() << false << QSize(90, 30);
    // In the rows with showsError the captcha itself is taken: its id replaces the old one and no
    // hint appears, only the picture is marked as failed.
    QTest::newRow("URL without a picture")
        << 200 << captchaAnswer("c-404", origin + "/pictures/none.png") << QString() << true << QSize();
    QTest::newRow("data URL that does not decode")
        << 200 << captchaAnswer("c-bad", "data:image/png;base64,%%%") << QString() << true << QSize();
    QTest::newRow("Base64 without the prefix is a URL")
        << 200 << captchaAnswer("c-b64", QString::fromLatin1(pngOf({90, 30}).toBase64())) << QString() << true
        << QSize();
    // Within bounds only: a captcha is a few kilobytes of a few thousand pixels.
    QTest::newRow("picture of more pixels than the bound")
        << 200 << captchaAnswer("c-big", origin + "/pictures/c.png") << QString() << true
        << QSize(2100, 2100);
    // 640 × 640 is 409,600 pixels, far fewer than the 4,410,000 of the row above, but three noisy
    // bytes each make about 1.2 MB, and Base64 adds a third to that. So it is the bytes that go
    // over the bound.
    const QByteArray heavy = pngOf({640, 640}, true);
    QTest::newRow("data URL of more bytes than the bound")
        << 200 << captchaAnswer("c-heavy", "data:image/png;base64," + QString::fromLatin1(heavy.toBase64()))
        << QString() << true << QSize();
    // From here on the answer as a whole is refused: a hint is shown, and the previous id and
    // picture path stay in use.
    QTest::newRow("empty captchaId") << 200 << captchaAnswer("", "data:image/png;base64,AAAA")
                                     << "获取验证码失败" << false << QSize();
    QTest::newRow("picPath missing") << 200 << QByteArray(R"({"code":0,"msg":"ok","data":{"captchaId":"x"}})")
                                     << "网络异常，请重试" << false << QSize();
    QTest::newRow("call fails") << 500 << QByteArray() << "网络异常，请重试" << false << QSize();
}
} // namespace

// Each test gets its own simulator and window from init(). openLogin() returns once captchaSpy has
// counted the two captchas of a newly opened login screen, so a count of 3 in a test means that
// its own action fetched one more, and a count of 2 that it fetched none.
class LoginTest : public QObject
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
        // The theme belongs to the application and outlives the fixture. Without this, the dark
        // theme applied by themeChangeFetchesACaptcha() would carry over into the tests after it.
        ThemeUtil::apply(*qApp, chooseTheme(QString()).theme());
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->window().show();
        // The login screen asks for its second captcha after its first frame, so the window has to
        // be on screen before a test opens it.
        QVERIFY(QTest::qWaitForWindowExposed(&fixture->window()));
    }
    void cleanup()
    {
        // The spy watches a controller living in the fixture's window, so it goes first.
        captchaSpy.reset();
        fixture.reset();
    }

    void loginScreen()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        // One captcha from the new controller, one after the first frame.
        QCOMPARE(server().requests(QStringLiteral("/base/captcha")).size(), 2);
        // The simulator has an answer for this id, so the id the controller holds is one the
        // simulator issued.
        QVERIFY(!server().captchaAnswer(page->logic()->captchaId()).isEmpty());
        auto* picture = page->findChild<QLabel*>(QStringLiteral("captchaImage"));
        QCOMPARE(picture->property("showsError").toBool(), false);
        QCOMPARE(picture->pixmap().size(), QSize(120, 40));

        QCOMPARE(page->findChild<QWidget*>(QStringLiteral("loginColumn"))->width(), 300);
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("loginTitle"))->text(),
                 QStringLiteral("Brelmont教师端"));
        auto* button = page->findChild<QPushButton*>(QStringLiteral("loginButton"));
        QCOMPARE(button->text(), QStringLiteral("登入"));
        QCOMPARE(button->size(), QSize(300, 50));

        // The password is masked; the controller holds the text.
        QLineEdit* password = input(QStringLiteral("passwordInput"));
        // Key events go straight to the widget, so this works before the field has the focus.
        QTest::keyClicks(password, QStringLiteral("abc"));
        QCOMPARE(password->displayText(), QStringLiteral("•••"));
        QCOMPARE(page->logic()->passwordController.text(), QStringLiteral("abc"));

        // The focused field's border: primary at 2 units; the others black at 1.
        auto* passwordField = page->findChild<OutlinedField*>(QStringLiteral("passwordField"));
        auto* captchaField = page->findChild<OutlinedField*>(QStringLiteral("captchaField"));
        // A widget has the focus only while its window is active, so the window is activated, and
        // the activation waited for, before the border of the focused field is checked.
        QApplication::setActiveWindow(&fixture->window());
        QVERIFY(QTest::qWaitForWindowActive(&fixture->window()));
        captchaField->input()->setFocus();
        QTRY_VERIFY(captchaField->input()->hasFocus());
        QCOMPARE(captchaField->borderWidth(), 2);
        QCOMPARE(captchaField->borderColor(), UiTheme::primary());
        QCOMPARE(passwordField->borderWidth(), 1);
        QCOMPARE(passwordField->borderColor(), QColor(Qt::black));

        // Enter in either field does not log in.
        QTest::keyClicks(captchaField->input(), QStringLiteral("1234"));
        // Return and the keypad's Enter are different keys in Qt; one is tried in each field.
        QTest::keyClick(captchaField->input(), Qt::Key_Return);
        QTest::keyClick(password, Qt::Key_Enter);
        // An empty request list proves nothing while a request may still be on its way. Waiting
        // for the HTTP client to catch up makes it mean that no login was sent.
        QVERIFY(fixture->httpCaughtUp());
        QVERIFY(server().requests(QStringLiteral("/base/teacher/login")).isEmpty());

        // A click on the picture brings a new captcha.
        const QString before = page->logic()->captchaId();
        QTest::mouseClick(picture, Qt::LeftButton);
        QTRY_COMPARE(captchaSpy->count(), 3);
        QVERIFY(page->logic()->captchaId() != before);
        QVERIFY(!server().captchaAnswer(page->logic()->captchaId()).isEmpty());
    }

    void themeChangeFetchesACaptcha()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        ThemeUtil::apply(*qApp, chooseTheme(QStringLiteral("深色")).theme());
        QTRY_COMPARE(captchaSpy->count(), 3);
        auto* button = page->findChild<QPushButton*>(QStringLiteral("loginButton"));
        // The colour is read after the change, so it is the new theme's primary colour that the
        // button's style sheet must contain.
        QVERIFY(button->styleSheet().contains(UiTheme::primary().name(QColor::HexArgb)));
    }

    void captchaAnswers_data() { addCaptchaRows(); }
    void captchaAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, hint);
        QFETCH(bool, showsError);
        QFETCH(QSize, pictureSize);
        LoginPage* page = openLogin();
        QVERIFY(page);
        LoginLogic* logic = page->logic();
        // The state before the click: a refused answer must leave both values as they are, an
        // accepted one must change the id.
        const QString idBefore = logic->captchaId();
        const QString pathBefore = logic->picPath();

        // For example, "@origin/pictures/c.png" becomes the running simulator's own address
        // followed by /pictures/c.png. Rows without the marker are unchanged.
        answer.replace("@origin", server().origin().toString().toUtf8());
        const QString captchaPath = QStringLiteral("/base/captcha");
        // Injected after openLogin() has its two captchas and for one request only, so the fault
        // meets the captcha fetched by the click below and not those of the opening screen.
        if (status == 200)
            server().injectFault(PracticeFault::rawBody(answer), 1, captchaPath);
        else
            server().injectFault(PracticeFault::httpStatus(status), 1, captchaPath);
        if (pictureSize.isValid())
            server().injectFault(PracticeFault::rawBody(pngOf(pictureSize)), 1,
                                 QStringLiteral("/pictures/c.png"));

        auto* picture = page->findChild<QLabel*>(QStringLiteral("captchaImage"));
        QTest::mouseClick(picture, Qt::LeftButton);
        // A row with a hint ends here. The hint is awaited first, since before it appears the old
        // id would still be in place whether or not the answer was going to be refused.
        if (!hint.isEmpty()) {
            QTRY_COMPARE(fixture->window().toasts().shownText(), hint);
            QCOMPARE(logic->captchaId(), idBefore);
            QCOMPARE(logic->picPath(), pathBefore);
            QCOMPARE(picture->property("showsError").toBool(), false);
            return;
        }
        QTRY_COMPARE(captchaSpy->count(), 3);
        QVERIFY(logic->captchaId() != idBefore);
        if (showsError) {
            // The id changes before the picture has loaded or failed, so the outcome is waited for
            // separately.
            QTRY_COMPARE(picture->property("showsError").toBool(), true);
        } else {
            // Loaded over TLS with the installation's extra trust.
            QTRY_COMPARE(picture->pixmap().size(), pictureSize);
            QCOMPARE(picture->property("showsError").toBool(), false);
        }
    }

    void loginFailures_data() { addFailureRows(); }
    void loginFailures()
    {
        QFETCH(QString, password);
        QFETCH(int, captcha);
        QFETCH(QByteArray, answer);
        QFETCH(QString, hint);
        QFETCH(bool, sent);
        LoginPage* page = openLogin();
        QVERIFY(page);
        LoginLogic* logic = page->logic();
        if (password == classPassword)
            password = server().password();
        // Read after openLogin(), when both opening captchas have arrived: an answer taken earlier
        // would belong to an id the second captcha has replaced.
        const QString captchaText = captcha == EmptyCaptcha   ? QString()
                                    : captcha == RightCaptcha ? server().captchaAnswer(logic->captchaId())
                                                              : QStringLiteral("wrong");
        QTest::keyClicks(input(QStringLiteral("passwordInput")), password);
        QTest::keyClicks(input(QStringLiteral("captchaInput")), captchaText);
        if (!answer.isEmpty())
            server().injectFault(PracticeFault::rawBody(answer), 1, QStringLiteral("/base/teacher/login"));
        // Kept because a failed login fetches a new captcha: by the time the request is examined,
        // the controller may hold another id than the one sent.
        const QString idBefore = logic->captchaId();

        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
        QTRY_COMPARE(fixture->window().toasts().shownText(), hint);
        QCOMPARE(fixture->window().toasts().shownKind(), ToastOverlay::Kind::Hint);

        const auto logins = server().requests(QStringLiteral("/base/teacher/login"));
        QCOMPARE(logins.size(), sent ? 1 : 0);
        if (sent) {
            const auto body = logins.first().jsonBody();
            // The password reaches the server exactly as typed, blanks included.
            QCOMPARE(QString::fromStdString(body.value("password", std::string())), password);
            QCOMPARE(QString::fromStdString(body.value("captchaId", std::string())), idBefore);
            // Every failed attempt empties the captcha field and brings a new captcha; the password stays.
            QTRY_COMPARE(captchaSpy->count(), 3);
            QVERIFY(logic->captchaId() != idBefore);
            QVERIFY(input(QStringLiteral("captchaInput"))->text().isEmpty());
            QVERIFY(logic->captchaController.text().isEmpty());
        } else {
            // Refused locally: once the HTTP client has caught up, the count is still 2, so no new
            // captcha was fetched, and the captcha text stays in its field.
            QVERIFY(fixture->httpCaughtUp());
            QCOMPARE(captchaSpy->count(), 2);
            QCOMPARE(input(QStringLiteral("captchaInput"))->text(), captchaText);
        }
        QCOMPARE(input(QStringLiteral("passwordInput"))->text(), password);
        QVERIFY(storedLoginText().isEmpty());
        QCOMPARE(fixture->window().navigator().routeNames(), QStringList{"LoginPage"});
    }

    // A computer whose clock is two years off sees the server's certificate outside its validity: every
    // request fails, and no retry can help, so the hint names the date and time, as does the debug line.
    void wrongClockIsNamed_data()
    {
        // The enum value travels as an int and is cast back in the test, where it also tells the
        // two screenshots apart by name.
        QTest::addColumn<int>("validity");
        QTest::addColumn<QString>("debugLine");
        QTest::newRow("certificate not yet valid (clock behind)")
            << int(PracticeTls::Validity::NotYetValid) << "the server's certificate is not yet valid";
        QTest::newRow("certificate expired (clock ahead)")
            << int(PracticeTls::Validity::Expired) << "the server's certificate is expired";
    }

    void wrongClockIsNamed()
    {
        QFETCH(int, validity);
        QFETCH(QString, debugLine);
        PracticeServerOptions options;
        options.certificateValidity = PracticeTls::Validity(validity);
        fixture.reset(); // the window of init() goes first: one window serves the hints
        fixture = std::make_unique<WindowFixture>(options);
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture->window()));
        // Capturing starts before the screen opens, because its first captcha request already
        // writes the line looked for. openLogin() is no use here: with each request failing, its
        // two captchas would never arrive.
        LogCapture log;
        fixture->window().navigator().replaceAll<LoginPage>();
        QTRY_COMPARE(fixture->window().toasts().shownText(), clockHintText);
        QVERIFY2(log.contains(debugLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(log.contains(QStringLiteral("the computer's date and time are probably wrong")));
        // The connection fails during the TLS handshake, so not one HTTP request reaches the
        // simulator.
        QVERIFY(fixture->server().requests().isEmpty());
        QTest::qWait(400); // the hint's fade-in (a Qt animation, on real time)
        saveScreenshot(fixture->window(), QStringLiteral("login-wrong-clock-%1").arg(validity));

        // Signing in fails the same way, with the same hint instead of the TLS text.
        auto* page = qobject_cast<LoginPage*>(fixture->window().navigator().topWidget());
        QVERIFY(page);
        // The hint's display time runs on the application's clock, so moving that clock by 3
        // seconds ends it. The toast must be empty before the next step, or the old hint would
        // pass for the new one.
        Clock::instance().advance(std::chrono::seconds(3)); // the first hint has gone
        QTRY_VERIFY(fixture->window().toasts().shownText().isEmpty());
        // Both fields need a text, as an empty one would be refused with its own hint before any
        // connection is tried.
        page->logic()->passwordController.setText(QStringLiteral("any"));
        page->logic()->captchaController.setText(QStringLiteral("1234"));
        auto signingIn = startTask(page->logic()->login());
        QVERIFY(signingIn->wait());
        QTRY_COMPARE(fixture->window().toasts().shownText(), clockHintText);

        // The relay names it in its debug line.
        fixture->useRelay();
        // The lines of the failed HTTP requests contain the same certificate text; clearing them
        // leaves only what the relay connection writes.
        log.clear();
        auto connecting =
            startTask(WebSocketService::instance().connect(QStringLiteral("c"), QStringLiteral("1")));
        QVERIFY(connecting->wait());
        // The connection attempt may report its TLS error after the connect task has ended, so the
        // line is waited for.
        QTRY_VERIFY2(log.contains(QStringLiteral("WebSocket TLS: ") + debugLine),
                     qPrintable(log.lines().join(QLatin1Char('\n'))));
        // The relay service and the configuration are shared by the whole process and outlive the
        // fixture, so both are put back for the tests that follow.
        WebSocketService::instance().disconnect();
        ConfigUtil::resetToStartValues();
    }

    // Any other failure keeps its own text.
    void otherFailureKeepsRetryHint()
    {
        // Three faults cover both captcha requests of the opening screen with one to spare, so no
        // successful captcha comes between.
        fixture->server().injectFault(PracticeFault::httpStatus(500), 3, QStringLiteral("/base/captcha"));
        fixture->window().navigator().replaceAll<LoginPage>();
        QTRY_COMPARE(fixture->window().toasts().shownText(), QStringLiteral("网络异常，请重试"));
    }

    void loginSucceeds()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        logIn(page);
        Navigator& nav = fixture->window().navigator();
        QTRY_COMPARE(nav.routeNames(), QStringList{"HomePage"});

        auto read = startTask(LoginData::read());
        QVERIFY(read->wait());
        const LoginData record = *read->value;
        QVERIFY(!record.token.isEmpty());
        QCOMPARE(record.user, server().teacherName());
        QCOMPARE(record.examCode, server().loginCode());
        QCOMPARE(record.id, qint64(server().classId()));
        QVERIFY(record.expiryDate);
        // The login expires 86400 seconds, one day, after it was made, measured on the
        // application's clock and compared in whole seconds.
        QCOMPARE(record.expiryDate->toSecsSinceEpoch(), Clock::instance().now().toSecsSinceEpoch() + 86400);
        // Only the protected form is stored, and it still opens to a token the server accepts.
        QVERIFY(!storedLoginText().contains(record.token));
        auto check = startTask(UserApi::userInfo());
        QVERIFY(check->wait());
        QVERIFY2(!check->failure, qPrintable(check->failure.value_or(QString())));

        // The login screen's controller went with it; the header took a live one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* head = Registry::instance().find<HeadLogic>();
        QVERIFY(head);
        QVERIFY(head->loginLogic());
        QCOMPARE(Registry::instance().find<LoginLogic>(), head->loginLogic());
    }

    // The token is kept only in the stored record, and only in protected form: when the platform cannot
    // protect it, the login is refused with the reason, and the token is in no file and no debug line.
    void loginWithoutSecretProtection()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        // A token found nowhere else, so that any trace of it in a file or a debug line must come
        // from this login.
        const QByteArray token = "tok-5be19d04c7a2";
        server().injectFault(
            PracticeFault::rawBody(R"({"code":0,"msg":"ok","data":{"token":")" + token +
                                   R"(","user":{"userName":"王","examCode":"123456","email":"42"}}})"),
            1, QStringLiteral("/base/teacher/login"));
        LogCapture log;
        // Put in place after the screen has opened and in force until the test ends, so it covers
        // the whole login attempt.
        FailingSecretProtection failing;
        QVERIFY(failing.ready());

        logIn(page);
        Navigator& nav = fixture->window().navigator();
        // Waits for either outcome, a hint or a change of screen. If the login went through after
        // all, the test still goes on to search for traces of the token instead of stopping at a
        // timeout.
        QTRY_VERIFY(!fixture->window().toasts().shownText().isEmpty() ||
                    nav.routeNames() != QStringList{"LoginPage"});
        const QStringList places = placesHolding(formsOf(token), log.lines());
        QVERIFY2(places.isEmpty(), qPrintable(places.join(QLatin1Char('\n'))));
        QVERIFY(storedLoginText().isEmpty());
        QCOMPARE(fixture->window().toasts().shownText(),
                 QStringLiteral("登录失败：Cannot create the folder of the key file"));
        QCOMPARE(nav.routeNames(), QStringList{"LoginPage"});
        QVERIFY(!page->logic()->isLoggedIn());
        QCOMPARE(server().requests(QStringLiteral("/base/teacher/login")).size(), 1);
    }

    void headerMenuAndLogout()
    {
        fixture->signIn();
        // A theme other than the empty default is stored so that the check after logout can tell
        // whether it was kept.
        auto themed = startTask(LoginData::easySave([](LoginData& record) { record.themeName = "深色"; }));
        QVERIFY(themed->wait());
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<HomePage>();
        auto* home = qobject_cast<HomePage*>(nav.topWidget());
        QVERIFY(home);
        QCOMPARE(Registry::instance().find<HeadLogic>(), home->headLogic());

        QWidget* menu = openMenu(home);
        QVERIFY(menu);
        QCOMPARE(nav.topClassName(), QStringLiteral("HeadMenu"));
        // The name comes from the stored record, which is read asynchronously, so the greeting is
        // waited for.
        QTRY_COMPARE(greeting(menu),
                     QStringLiteral("你好，") + server().teacherName() + QStringLiteral("老师"));
        auto* panel = menu->findChild<QWidget*>(QStringLiteral("headPanel"));
        QCOMPARE(panel->width(), 200);
        // Top right: 55 below the top edge, 10 from the right edge.
        const QPoint topRight = menu->mapTo(&fixture->window(), menu->rect().topRight());
        // Qt's topRight() is the last pixel inside the rectangle, hence the extra 1: in a window
        // 1000 wide, a gap of 10 puts it at x = 989.
        QTRY_COMPARE(topRight, QPoint(fixture->window().width() - 10 - 1, 55));

        QTest::mouseClick(menu->findChild<QPushButton*>(QStringLiteral("logoutButton")), Qt::LeftButton);
        QCOMPARE(nav.routeNames(), (QStringList{"HomePage", "LoginPage"}));
        auto* login = qobject_cast<LoginPage*>(nav.topWidget());
        QVERIFY(login);
        // The login screen over the home screen uses the controller the header holds.
        QCOMPARE(login->logic(), home->headLogic()->loginLogic());

        // Logout rewrites the record asynchronously. The default "?" is not empty, so a record
        // without a token entry does not pass; the entry must be there and empty. The checks below
        // show that the name goes too, while code, class id and theme stay.
        QTRY_VERIFY(storedJson().value("token", std::string("?")).empty());
        const Json stored = storedJson();
        QCOMPARE(QString::fromStdString(stored.value("user", std::string("?"))), QString());
        QCOMPARE(QString::fromStdString(stored.value("examCode", std::string())), server().loginCode());
        QCOMPARE(stored.value("id", qint64(0)), qint64(server().classId()));
        QCOMPARE(QString::fromStdString(stored.value("themeName", std::string())), QStringLiteral("深色"));

        // A new login from there: the greeting follows the signed-in flag to the newly stored name.
        QTRY_VERIFY(!server().captchaAnswer(login->logic()->captchaId()).isEmpty());
        logIn(login);
        // The new home screen takes the place of the login screen only; the old one stays beneath
        // it, and both share one header controller.
        QTRY_COMPARE(nav.routeNames(), (QStringList{"HomePage", "HomePage"}));
        auto* top = qobject_cast<HomePage*>(nav.topWidget());
        QCOMPARE(top->headLogic(), home->headLogic());
        // The user data may not be there yet; an empty text stands in for it, so the check is
        // simply tried again.
        QTRY_COMPARE(home->headLogic()->userData() ? home->headLogic()->userData()->user : QString(),
                     server().teacherName());
    }

    void greetingWithoutAName()
    {
        fixture->signIn();
        auto nameless = startTask(LoginData::easySave([](LoginData& record) { record.user.clear(); }));
        QVERIFY(nameless->wait());
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<HomePage>();
        auto* home = qobject_cast<HomePage*>(nav.topWidget());
        QWidget* menu = openMenu(home);
        QVERIFY(menu);
        QTRY_COMPARE(greeting(menu), QStringLiteral("你好，老师"));
        saveScreenshot(fixture->window(), QStringLiteral("header_menu"));

        // A click outside the panel closes the menu.
        auto* barrier = nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        // The panel is 200 wide and sits 10 from the right edge, so a point 20 from the left lies
        // outside it.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(20, 500));
        QTRY_COMPARE(nav.routeNames(), QStringList{"HomePage"});
    }

private:
    PracticeServer& server() { return fixture->server(); }

    // Searches the topmost screen only, so with a login screen over the home screen it finds the
    // login screen's field. Gives null if there is none of that name.
    QLineEdit* input(const QString& name) const
    {
        return fixture->window().navigator().topWidget()->findChild<QLineEdit*>(name);
    }

    // Opens the login screen and waits for both of its first captchas.
    LoginPage* openLogin()
    {
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LoginPage>();
        auto* page = qobject_cast<LoginPage*>(nav.topWidget());
        if (!page || !page->logic())
            return nullptr;
        // The spy is attached after the screen has opened, yet misses nothing: the answers arrive
        // through the event loop, which runs again only in the wait below.
        captchaSpy = std::make_unique<QSignalSpy>(page->logic(), &LoginLogic::captchaIdChanged);
        if (!QTest::qWaitFor([this] { return captchaSpy->count() >= 2; }, 15000))
            return nullptr;
        return page;
    }

    // Fills in both fields and clicks, without waiting for the outcome; that is left to the
    // caller. Both fields are cleared first, since typing adds to what is there, and the captcha
    // answer is looked up for the id held at that moment.
    void logIn(LoginPage* page)
    {
        QLineEdit* password = page->findChild<QLineEdit*>(QStringLiteral("passwordInput"));
        password->clear();
        QTest::keyClicks(password, server().password());
        QLineEdit* captcha = page->findChild<QLineEdit*>(QStringLiteral("captchaInput"));
        captcha->clear();
        QTest::keyClicks(captcha, server().captchaAnswer(page->logic()->captchaId()));
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
    }

    // Clicks the header picture and gives the menu only if it is on top as soon as the click
    // returns; otherwise null, which the callers check.
    QWidget* openMenu(HomePage* home)
    {
        if (!home)
            return nullptr;
        QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("headImage")), Qt::LeftButton);
        QWidget* top = fixture->window().navigator().topWidget();
        return top && top->objectName() == QStringLiteral("headMenu") ? top : nullptr;
    }

    // The text of the first greeting label that is visible, as the menu may hold several under
    // this name. It is empty while none is shown, so a caller can keep polling.
    static QString greeting(QWidget* menu)
    {
        const auto labels = menu->findChildren<QLabel*>(QStringLiteral("headGreeting"));
        for (QLabel* label : labels)
            if (label->isVisible())
                return label->text();
        return {};
    }

    std::unique_ptr<WindowFixture> fixture;
    // Declared after the fixture and therefore destroyed before it, the same order as in
    // cleanup().
    std::unique_ptr<QSignalSpy> captchaSpy;
};

QUORVANE_TEST_MAIN(LoginTest)
#include "tst_login.moc"
