// The HTTP client and every endpoint, against the practice simulator over real TLS.
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"

#include "api/config_api.h"
#include "api/exam_api.h"
#include "api/user_api.h"
#include "api/version_api.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/config_util.h"
#include "common/http_util.h"
#include "framework/clock.h"
#include "services/config_service.h"

#include <QSettings>
#include <QTcpServer>

using namespace std::chrono_literals;

namespace {
// Kept out of the test class: moc cannot read some of these initialiser lists.
void addServerSettingsRows()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("expected"); // ossUrl, wsUrl, wsPort afterwards
    // Holds the log lines containing "fetch", complete and in the order written. serverSettings()
    // compares the whole list, so one extra or missing line fails the row.
    QTest::addColumn<QStringList>("lines");
    // The value wsUrl has after ConfigUtil::resetToStartValues(). Rows whose ws_url is not taken
    // expect it unchanged, just as they expect an untouched port to read "443" and an untouched
    // ossUrl to be empty.
    const QString startWs = QStringLiteral("wss://relay.invalid");
    QTest::newRow("all three") << QByteArray(R"({"oss_url":"o","ws_url":"wss://h","ws_port":"9"})")
                               << QStringList{"o", "wss://h", "9"}
                               << QStringList{"Successfully to fetch ossUrl from server: o",
                                              "Successfully to fetch ws_url from server: wss://h",
                                              "Successfully to fetch ws_port from server: 9"};
    // A missing oss_url is not an error: ossUrl stays empty, no line is written for it, and the
    // two members after it are still read.
    QTest::newRow("without oss_url") << QByteArray(R"({"ws_url":"wss://h","ws_port":"9"})")
                                     << QStringList{"", "wss://h", "9"}
                                     << QStringList{"Successfully to fetch ws_url from server: wss://h",
                                                    "Successfully to fetch ws_port from server: 9"};
    // The members are read in the order oss_url, ws_url, ws_port, and a wrong type ends the
    // reading. Here "o" is kept, the 5 is refused, and the valid "9" behind it is never applied,
    // so the port stays "443".
    QTest::newRow("ws_url a number") << QByteArray(R"({"oss_url":"o","ws_url":5,"ws_port":"9"})")
                                     << QStringList{"o", startWs, "443"}
                                     << QStringList{
                                            "Successfully to fetch ossUrl from server: o",
                                            "Failed to fetch ossUrl from server: \"ws_url\" is not a text"};
    // The number 9 is not converted to "9". The wsUrl read just before it keeps its new value, so
    // a failure part way does not roll back earlier members.
    QTest::newRow("ws_port a number")
        << QByteArray(R"({"ws_url":"wss://h","ws_port":9})") << QStringList{"", "wss://h", "443"}
        << QStringList{"Successfully to fetch ws_url from server: wss://h",
                       "Failed to fetch ossUrl from server: \"ws_port\" is not a text"};
    // With null as data nothing changes and neither a success nor a failure line is written.
    QTest::newRow("data null") << QByteArray("null") << QStringList{"", startWs, "443"} << QStringList{};
}
} // namespace

// Each test sends its calls through startTask() to a local TLS server and judges them by four
// things: the task's value or failure, the requests the server recorded, the toasts and routes the
// shell recorded, and the captured log lines. Delays and timeouts are driven by advancing
// Clock::instance(), so nobody waits for them in real time. A test that changes the origin or the
// certificate file must call HttpUtil::resetClient() before its next request.
class HttpTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no injected
    // fault, recorded request or route carries over. A failed check here keeps the test itself
    // from running.
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        shell = std::make_unique<RecordingShell>();
    }
    // Tears down in the reverse order of init(): the shell goes first, while the server fixture
    // still exists.
    void cleanup()
    {
        shell.reset();
        fixture.reset();
    }

