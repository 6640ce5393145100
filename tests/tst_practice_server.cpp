// The practice simulator itself, over real TLS on loopback: the client's network tests rest on it.

#include "practice_crypto.h"
#include "practice_server.h"
#include "support/test_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <openssl/evp.h>

namespace {
using Json = PracticeJson;

struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

QSslConfiguration trusting(const PracticeServer& server)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(server.caCertificatePath()));
    return ssl;
}

Answer send(QNetworkAccessManager& network, const PracticeServer& server, const QByteArray& method,
            const QUrl& url, const QByteArray& token = {}, const QByteArray& body = {}, int timeoutMs = 10000)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(trusting(server));
    request.setRawHeader("X-Token", token);
    request.setTransferTimeout(timeoutMs);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray received = reply->isOpen() ? reply->readAll() : QByteArray();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(), received};
}

QString decrypt(const QString& base64, const QByteArray& key)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    if (bytes.size() < 32 || key.size() != 32)
        return {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QByteArray plain(bytes.size(), '\0');
    int written = 0;
    int last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const bool done = EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                                         reinterpret_cast<const unsigned char*>(key.constData()), in) == 1 &&
                      EVP_DecryptUpdate(context, out, &written, in + 16, int(bytes.size() - 16)) == 1 &&
                      EVP_DecryptFinal_ex(context, out + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    return done ? QString::fromUtf8(plain.left(written + last)) : QString();
}

QByteArray keyOf(const PracticeServer& server)
{
    return PracticeCrypto::combineKey(server.clientKeyHalf(), server.serverKeyHalf());
}

using PracticeWire::text;

QUrl relayUrl(const PracticeServer& server, const QString& type, const QString& code, const QString& classId)
{
    QUrl url(QStringLiteral("wss://127.0.0.1:%1/ws/dialogue").arg(server.relayPort()));
    url.setQuery("type=" + type.toLatin1() + "&code=" + QUrl::toPercentEncoding(code) +
                     "&class_id=" + QUrl::toPercentEncoding(classId),
                 QUrl::StrictMode);
    return url;
}
} // namespace

class TestPracticeServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PracticeServer> server;
    QNetworkAccessManager network;

    Answer post(const QString& path, const QByteArray& body = {}, const QByteArray& token = {})
    {
        return send(network, *server, "POST", QUrl(server->origin().toString() + path), token, body);
    }
    Answer get(const QString& path, const QByteArray& token = {})
    {
        return send(network, *server, "GET", QUrl(server->origin().toString() + path), token);
    }
    Json captcha() { return post(QStringLiteral("/base/captcha")).json()["data"]; }
    Json login(const QString& password, const Json& captchaData, const QString& answer)
    {
        Json body;
        body["password"] = password.toStdString();
        body["captcha"] = answer.toStdString();
        body["captchaId"] = captchaData["captchaId"];
        return post(QStringLiteral("/base/teacher/login"), QByteArray::fromStdString(body.dump())).json();
    }

