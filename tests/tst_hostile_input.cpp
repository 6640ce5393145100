// What a hostile server, relay or stored file sends must not crash the client, draw markup, move its token,
// forge debug lines or stall the window; against the practice simulator over real TLS.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/widgets/window_fixture.h"

#include "support/redirecting_origin.h"

#include "api/exam_api.h"
#include "api/user_api.h"
#include "app/home/home_page.h"
#include "app/login/login_page.h"
#include "app/routes.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/http_util.h"
#include "component/dialogs/update_dialog.h"
#include "framework/clock.h"
#include "framework/log.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "services/update/installer_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace {
constexpr qsizetype maxReadableChars = 200;
constexpr qsizetype maxLineChars = 2000;
const QString loggedPrefix = QStringLiteral("Error in createExam: "); // before a failed pull's message

// The debug lines written while it lives, as the log file shows them.
class LogFile
{
public:
    LogFile()
    {
        previousHandler = qInstallMessageHandler(nullptr);
        DebugLog::install(dir.filePath(QStringLiteral("debug.log")));
    }
    ~LogFile()
    {
        DebugLog::install();
        qInstallMessageHandler(previousHandler);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    QByteArray bytes() const
    {
        QFile file(dir.filePath(QStringLiteral("debug.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList lines() const
    {
        return QString::fromUtf8(bytes()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir;
    QtMessageHandler previousHandler = nullptr;
};

QString bigText()
{
    return QStringLiteral("大") + QString(5 * 1024 * 1024, QLatin1Char('x'));
}

// Markup that a label guessing rich text draws in bold, with an image and in big red letters.
const QString markup = QStringLiteral("<b>x</b><img src=x><font size=7 color=red>BIG</font>");

QByteArray nestedLists(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Kept out of the test class: moc cannot read some of these literals.
void addNestedAnswerRows()
{
    QTest::addColumn<QByteArray>("answer");
    QByteArray objects;
    for (int i = 0; i < 5000; ++i)
        objects += "{\"a\":";
    objects += "1" + QByteArray(5000, '}');
    QTest::newRow("lists in msg") << "{\"code\":7,\"msg\":" + nestedLists(5000) + ",\"data\":null}";
    QTest::newRow("lists in msg, last") << "{\"code\":7,\"data\":null,\"msg\":" + nestedLists(5000) + "}";
    QTest::newRow("objects in data") << "{\"code\":0,\"msg\":\"ok\",\"data\":" + objects + "}";
}

QString nestedRecord()
{
    return QStringLiteral("{\"token\":\"t\",\"user\":") + QString::fromLatin1(nestedLists(5000)) +
           QStringLiteral(",\"id\":1,\"expiryDate\":\"2099-01-01 00:00:00\"}");
}

// Where the API origin redirects a request to.
enum class RedirectTo
{
    SameOrigin,
    OtherHost,
    OtherPort,
    PlainHttp,
};

// What a hostile server keeps sending, and the bound that ends it.
enum class Endless
{
    Picture,          // a captcha picture whose body never ends
    TricklingPicture, // a captcha picture that sends a byte every few milliseconds, for ever
    TricklingAnswer,  // a REST answer that does the same
    Download,         // an installer download whose body never ends
};

QByteArray captchaAnswer(const QUrl& picture)
{
    Json data = {{"captchaId", "c-hostile"}, {"picPath", picture.toString().toStdString()}};
    return QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump());
}

// Moves the virtual clock a second at a time, letting the trickle's bytes in between, for `seconds`.
void trickleFor(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        QTest::qWait(15);
        Clock::instance().advance(std::chrono::seconds(1));
    }
}

// Whether the widget draws anything in a strong red.
bool drawsRed(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.red() > 180 && colour.green() < 90 && colour.blue() < 90)
                return true;
        }
    return false;
}

// The label shows the markup as the characters it is made of.
void verifyPlain(QLabel* label)
{
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY2(label->text().contains(markup), qPrintable(label->text()));
    QVERIFY(!drawsRed(label));
}
} // namespace

class HostileInputTest : public QObject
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
        fixture->signIn();
    }
    void cleanup() { fixture.reset(); }

    // A server message with a line break cannot write a line that looks like the client's own.
    void debugLinesEscapeControlCharacters()
    {
        const QString forged = QStringLiteral("[quorvane.http] Request [GET] => PATH: /forged, DATA: null");
        fixture->server().injectFault(
            PracticeFault::envelopeCode(3, QStringLiteral("坏\n") + forged + QStringLiteral("\r\x1b[2K\t")));
        LogFile log;
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        const QStringList lines = log.lines();
        QVERIFY2(!lines.isEmpty(), "nothing written to the log file");
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(forged), qPrintable(line));
        QVERIFY2(lines.contains(QStringLiteral("[quorvane.api] Error in createExam: 坏\\n") + forged +
                                QStringLiteral("\\r\\u001b[2K\\t")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // A long message is cut in every debug line, with its length noted, and never inside a character.
    void debugLinesCutLongTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("keptChars"); // of the logged message, before the note
        QTest::newRow("5 MB") << bigText() << maxLineChars;
        // The line's 2000th character is the first half of the emoji: the cut goes before the whole emoji.
        QTest::newRow("emoji across the cut")
            << QString(maxLineChars - 1 - loggedPrefix.size(), QLatin1Char('x')) +
                   QStringLiteral("\U0001F600")
            << maxLineChars - 1;
    }
    void debugLinesCutLongTexts()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, keptChars);
        fixture->server().injectFault(PracticeFault::envelopeCode(3, text));
        LogFile log;
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        QCOMPARE(pulled->failure.value_or(QString()).size(), text.size());
        const QString message = loggedPrefix + text;
        const QString expected = QStringLiteral("[quorvane.api] ") + message.left(keptChars) +
                                 QStringLiteral("… (%1 characters)").arg(message.size());
        const QStringList lines = log.lines();
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines)
            QVERIFY2(line.size() <= maxLineChars + 64, qPrintable(line.left(100)));
        QVERIFY2(lines.contains(expected), qPrintable(lines.join(QLatin1Char('\n')).left(3000)));
        // What was written is whole UTF-8: nothing in it decodes to a replacement character.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = strict(log.bytes());
        QVERIFY(!strict.hasError());
        QVERIFY(!decoded.contains(QChar::ReplacementCharacter));
    }

    // The hint of a 5 MB server message, and any toast, holds no more than a person reads.
    void toastTextsCut()
    {
        const QString big = bigText();
        fixture->server().injectFault(PracticeFault::envelopeCode(3, big));
        const LogFile quiet; // the test runner's own handler would print the whole message
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        ToastOverlay& toasts = fixture->window().toasts();
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::Hint);
        QCOMPARE(toasts.shownText().size(), maxReadableChars);
        QVERIFY(toasts.shownText().startsWith(QStringLiteral("大xxx")));
        QVERIFY(toasts.shownText().endsWith(QChar(0x2026)));
        QVERIFY(toasts.shownDisplayText().size() <= maxReadableChars);

        toasts.showTextToast(big);
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::Text);
        QCOMPARE(toasts.shownText().size(), maxReadableChars);
        const auto* label = fixture->window().findChild<QLabel*>(QStringLiteral("textToast"));
        QVERIFY(label);
        QCOMPARE(label->text().size(), maxReadableChars);
        // The cut falls inside the emoji: it goes before the whole emoji, never between its halves.
        const QString emoji =
            QString(maxReadableChars - 2, QLatin1Char('x')) + QStringLiteral("\U0001F600 after");
        toasts.showTextToast(emoji);
        QCOMPARE(toasts.shownText(), emoji.left(maxReadableChars - 2) + QChar(0x2026));

        // A short text stays whole.
        toasts.showHint(QStringLiteral("班级不存在"));
        QCOMPARE(toasts.shownText(), QStringLiteral("班级不存在"));
    }

    // An answer nested 5000 deep fails like any malformed answer, and the client goes on.
    void nestedAnswerFailsLikeMalformedInput_data() { addNestedAnswerRows(); }
    void nestedAnswerFailsLikeMalformedInput()
    {
        QFETCH(QByteArray, answer);
        fixture->server().injectFault(PracticeFault::rawBody(answer), 1, QStringLiteral("/jwt/valid_user"));
        auto refused = startTask(UserApi::userInfo());
        QVERIFY(refused->wait());
        QCOMPARE(refused->failure.value_or(QString()), QStringLiteral("服务器响应格式错误"));
        QCOMPARE(fixture->window().toasts().shownKind(), ToastOverlay::Kind::None);

        auto next = startTask(UserApi::userInfo());
        QVERIFY(next->wait());
        QVERIFY2(next->value, qPrintable(next->failure.value_or(QString())));
    }

    // A stored record with a member nested 5000 deep reads as the empty record, at every start.
    void nestedStoredRecordReadsAsEmpty()
    {
        Preferences::store().setValue(QStringLiteral("teacher_data"), nestedRecord());
        LogCapture log;
        auto read = startTask(LoginData::read());
        QVERIFY(read->wait());
        QVERIFY(read->value);
        QVERIFY(read->value->token.isEmpty());
        QVERIFY(read->value->user.isEmpty());
        QVERIFY2(log.contains(QStringLiteral("Error decoding JSON: JSON nested deeper than 256 levels")),
                 qPrintable(log.lines().join(QLatin1Char('\n')).left(3000)));
    }

    // Text from the server, the relay or the stored record is drawn as it is, never as markup.
    void greetingIsPlainText()
    {
        auto named = startTask(LoginData::easySave([](LoginData& record) { record.user = markup; }));
        QVERIFY(named->wait());
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<HomePage>();
        auto* home = qobject_cast<HomePage*>(nav.topWidget());
        QVERIFY(home);
        QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("headImage")), Qt::LeftButton);
        QTRY_VERIFY(fixture->window().findChild<QLabel*>(QStringLiteral("headGreeting")));
        verifyPlain(fixture->window().findChild<QLabel*>(QStringLiteral("headGreeting")));
    }
    void serverMessageHintIsPlainText()
    {
        fixture->server().injectFault(PracticeFault::envelopeCode(3, markup));
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        QCOMPARE(fixture->window().toasts().shownKind(), ToastOverlay::Kind::Hint);
        verifyPlain(fixture->window().findChild<QLabel*>(QStringLiteral("toastHintText")));
    }
    void updateTitleIsPlainText()
    {
        UpdateDialog dialog(
            UpdateDialogRequest{VersionInfo{markup, QStringLiteral("https://e.invalid/s.exe")},
                                UpdateProcedure::Seams::platform()});
        verifyPlain(dialog.findChild<QLabel*>(QStringLiteral("updateTitle")));
    }

    // Whatever never ends is cut at its bound: memory stays bounded, the screen shows the failure and the
    // debug line says which bound ended it.
    void endlessAnswersEndAtTheirBound_data()
    {
        QTest::addColumn<int>("endless");
        QTest::addColumn<QString>("line"); // in the debug lines
        QTest::newRow("endless captcha picture")
            << int(Endless::Picture)
            << QStringLiteral("captcha picture not loaded: answer larger than 1048576 bytes");
        QTest::newRow("trickling captcha picture")
            << int(Endless::TricklingPicture)
            << QStringLiteral("captcha picture not loaded: answer not complete within 30 s");
        QTest::newRow("trickling REST answer")
            << int(Endless::TricklingAnswer)
            << QStringLiteral("Error [200] => MESSAGE: answer not complete within 120 s");
        QTest::newRow("endless installer download")
            << int(Endless::Download) << QStringLiteral("安装包超过 8 MB，已停止下载");
    }
    void endlessAnswersEndAtTheirBound()
    {
        QFETCH(int, endless);
        QFETCH(QString, line);
        PracticeServer& server = fixture->server();
        LogCapture log;
        switch (Endless(endless)) {
        case Endless::Picture:
        case Endless::TricklingPicture: {
            QUrl picture = server.addDownload(QStringLiteral("endless.png"), PracticeDownload::endless());
            if (Endless(endless) == Endless::TricklingPicture) {
                picture = server.downloadUrl(QStringLiteral("trickle.png"));
                server.injectFault(PracticeFault::trickle(5), 1, picture.path());
            }
            Navigator& nav = fixture->window().navigator();
            nav.replaceAll<LoginPage>();
            auto* page = qobject_cast<LoginPage*>(nav.topWidget());
            QVERIFY(page);
            auto* image = page->findChild<QLabel*>(QStringLiteral("captchaImage"));
            QTRY_VERIFY(!server.requests(QStringLiteral("/base/captcha")).isEmpty());
            server.injectFault(PracticeFault::rawBody(captchaAnswer(picture)), 1,
                               QStringLiteral("/base/captcha"));
            QTest::mouseClick(image, Qt::LeftButton);
            QTRY_VERIFY(!server.requests(picture.path()).isEmpty());
            if (Endless(endless) == Endless::TricklingPicture) {
                trickleFor(29);
                QVERIFY(!image->property("showsError").toBool());
                trickleFor(2);
            }
            QTRY_VERIFY(image->property("showsError").toBool());
            break;
        }
        case Endless::TricklingAnswer: {
            server.injectFault(PracticeFault::trickle(5), 1, QStringLiteral("/jwt/valid_user"));
            auto answer = startTask(UserApi::userInfo());
            trickleFor(119);
            QVERIFY(!answer->done);
            trickleFor(2);
            QVERIFY(answer->wait());
            QCOMPARE(answer->failure.value_or(QString()), QStringLiteral("answer not complete within 120 s"));
            break;
        }
        case Endless::Download: {
            const qint64 bound = std::exchange(InstallerDownload::maxBytes, 8 * 1024 * 1024);
            const QUrl url = server.addDownload(QStringLiteral("endless.exe"), PracticeDownload::endless());
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("endless.exe"));
            InstallerDownload client;
            qint64 largest = 0;
            auto result = startTask(client.download(
                url.toString(), path, nullptr, [&largest](qint64 received, qint64) { largest = received; }));
            const bool ended = result->wait();
            InstallerDownload::maxBytes = bound;
            QVERIFY(ended);
            QCOMPARE(result->failure.value_or(QString()), line);
            QVERIFY2(largest <= 8 * 1024 * 1024, qPrintable(QString::number(largest)));
            QVERIFY(largest > 7 * 1024 * 1024);
            QVERIFY2(!QFileInfo::exists(path), "the partial file is left on disk");
            return;
        }
        }
        QVERIFY2(log.contains(line), qPrintable(log.lines().join(QLatin1Char('\n')).left(3000)));
    }

    // The token never follows a redirect to another origin; a redirect within the API origin still works.
    void redirectsStayWithinTheOrigin_data()
    {
        QTest::addColumn<int>("to");
        QTest::newRow("to another host and port") << int(RedirectTo::OtherHost);
        QTest::newRow("to another port of the same host") << int(RedirectTo::OtherPort);
        QTest::newRow("to plain http on the same host") << int(RedirectTo::PlainHttp);
        QTest::newRow("within the origin") << int(RedirectTo::SameOrigin);
    }
    void redirectsStayWithinTheOrigin()
    {
        QFETCH(int, to);
        const bool sameOrigin = RedirectTo(to) == RedirectTo::SameOrigin;
        const QDir data(fixture->server().dataDir());
        RedirectingOrigin moved(data.filePath(QStringLiteral("server-cert.pem")),
                                data.filePath(QStringLiteral("server-key.pem")));
        QVERIFY(moved.start());
        // The simulator is the other origin: by its other name, on its own port, or on its plain-HTTP port.
        QUrl elsewhere = fixture->server().origin();
        if (RedirectTo(to) == RedirectTo::OtherHost)
            elsewhere.setHost(QStringLiteral("localhost"));
        else if (RedirectTo(to) == RedirectTo::PlainHttp)
            elsewhere =
                fixture->server().plainDownloadUrl(QStringLiteral("x.exe")).adjusted(QUrl::RemovePath);
        elsewhere.setPath(QStringLiteral("/jwt/valid_user"));
        moved.redirect("/jwt/valid_user", sameOrigin ? QByteArray("/landed") : elsewhere.toEncoded());
        InstallationSettings::current().apiOrigin = moved.origin().toString();
        HttpUtil::resetClient();
        fixture->server().clearRequests();

        auto answer = startTask(UserApi::userInfo());
        QVERIFY(answer->wait());
        // The other origin never saw a request, so never the token that the API origin got.
        QVERIFY(fixture->server().requests().isEmpty());
        QVERIFY(!moved.requests().isEmpty());
        QVERIFY(moved.requests().first().hasToken && !moved.requests().first().token.isEmpty());
        if (sameOrigin) {
            QVERIFY2(answer->value, qPrintable(answer->failure.value_or(QString())));
            QVERIFY(*answer->value == Json("/landed"));
            QCOMPARE(moved.requests().size(), 2);
            QCOMPARE(moved.requests().at(1).token, moved.requests().first().token);
        } else {
            QVERIFY(answer->failure);
            QCOMPARE(moved.requests().size(), 1);
        }
    }

private:
    std::unique_ptr<WindowFixture> fixture;
};

QUORVANE_TEST_MAIN(HostileInputTest)
#include "tst_hostile_input.moc"