    void envelope_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("data"); // expected "data", or empty when the call fails
        QTest::addColumn<QString>("failure"); // expected failure text
        QTest::addColumn<QString>("hint");    // expected toast hint, or empty
        // The keys stand as b, a on purpose. The value is compared as dumped text, so the row also
        // proves that member order survives.
        QTest::newRow("code 0 gives data") << QByteArray(R"({"code":0,"msg":"ok","data":{"b":1,"a":2}})")
                                           << QByteArray(R"({"b":1,"a":2})") << QString() << QString();
        // The expected data is the four bytes "null", which is not the same as an empty array:
        // envelope() takes an empty one to mean that the call must fail.
        QTest::newRow("code 0 without data gives null")
            << QByteArray(R"({"code":0,"msg":"ok"})") << QByteArray("null") << QString() << QString();
        QTest::newRow("other code fails with msg")
            << QByteArray(R"({"code":3,"msg":"班级不存在","data":null})") << QByteArray() << "班级不存在"
            << "班级不存在";
        // The code must be the number 0. The text "0" counts as a failure even though data is
        // present.
        QTest::newRow("code as text is another code")
            << QByteArray(R"({"code":"0","msg":"bad","data":1})") << QByteArray() << "bad"
            << "bad";
        // Without msg, the word "null" serves as both the failure text and the toast.
        QTest::newRow("missing msg still fails")
            << QByteArray(R"({"code":7,"data":1})") << QByteArray() << "null"
            << "null";
        // An answer that is no object fails with a fixed text and shows no toast, unlike a refusal
        // that carries a code.
        QTest::newRow("not an object")
            << QByteArray(R"([1,2])") << QByteArray() << "服务器响应格式错误" << QString();
    }
    void envelope()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, data);
        QFETCH(QString, failure);
        QFETCH(QString, hint);
        // verify() gets the parsed answer directly, so no request is involved and the task must be
        // done at once, without wait().
        auto result = startTask(HttpUtil::verify(Json::parse(answer.toStdString())));
        QVERIFY(result->done);
        if (data.isEmpty()) {
            // If the call wrongly succeeds, value_or() yields an empty text. That differs from the
            // non-empty failure text in each failing row, so the comparison still catches it.
            QCOMPARE(result->failure.value_or(QString()), failure);
        } else {
            QVERIFY(result->value);
            QCOMPARE(QByteArray::fromStdString(result->value->dump()), data);
        }
        QCOMPARE(shell->lastToast(), hint);
    }

    void expiredLoginSignsOutThenPushesLoginOnce()
    {
        fixture->signIn();
        QVERIFY(!storedLoginText().isEmpty());
        // Gives the route list a known first entry, so that the login page can be counted against
        // it below.
        shell->openScreen(QStringLiteral("HomeScreen"));
        // Code 10 in the envelope is what reports an expired login. The fault is set for two
        // answers, one for each of the calls started below.
        fixture->server().injectFault(PracticeFault::envelopeCode(10), 2);
        LogCapture log;
        auto first = startTask(ExamApi::pullExam());
        auto second = startTask(UserApi::userInfo());
        // Both answers have arrived once the record has been cleared twice.
        QTRY_COMPARE(log.lines().count(QStringLiteral("Login data cleared.")), 2);
        QVERIFY(storedLoginText().isEmpty());
        QCOMPARE(shell->lastToast(), QStringLiteral("登录已失效，需重新登录"));
        // The record is cleared and the toast shown at once, but the login page is not pushed yet;
        // that waits for the clock.
        QCOMPARE(shell->routeNames().size(), 1);
        // Pins the delay to exactly one second: at 999 ms the first call is still pending, and the
        // next millisecond lets both calls finish.
        Clock::instance().advance(999ms);
        QVERIFY(!first->done);
        Clock::instance().advance(1ms);
        QVERIFY(first->wait() && second->wait());
        QCOMPARE(first->failure.value_or(QString()), QStringLiteral("登录已失效，需重新登录"));
        // Two calls found the login expired, yet LoginPage appears once.
        QCOMPARE(shell->routeNames(), (QStringList{"HomeScreen", "LoginPage"}));
    }

    void transportErrorsDoNotSignOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        // An HTTP status of 401 is handled like a 500. Only the envelope's code signs the user
        // out, so the stored record must survive and no toast appears.
        QTest::newRow("401") << 401;
    }
    void transportErrorsDoNotSignOut()
    {
        QFETCH(int, status);
        fixture->signIn();
        fixture->server().injectFault(PracticeFault::httpStatus(status));
        LogCapture log;
        auto result = startTask(UserApi::userInfo());
        QVERIFY(result->wait());
        QVERIFY(result->failure);
        QVERIFY(log.contains(QStringLiteral("Error [%1] => MESSAGE: ").arg(status)));
        QVERIFY(!storedLoginText().isEmpty());
        QCOMPARE(shell->lastToast(), QString());
    }

    void refusedConnectionHasNoStatus()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port has to be read before close(), because a QTcpServer that is not listening
        // reports port 0. Once closed, nothing listens on that port and a connection to it is
        // refused.
        const quint16 closedPort = probe.serverPort();
        probe.close();
        InstallationSettings::current().apiOrigin = QStringLiteral("https://127.0.0.1:%1").arg(closedPort);
        HttpUtil::resetClient();
        LogCapture log;
        auto result = startTask(UserApi::userInfo());
        QVERIFY(result->wait());
        QVERIFY(result->failure);
        // No HTTP answer ever came, so the line says "null" where transportErrorsDoNotSignOut()
        // finds 500 or 401.
        QVERIFY(log.contains(QStringLiteral("Error [null] => MESSAGE: ")));
    }

    void silentServerTimesOutAtFortySeconds()
    {
        InstallationSettings::current().apiOrigin = fixture->server().startSilentOrigin().toString();
        HttpUtil::resetClient();
        auto result = startTask(UserApi::userInfo());
        // The request has gone out; the server then stays silent.
        QTRY_COMPARE(fixture->server().silentConnectionsHeard(), 1);
        // 39999 ms leaves the call pending and 1 ms more ends it, which puts the limit at exactly
        // 40 seconds. The clock may move only after the server has heard the connection, or the
        // time could pass before the request is under way.
        Clock::instance().advance(39999ms);
        QVERIFY(!result->done);
        Clock::instance().advance(1ms);
        QVERIFY(result->wait());
        QVERIFY(result->failure);
    }

    void untrustedCertificateIsRefused()
    {
        // Without the certificate file the client has no reason to accept the practice server's
        // certificate, so the TLS handshake must fail.
        InstallationSettings::current().caCertsFile.clear();
        HttpUtil::resetClient();
        auto result = startTask(UserApi::userInfo());
        QVERIFY(result->wait());
        QVERIFY(result->failure);
        // The refusal comes before any HTTP is sent: the server has recorded no request, so no
        // header has left the client either.
        QVERIFY(fixture->server().requests().isEmpty());
    }

    void requestShapesAndHeaders()
    {
        PracticeServer& server = fixture->server();
        // No record is stored: the token header goes out empty and the server reports an expired login.
        LogCapture log;
        auto pulled = startTask(ExamApi::pullExam());
        // An empty parameter object must give a path without any query; hasQuery is checked for
        // this request further down.
        auto empty = startTask(HttpUtil::get(QStringLiteral("/jwt/valid_user"), Json::object()));
        auto captcha = startTask(UserApi::captcha());
        QVERIFY(captcha->wait());
        QTRY_COMPARE(server.requests().size(), 3);
        // Two of the three calls are turned away as expired, while captcha succeeds without a
        // login. Both must have reached this point before the clock moves, since their one-second
        // delay starts here.
        QTRY_COMPARE(log.lines().count(QStringLiteral("Login data cleared.")), 2);
        Clock::instance().advance(1s);
        QVERIFY(pulled->wait() && empty->wait());

        const RecordedRequest pull = server.requests(QStringLiteral("/teacher/exam/pull")).value(0);
        QVERIFY(!pull.hasQuery);
        // Presence is checked apart from the value, because the header is expected to be there and
        // empty.
        QVERIFY(pull.hasHeader("X-Token"));
        QCOMPARE(pull.header("X-Token"), QByteArray());
        QVERIFY(!server.requests(QStringLiteral("/jwt/valid_user")).value(0).hasQuery);
        const RecordedRequest post = server.requests(QStringLiteral("/base/captcha")).value(0);
        QCOMPARE(post.method, QStringLiteral("POST"));
        // A POST without parameters sends no body at all, not "{}", but still declares the JSON
        // content type.
        QVERIFY(post.body.isEmpty());
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
    }

    void loginLineMasksPasswordAndNoLineHoldsTheToken()
    {
        PracticeServer& server = fixture->server();
        auto captcha = startTask(UserApi::captcha());
        QVERIFY(captcha->wait());
        // The captcha has to be fetched first: the server's answer to it is looked up by this id,
        // and login needs both.
        const QString captchaId = QString::fromStdString((*captcha->value)["captchaId"].get<std::string>());
        Json params = Json::object();
        params["password"] = toStd(server.password());
        params["captcha"] = toStd(server.captchaAnswer(captchaId));
        params["captchaId"] = toStd(captchaId);

        // Capturing starts before the login, so the lines of the login, the save and the later
        // userInfo() call are all searched.
        LogCapture log;
        auto login = startTask(UserApi::login(params));
        QVERIFY(login->wait());
        QVERIFY2(login->value, qPrintable(login->failure.value_or(QString())));
        const QString newToken = QString::fromStdString((*login->value)["token"].get<std::string>());
        // Stores the new token so that the next request carries it. The lambda holds its own copy
        // of the text.
        auto saved =
            startTask(LoginData::easySave([newToken](LoginData& record) { record.token = newToken; }));
        QVERIFY(saved->wait());
        auto checked = startTask(UserApi::userInfo());
        QVERIFY(checked->wait());

        QVERIFY(
            log.contains(QStringLiteral("Request [POST] => PATH: /base/teacher/login, DATA: {password: ***, "
                                        "captcha: ")));
        const QString sentToken =
            QString::fromUtf8(server.requests(QStringLiteral("/jwt/valid_user")).last().header("X-Token"));
        // Every line contains the empty string, so a missing token would make the loop below fail
        // on its first line with a misleading message. This check fails first and names the real
        // cause.
        QVERIFY(!sentToken.isEmpty());
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(server.password()), qPrintable(line));
            QVERIFY2(!line.contains(sentToken) && !line.contains(newToken), qPrintable(line));
        }
    }

    void requiredFields_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("debugLine");
        QTest::newRow("login without captchaId") << "login" << QByteArray(R"({"password":"p","captcha":"c"})")
                                                 << "Missing required field: captchaId" << QString();
        // A member that is present but null counts as missing.
        QTest::newRow("login with null captcha")
            << "login" << QByteArray(R"({"password":"p","captcha":null,"captchaId":"i"})")
            << "Missing required field: captcha" << QString();
        // completeUnit() also logs its failure, with this exact prefix. The login rows leave
        // debugLine empty, which makes requiredFields() insist that no "Error in" line exists.
        QTest::newRow("complete unit with empty map")
            << "complete" << QByteArray("{}") << "Missing required field: unit_id"
            << "Error in topicCreate: Missing required field: unit_id";
    }
    void requiredFields()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, params);
        QFETCH(QString, failure);
        QFETCH(QString, debugLine);
        LogCapture log;
        const Json map = Json::parse(params.toStdString());
        // Any operation other than "login" runs completeUnit(), so a row for a third endpoint
        // needs a new branch here.
        auto result = startTask(operation == "login" ? UserApi::login(map) : ExamApi::completeUnit(map));
        QVERIFY(result->done);
        QCOMPARE(result->failure.value_or(QString()), failure);
        if (!debugLine.isEmpty())
            QVERIFY(log.lines().contains(debugLine));
        else
            QVERIFY(!log.contains(QStringLiteral("Error in")));
        // The fields are checked before anything is sent: the task is already done without waiting
        // and the server has heard nothing.
        QVERIFY(fixture->server().requests().isEmpty());
    }

    void queryConversion()
    {
        fixture->signIn();
        Json params = Json::object();
        params["student_id"] = 42;
        // The null unit_id and the absent exam_id both become empty values in the query.
        // examUnits() leaves unit_id out altogether, while examQuestions() sends it as "unit_id=".
        params["unit_id"] = nullptr;
        auto units = startTask(ExamApi::examUnits(params));
        auto questions = startTask(ExamApi::examQuestions(params));
        QVERIFY(units->wait() && questions->wait());
        PracticeServer& server = fixture->server();
        QCOMPARE(server.requests(QStringLiteral("/teacher/exam/units")).value(0).query,
                 QStringLiteral("student_id=42&exam_id="));
        QCOMPARE(server.requests(QStringLiteral("/teacher/exam/questions")).value(0).query,
                 QStringLiteral("student_id=42&exam_id=&unit_id="));
    }

    void handleNullOrEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << "null"
                              << "";
        // Only the exact lowercase "null" becomes empty; other spellings pass through unchanged.
        QTest::newRow("Null") << "Null"
                              << "Null";
        QTest::newRow("NULL") << "NULL"
                              << "NULL";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("digits") << "42"
                                << "42";
    }
    void handleNullOrEmpty()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ExamApi::handleNullOrEmpty(text), expected);
    }

    void failureLinesOfEndpoints()
    {
        fixture->signIn();
        fixture->server().injectFault(PracticeFault::envelopeCode(3, QStringLiteral("没有考试")), 1,
                                      QStringLiteral("/teacher/exam/pull"));
        LogCapture log;
        auto result = startTask(ExamApi::pullExam());
        QVERIFY(result->wait());
        QCOMPARE(result->failure.value_or(QString()), QStringLiteral("没有考试"));
        QVERIFY(log.lines().contains(QStringLiteral("Error in createExam: 没有考试")));
    }

    void versionDataMustBeAnObject()
    {
        // The envelope itself is valid, with code 0, but its data is the list [1,2]. The failure
        // therefore comes from the demand for an object, not from the envelope's code.
        fixture->server().injectFault(PracticeFault::json({{"code", 0}, {"msg", ""}, {"data", {1, 2}}}), 1,
                                      QStringLiteral("/admin/config/version"));
        auto list = startTask(VersionApi::checkVersion());
        QVERIFY(list->wait());
        QVERIFY(list->failure);
        // The fault was set for one answer only, so this second call gets the server's normal one.
        auto object = startTask(VersionApi::checkVersion());
        QVERIFY(object->wait());
        QVERIFY(object->value && object->value->contains("app_version"));
        QCOMPARE(fixture->server().requests(QStringLiteral("/admin/config/version")).value(0).query,
                 QStringLiteral("app=teacher"));
    }

    void keyAnswerIsCachedForOneHour()
    {
        fixture->signIn();
        PracticeServer& server = fixture->server();
        const auto fetch = [] {
            auto result = startTask(ConfigApi::configEncr());
            return result->wait() && result->value && result->value->contains("server_key");
        };
        const auto requestCount = [&server] {
            return server.requests(QStringLiteral("/admin/config/config/encr")).size();
        };
        QVERIFY(fetch());
        QCOMPARE(requestCount(), 1);
        // The age limit is inclusive: at exactly 3600 s the stored answer still serves and the
        // count stays at 1. One millisecond later a second request goes out.
        Clock::instance().advance(3600s);
        QVERIFY(fetch()); // exactly one hour old: still used
        QCOMPARE(requestCount(), 1);
        Clock::instance().advance(1ms);
        QVERIFY(fetch());
        QCOMPARE(requestCount(), 2);
    }

    void serverSettings_data() { addServerSettingsRows(); }
    void serverSettings()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, lines);
        // These values are static and would otherwise carry over from the previous row, while the
        // expected lists assume the start values.
        ConfigUtil::resetToStartValues();
        Json body = Json::object();
        body["code"] = 0;
        body["msg"] = "";
        body["data"] = Json::parse(data.toStdString());
        fixture->server().injectFault(PracticeFault::json(body), 1,
                                      QStringLiteral("/admin/config/config/proto"));
        LogCapture log;
        auto result = startTask(ConfigService::initialize());
        QVERIFY(result->wait());
        // initialize() succeeds even in the rows with a wrong member type. Such a failure shows
        // only in the log and in the values left unchanged.
        QVERIFY(!result->failure);
        QCOMPARE((QStringList{ConfigUtil::ossUrl, ConfigUtil::wsUrl, ConfigUtil::wsPort}), expected);
        // Both the "Successfully to fetch" and the "Failed to fetch" lines contain this word;
        // other captured lines, such as those about requests, are left out.
        QStringList configLines;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("fetch")))
                configLines.append(line);
        QCOMPARE(configLines, lines);
    }

private:
    // Declared before the shell, so that the shell is also destroyed first if cleanup() has not
    // run.
    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<RecordingShell> shell;
};

QUORVANE_TEST_MAIN(HttpTest)
#include "tst_http.moc"