private Q_SLOTS:
    void init()
    {
        PracticeServerOptions options;
        options.password = QStringLiteral("class-pass");
        server = std::make_unique<PracticeServer>(options);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        network.clearConnectionCache();
    }

    void cleanup() { server.reset(); }

    void captchaThenLogin()
    {
        const Json first = captcha();
        const QString firstId = text(first["captchaId"]);
        const QString picture = text(first["picPath"]);
        QVERIFY(picture.startsWith(QStringLiteral("data:image/png;base64,")));
        QImage image;
        QVERIFY(image.loadFromData(QByteArray::fromBase64(picture.section(u',', 1).toLatin1()), "PNG"));
        QVERIFY(!image.isNull());
        const QString firstAnswer = server->captchaAnswer(firstId);
        QCOMPARE(firstAnswer.size(), 4);

        // A wrong password is refused with a Chinese message, and it used up the captcha.
        const Json refused = login(QStringLiteral("wrong"), first, firstAnswer);
        QVERIFY(refused["code"].get<int>() != 0);
        QVERIFY(text(refused["msg"]).contains(QStringLiteral("密码")));
        QVERIFY(server->captchaAnswer(firstId).isEmpty());
        QVERIFY(login(server->password(), first, firstAnswer)["code"].get<int>() != 0);

        const Json second = captcha();
        QVERIFY(text(second["captchaId"]) != firstId);
        QVERIFY(login(server->password(), second, QStringLiteral("x"))["code"].get<int>() != 0);

        const Json third = captcha();
        const Json accepted =
            login(server->password(), third, server->captchaAnswer(text(third["captchaId"])));
        QCOMPARE(accepted["code"].get<int>(), 0);
        QVERIFY(QString::fromStdString(accepted.dump()).startsWith(QStringLiteral(R"({"code":0,"msg":)")));
        const Json& user = accepted["data"]["user"];
        QCOMPARE(text(user["userName"]), server->teacherName());
        QCOMPARE(text(user["examCode"]), server->loginCode());
        QCOMPARE(text(user["email"]), QString::number(server->classId()));
        const QByteArray token = text(accepted["data"]["token"]).toLatin1();
        QVERIFY(!token.isEmpty());

        // The token opens the calls that need one; without it the service says the login expired.
        QCOMPARE(get(QStringLiteral("/teacher/exam/pull"), token).json()["code"].get<int>(), 0);
        QCOMPARE(get(QStringLiteral("/teacher/exam/pull")).json()["code"].get<int>(), 10);
        const RecordedRequest last = server->requests(QStringLiteral("/teacher/exam/pull")).first();
        QCOMPARE(last.header("x-token"), token);
        QVERIFY(!last.hasQuery);
    }

    void questionsDecryptAndCountsMove()
    {
        const QByteArray token = server->issueToken().toLatin1();
        const PracticeStudent student = server->students().first();
        const PracticeUnit unit = student.units.first();
        const Answer answer =
            get(QStringLiteral("/teacher/exam/questions?student_id=%1&exam_id=%2&unit_id=%3")
                    .arg(student.id)
                    .arg(server->examId())
                    .arg(unit.id),
                token);
        const Json questions = answer.json()["data"]["questions"];
        QCOMPARE(qsizetype(questions.size()), unit.questions.size());
        for (qsizetype i = 0; i < unit.questions.size(); ++i) {
            const Json& question = questions[size_t(i)];
            QCOMPARE(decrypt(text(question["topic_title_encr"]), keyOf(*server)), unit.questions[i].title);
            QCOMPARE(decrypt(text(question["topic_answer_encr"]), keyOf(*server)), unit.questions[i].answer);
        }
        QCOMPARE(text(answer.json()["data"]["student"]["name"]), student.name);

        const QByteArray body = "{\"unit_id\":" + QByteArray::number(unit.id) + "}";
        QCOMPARE(post(QStringLiteral("/teacher/unit/complete"), body, token).json()["code"].get<int>(), 0);
        QCOMPARE(server->students().first().practicedCount, student.practicedCount + 1);
        QCOMPARE(server->students().first().notPracticedCount, student.notPracticedCount - 1);
    }

    // One route per path: an unknown path is 404, a known one with the wrong method 405.
    void routeTableRefusesUnknownPathsAndMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/teacher/exam") << 404;
        QTest::newRow("GET of a POST route") << QByteArray("GET") << QStringLiteral("/base/captcha") << 405;
        QTest::newRow("POST of a GET route")
            << QByteArray("POST") << QStringLiteral("/jwt/valid_user") << 405;
    }

    void routeTableRefusesUnknownPathsAndMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        const Answer answer = send(network, *server, method, QUrl(server->origin().toString() + path));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.json()["code"].get<int>(), status);
        QCOMPARE(server->requests(path).size(), 1);
    }

    void faultsReplaceTheNextAnswers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("code 10") << 0 << 200
                                 << QByteArray(R"({"code":10,"msg":"登录已过期，请重新登录","data":null})");
        QTest::newRow("code 3") << 1 << 200 << QByteArray(R"({"code":3,"msg":"班级已停用","data":null})");
        QTest::newRow("500") << 2 << 500 << QByteArray();
        QTest::newRow("401") << 3 << 401 << QByteArray();
        QTest::newRow("not json") << 4 << 200 << QByteArray("<html>oops</html>");
        QTest::newRow("wrong shape") << 5 << 200 << QByteArray(R"({"code":"0","data":[1,2]})");
        QTest::newRow("delay") << 6 << 200 << QByteArray();
    }

    void faultsReplaceTheNextAnswers()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const PracticeFault faults[] = {
            PracticeFault::envelopeCode(10),
            PracticeFault::envelopeCode(3, QStringLiteral("班级已停用")),
            PracticeFault::httpStatus(500),
            PracticeFault::httpStatus(401),
            PracticeFault::rawBody("<html>oops</html>"),
            PracticeFault::json(Json::parse(R"({"code":"0","data":[1,2]})")),
            PracticeFault::delay(150),
        };
        const QString path = QStringLiteral("/admin/config/config/proto");
        server->injectFault(faults[kind], 2, path);

        // Other paths are untouched; the named one misbehaves exactly twice.
        QCOMPARE(get(QStringLiteral("/admin/config/version?app=teacher")).json()["code"].get<int>(), 0);
        for (int i = 0; i < 2; ++i) {
            QElapsedTimer elapsed;
            elapsed.start();
            const Answer answer = get(path);
            QCOMPARE(answer.status, status);
            if (!body.isEmpty())
                QCOMPARE(answer.body, body);
            if (faults[kind].kind == PracticeFault::Kind::Delay) {
                QVERIFY(elapsed.elapsed() >= 150);
                QCOMPARE(answer.json()["code"].get<int>(), 0);
            }
        }
        const Json normal = get(path).json();
        QCOMPARE(normal["code"].get<int>(), 0);
        QCOMPARE(text(normal["data"]["ws_port"]), QString::number(server->relayPort()));
        QCOMPARE(server->requests(path).size(), 3);
    }

    void silentAnswersAndSilentOriginTimeOut()
    {
        server->injectFault(PracticeFault::silent());
        const Answer silent =
            send(network, *server, "GET", QUrl(server->origin().toString() + "/jwt/valid_user"), {}, {}, 300);
        QCOMPARE(silent.error, QNetworkReply::OperationCanceledError);

        const QUrl silentOrigin = server->startSilentOrigin();
        QVERIFY(silentOrigin.isValid());
        const Answer never =
            send(network, *server, "GET", QUrl(silentOrigin.toString() + "/jwt/valid_user"), {}, {}, 300);
        QCOMPARE(never.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(never.status, 0);
    }

    void relayPairsTeacherAndExaminee()
    {
        // A code with "&" and "#" must reach the relay whole.
        server->setLoginCode(QStringLiteral("A&b#9"));
        QWebSocket teacher;
        teacher.setSslConfiguration(trusting(*server));
        QSignalSpy teacherFrames(&teacher, &QWebSocket::textMessageReceived);
        teacher.open(relayUrl(*server, QStringLiteral("teacher"), server->loginCode(),
                              QString::number(server->classId())));
        QTRY_COMPARE(teacherFrames.size(), 1);
        QCOMPARE(teacherFrames.at(0).at(0).toString(), QStringLiteral(R"({"type":"status","status":2})"));
        QCOMPARE(server->connectedTeachers().size(), 1);
        QCOMPARE(server->connectedTeachers().first().code, server->loginCode());

        PracticeExaminee& examinee = server->examinee();
        examinee.setChoice(0, 0);
        examinee.start();
        QTRY_COMPARE(teacherFrames.size(), 3);
        QCOMPARE(teacherFrames.at(1).at(0).toString(), QStringLiteral(R"({"type":"status","status":6})"));
        QCOMPARE(teacherFrames.at(2).at(0).toString(),
                 QStringLiteral(R"({"type":"confirm","student":"%1"})").arg(examinee.name()));

        // The teacher's frames reach the examinee as sent; its choice comes back.
        const QString selectStart = QStringLiteral(
            R"({"type":"select_start","code":"A&b#9","user_type":"teacher","status":3,"units":[{"id":7,"name":"一"},{"id":8,"name":"二"}]})");
        teacher.sendTextMessage(selectStart);
        QTRY_COMPARE(teacherFrames.size(), 4);
        QCOMPARE(teacherFrames.at(3).at(0).toString(),
                 QStringLiteral(R"({"type":"select_done","message":"7"})"));
        QCOMPARE(examinee.framesOfType(QStringLiteral("select_start")), QStringList{selectStart});

        // The server drops the teacher: the examinee hears 4.
        server->dropTeachers();
        QTRY_COMPARE(examinee.lastStatusCode(), 4);
        QTRY_VERIFY(server->connectedTeachers().isEmpty());

        // An unknown code is refused with a message about signing in, then closed.
        QWebSocket stranger;
        stranger.setSslConfiguration(trusting(*server));
        QSignalSpy strangerFrames(&stranger, &QWebSocket::textMessageReceived);
        QSignalSpy strangerClosed(&stranger, &QWebSocket::disconnected);
        stranger.open(relayUrl(*server, QStringLiteral("teacher"), QStringLiteral("A"),
                               QString::number(server->classId())));
        QTRY_COMPARE(strangerClosed.size(), 1);
        QCOMPARE(strangerFrames.size(), 1);
        const Json refusal = Json::parse(strangerFrames.at(0).at(0).toString().toStdString());
        QCOMPARE(text(refusal["type"]), QStringLiteral("error"));
        QVERIFY(text(refusal["message"]).contains(QStringLiteral("登录")));
    }
};

QUORVANE_TEST_MAIN(TestPracticeServer)
#include "tst_practice_server.moc"
