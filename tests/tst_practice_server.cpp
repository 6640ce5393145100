// The practice simulator itself, over real TLS on loopback: the client's network tests rest on it.

#include "framework/clock.h"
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
#include <QTemporaryFile>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <memory>
#include <openssl/evp.h>

namespace {
using Json = PracticeJson;

// A copy of what the reply held, because send() deletes the reply when it returns. A status of 0
// means that no response head arrived.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Parsing with exceptions turned off: a body that is not JSON gives a discarded value instead
    // of throwing.
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
    // Header names are compared without regard to case, as HTTP defines them, so "Content-Length"
    // and "content-length" both match.
    bool hasHeader(const QByteArray& name) const
    {
        return std::any_of(headers.begin(), headers.end(), [&](const auto& pair) {
            return pair.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
};

// Adds the simulator's CA to a copy of the default configuration. Certificate checking stays on,
// and connections that do not use the copy are unaffected.
QSslConfiguration trusting(const PracticeServer& server)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(server.caCertificatePath()));
    return ssl;
}

// Turns the asynchronous request into a blocking call: a local event loop runs until the reply
// finishes, whether by an answer, an error or the transfer time-out. Errors are reported in the
// returned Answer, so the caller has to check status or error itself.
Answer send(QNetworkAccessManager& network, const PracticeServer& server, const QByteArray& method,
            const QUrl& url, const QByteArray& token = {}, const QByteArray& body = {}, int timeoutMs = 10000)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(trusting(server));
    // The header is sent even with an empty token, which the service treats like no token: such a
    // call is answered with code 10 where a sign-in is needed.
    request.setRawHeader("X-Token", token);
    request.setTransferTimeout(timeoutMs);
    // Redirects are answers of their own here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A reply that was cancelled by the time-out can already be closed, and reading a closed
    // device gives nothing but a warning.
    const QByteArray received = reply->isOpen() ? reply->readAll() : QByteArray();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(), received,
            reply->rawHeaderPairs()};
}

// The text is Base64 over a 16-byte initialisation vector followed by the AES-256-CBC blocks.
// Padding adds at least one block even to an empty text, so 32 bytes is the shortest possible
// input; the key must be 32 bytes as well. An empty result means a failed decryption or an empty
// text.
QString decrypt(const QString& base64, const QByteArray& key)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    if (bytes.size() < 32 || key.size() != 32)
        return {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // OpenSSL may write up to one block more than it is given. The buffer is as long as vector and
    // ciphertext together, which is 16 bytes more than the ciphertext alone.
    QByteArray plain(bytes.size(), '\0');
    int written = 0;
    int last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The && chain stops at the first failing step. The first 16 bytes go in as the vector and
    // decryption starts behind them. The final step checks the padding, so a damaged last block or
    // a wrong key normally shows up there.
    const bool done = EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                                         reinterpret_cast<const unsigned char*>(key.constData()), in) == 1 &&
                      EVP_DecryptUpdate(context, out, &written, in + 16, int(bytes.size() - 16)) == 1 &&
                      EVP_DecryptFinal_ex(context, out + written, &last) == 1;
    // Freed before the result is looked at, so the failure path releases it too.
    EVP_CIPHER_CTX_free(context);
    return done ? QString::fromUtf8(plain.left(written + last)) : QString();
}

// Derives the key afresh from the simulator's current halves, as the expected value beside the key
// a client builds from the half it was served.
QByteArray keyOf(const PracticeServer& server)
{
    return PracticeCrypto::combineKey(server.clientKeyHalf(), server.serverKeyHalf());
}

using PracticeWire::text;

QUrl relayUrl(const PracticeServer& server, const QString& type, const QString& code, const QString& classId)
{
    // Code and class are percent-encoded before they are joined: "A&b#9" becomes "A%26b%239". Left
    // raw, the "&" would end the code after "A" and start another parameter. Strict mode takes the
    // query as already encoded.
    QUrl url(QStringLiteral("wss://127.0.0.1:%1/ws/dialogue").arg(server.relayPort()));
    url.setQuery("type=" + type.toLatin1() + "&code=" + QUrl::toPercentEncoding(code) +
                     "&class_id=" + QUrl::toPercentEncoding(classId),
                 QUrl::StrictMode);
    return url;
}
} // namespace

// Each test gets its own simulator from init(), with the password "class-pass", while the network
// manager is shared by them. The helpers hide the transport: post() and get() for the HTTPS calls,
// pairedTeacher() for the relay.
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
    // The path is appended to the origin as text, so it may carry a query, as in
    // "/admin/config/version?app=teacher".
    Answer get(const QString& path, const QByteArray& token = {})
    {
        return send(network, *server, "GET", QUrl(server->origin().toString() + path), token);
    }
    QString questionsPath(int studentId, int unitId) const
    {
        return QStringLiteral("/teacher/exam/questions?student_id=%1&exam_id=%2&unit_id=%3")
            .arg(studentId)
            .arg(server->examId())
            .arg(unitId);
    }
    // Returns the answer's "data" part: the captcha's id and its picture. The digits are not part
    // of it; tests ask the simulator for them by id.
    Json captcha() { return post(QStringLiteral("/base/captcha")).json()["data"]; }
    // Takes the whole captcha but sends back just its id. Password and digits are separate
    // arguments, so a test can make either one wrong on its own. The full envelope is returned,
    // with code 0 for success.
    Json login(const QString& password, const Json& captchaData, const QString& answer)
    {
        Json body;
        body["password"] = password.toStdString();
        body["captcha"] = answer.toStdString();
        body["captchaId"] = captchaData["captchaId"];
        return post(QStringLiteral("/base/teacher/login"), QByteArray::fromStdString(body.dump())).json();
    }

    // The spy is tied to the socket's address, so it must be declared after the socket and is
    // destroyed before it. Listening from construction on, it also catches the frame the relay
    // sends right after connecting.
    struct Teacher
    {
        QWebSocket socket;
        QSignalSpy frames{&socket, &QWebSocket::textMessageReceived};
    };
    // A teacher on the relay first, then the examinee, which hears "paired" (6) as its first status. Null
    // when they do not pair.
    std::unique_ptr<Teacher> pairedTeacher()
    {
        auto teacher = std::make_unique<Teacher>();
        teacher->socket.setSslConfiguration(trusting(*server));
        teacher->socket.open(relayUrl(*server, QStringLiteral("teacher"), server->loginCode(),
                                      QString::number(server->classId())));
        // The first frame shows that the relay has registered the teacher. Starting the examinee
        // earlier would leave the order of the two open, and with it the statuses each of them
        // hears.
        if (!QTest::qWaitFor([&teacher] { return !teacher->frames.isEmpty(); }, 5000))
            return nullptr;
        server->examinee().start();
        if (!QTest::qWaitFor([this] { return server->examinee().isPaired(); }, 5000))
            return nullptr;
        return teacher;
    }

private Q_SLOTS:
    void init()
    {
        PracticeServerOptions options;
        options.password = QStringLiteral("class-pass");
        server = std::make_unique<PracticeServer>(options);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        // The manager outlives the simulators, so connections it cached to the previous one have
        // to go before the next test sends anything.
        network.clearConnectionCache();
    }

    void cleanup()
    {
        server.reset();
        // The clock is shared by the whole process. Left virtual, it would stand still for the
        // tests that come after.
        Clock::instance().setVirtual(false);
    }

    void captchaThenLogin()
    {
        const Json first = captcha();
        const QString firstId = text(first["captchaId"]);
        const QString picture = text(first["picPath"]);
        QVERIFY(picture.startsWith(QStringLiteral("data:image/png;base64,")));
        QImage image;
        // The picture is a data URL; the part behind the first comma is the Base64 text of the
        // PNG.
        QVERIFY(image.loadFromData(QByteArray::fromBase64(picture.section(u',', 1).toLatin1()), "PNG"));
        QVERIFY(!image.isNull());
        // Looking up the answer does not use up the captcha: the login below still consumes it,
        // and after that the lookup returns an empty text.
        const QString firstAnswer = server->captchaAnswer(firstId);
        QCOMPARE(firstAnswer.size(), 4);

        // A wrong password is refused with a Chinese message, and it used up the captcha.
        const Json refused = login(QStringLiteral("wrong"), first, firstAnswer);
        QVERIFY(refused["code"].get<int>() != 0);
        QVERIFY(text(refused["msg"]).contains(QStringLiteral("密码")));
        QVERIFY(server->captchaAnswer(firstId).isEmpty());
        // Password and digits are both right here, so the refusal can come only from the used
        // captcha.
        QVERIFY(login(server->password(), first, firstAnswer)["code"].get<int>() != 0);

        const Json second = captcha();
        QVERIFY(text(second["captchaId"]) != firstId);
        // The opposite case: a fresh captcha and the right password, but wrong digits.
        QVERIFY(login(server->password(), second, QStringLiteral("x"))["code"].get<int>() != 0);

        const Json third = captcha();
        const Json accepted =
            login(server->password(), third, server->captchaAnswer(text(third["captchaId"])));
        QCOMPARE(accepted["code"].get<int>(), 0);
        // Checks the raw text and not just the parsed values: the envelope begins with the code,
        // followed by the message.
        QVERIFY(QString::fromStdString(accepted.dump()).startsWith(QStringLiteral(R"({"code":0,"msg":)")));
        const Json& user = accepted["data"]["user"];
        // Two fields carry something other than their names suggest: "examCode" holds the login
        // code for the relay, and "email" the class id as decimal text.
        QCOMPARE(text(user["userName"]), server->teacherName());
        QCOMPARE(text(user["examCode"]), server->loginCode());
        QCOMPARE(text(user["email"]), QString::number(server->classId()));
        const QByteArray token = text(accepted["data"]["token"]).toLatin1();
        QVERIFY(!token.isEmpty());

        // The token opens the calls that need one; without it the service says the login expired.
        QCOMPARE(get(QStringLiteral("/teacher/exam/pull"), token).json()["code"].get<int>(), 0);
        QCOMPARE(get(QStringLiteral("/teacher/exam/pull")).json()["code"].get<int>(), 10);
        // Requests are recorded in the order they came, so first() is the call that had the token,
        // not the one without it.
        const RecordedRequest last = server->requests(QStringLiteral("/teacher/exam/pull")).first();
        QCOMPARE(last.header("x-token"), token);
        QVERIFY(!last.hasQuery);
    }

    // A scripted sign-in types digits it was told: every captcha shows them, and each is still used once.
    void fixedCaptchaDigits()
    {
        // Replaces the simulator from init() with one that has fixed digits; the helpers follow,
        // as they go through the same pointer.
        PracticeServerOptions options;
        options.password = QStringLiteral("class-pass");
        options.captchaDigits = QStringLiteral("0815");
        server = std::make_unique<PracticeServer>(options);
        QVERIFY2(server->start(), qPrintable(server->errorString()));

        const Json first = captcha();
        const Json second = captcha();
        QVERIFY(text(first["captchaId"]) != text(second["captchaId"]));
        QCOMPARE(server->captchaAnswer(text(first["captchaId"])), QStringLiteral("0815"));
        QCOMPARE(server->captchaAnswer(text(second["captchaId"])), QStringLiteral("0815"));
        // The wrong digits use up the first captcha, so the right ones are refused on the next
        // line. The second captcha shows the same digits but has its own id and is still good,
        // which the last login proves.
        QVERIFY(login(server->password(), first, QStringLiteral("0816"))["code"].get<int>() != 0);
        QVERIFY(login(server->password(), first, QStringLiteral("0815"))["code"].get<int>() != 0);
        QCOMPARE(login(server->password(), second, QStringLiteral("0815"))["code"].get<int>(), 0);
    }

    void questionsDecryptAndCountsMove()
    {
        const QByteArray token = server->issueToken().toLatin1();
        // Copies taken before anything is completed; the counts are later compared with these as
        // their starting point.
        const PracticeStudent student = server->students().first();
        const PracticeUnit unit = student.units.first();
        // The client builds its key from its own half and the half this endpoint serves.
        const QString servedHalf =
            text(get(QStringLiteral("/admin/config/config/encr"), token).json()["data"]["server_key"]);
        QCOMPARE(servedHalf, server->serverKeyHalf());
        const QByteArray clientKey = PracticeCrypto::combineKey(server->clientKeyHalf(), servedHalf);
        // The client's way to the key, with the half taken from the endpoint, must lead to the
        // same 32 bytes as the simulator's own halves. The loop below then uses one key for the
        // titles and the other for the answers.
        QCOMPARE(clientKey, keyOf(*server));

        const Answer answer = get(questionsPath(student.id, unit.id), token);
        const Json questions = answer.json()["data"]["questions"];
        QCOMPARE(qsizetype(questions.size()), unit.questions.size());
        for (qsizetype i = 0; i < unit.questions.size(); ++i) {
            const Json& question = questions[size_t(i)];
            QCOMPARE(decrypt(text(question["topic_title_encr"]), keyOf(*server)), unit.questions[i].title);
            QCOMPARE(decrypt(text(question["topic_answer_encr"]), clientKey), unit.questions[i].answer);
        }
        QCOMPARE(text(answer.json()["data"]["student"]["name"]), student.name);
        QCOMPARE(server->unit(unit.id).questions.first().title, unit.questions.first().title);

        // The roster has a student with nothing left to practise.
        const Json before = get(QStringLiteral("/teacher/exam/pull"), token).json()["data"]["students"];
        QVERIFY(std::any_of(before.begin(), before.end(),
                            [](const Json& row) { return row["not_practiced_count"] == 0; }));

        const QByteArray body = "{\"unit_id\":" + QByteArray::number(unit.id) + "}";
        // Completing one unit moves one count across: practised goes up by 1 and not practised
        // goes down by 1, so their sum stays the same. The simulator's own data must show it
        // first, and the next pull after it.
        QCOMPARE(post(QStringLiteral("/teacher/unit/complete"), body, token).json()["code"].get<int>(), 0);
        QCOMPARE(server->students().first().practicedCount, student.practicedCount + 1);
        QCOMPARE(server->students().first().notPracticedCount, student.notPracticedCount - 1);
        QCOMPARE(server->completedUnitIds(), QList<int>{unit.id});
        // The next pull shows the new counts.
        const Json after = get(QStringLiteral("/teacher/exam/pull"), token).json()["data"]["students"][0];
        QCOMPARE(after["student_id"].get<int>(), student.id);
        QCOMPARE(after["practiced_count"].get<int>(), student.practicedCount + 1);
        QCOMPARE(after["not_practiced_count"].get<int>(), student.notPracticedCount - 1);
        // An unknown unit is refused and moves nothing.
        QCOMPARE(post(QStringLiteral("/teacher/unit/complete"), "{\"unit_id\":1}", token)
                     .json()["code"]
                     .get<int>(),
                 PracticeCode::refused);
        QCOMPARE(server->completedUnitIds().size(), 1);
    }

    void unitQuestionsCanBeReplaced()
    {
        const QByteArray token = server->issueToken().toLatin1();
        const PracticeStudent student = server->students().at(1);
        const int unitId = student.units.at(2).id;
        // The second question has an empty title: it must be served and decrypted like the others
        // and not be left out.
        const QList<PracticeQuestion> replaced = {{QStringLiteral("题目一"), QStringLiteral("答案一")},
                                                  {QString(), QStringLiteral("x")}};
        // The result tells whether the unit exists: true for this one, false for the unknown id 1.
        QVERIFY(server->setUnitQuestions(unitId, replaced));
        QVERIFY(!server->setUnitQuestions(1, replaced));
        const Json questions = get(questionsPath(student.id, unitId), token).json()["data"]["questions"];
        QCOMPARE(questions.size(), size_t(2));
        QCOMPARE(decrypt(text(questions[0]["topic_title_encr"]), keyOf(*server)), replaced[0].title);
        QCOMPARE(decrypt(text(questions[1]["topic_title_encr"]), keyOf(*server)), QString());
        QCOMPARE(decrypt(text(questions[1]["topic_answer_encr"]), keyOf(*server)), replaced[1].answer);

        // The normal data, changed by the test, comes back as the next answer.
        Json data = server->questionsData(student.id, unitId);
        QVERIFY(server->questionsData(student.id, 1).is_null());
        data.erase("student");
        server->injectFault(PracticeFault::data(data), 1, QStringLiteral("/teacher/exam/questions"));
        const Json changed = get(questionsPath(student.id, unitId), token).json();
        QCOMPARE(changed["code"].get<int>(), 0);
        QVERIFY(!changed["data"].contains("student"));
        QCOMPARE(changed["data"]["questions"].size(), size_t(2));
    }

    // The refusal the client signs out on: any code but 0 and 10, with this message.
    void loginCodeExpiredRefusal_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("units") << QStringLiteral("/teacher/exam/units");
        QTest::newRow("questions") << QStringLiteral("/teacher/exam/questions");
    }

    void loginCodeExpiredRefusal()
    {
        QFETCH(QString, path);
        const QByteArray token = server->issueToken().toLatin1();
        const PracticeStudent student = server->students().first();
        server->injectFault(PracticeFault::loginCodeExpired(), 1, path);
        // One query serves both endpoints, though the units call has no use for the unit id.
        const QString query = QStringLiteral("?student_id=%1&exam_id=%2&unit_id=%3")
                                  .arg(student.id)
                                  .arg(server->examId())
                                  .arg(student.units.first().id);
        // Both endpoints are called, but just the one named by the fault answers with the refusal.
        // In the "units" row the first body contains the message and the second does not; in the
        // "questions" row it is the other way round. This round also uses up the fault.
        QCOMPARE(get(QStringLiteral("/teacher/exam/units") + query, token).body.contains("登录码已过期"),
                 path.endsWith(QLatin1String("units")));
        QCOMPARE(get(QStringLiteral("/teacher/exam/questions") + query, token).body.contains("登录码已过期"),
                 path.endsWith(QLatin1String("questions")));
        // Injected again to compare the whole body byte for byte. The call after it succeeds,
        // because a count of 1 covers a single answer.
        server->injectFault(PracticeFault::loginCodeExpired(), 1, path);
        QCOMPARE(get(path + query, token).body, QByteArray(R"({"code":7,"msg":"登录码已过期","data":null})"));
        QCOMPARE(get(path + query, token).json()["code"].get<int>(), 0);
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
        // No token is sent, yet the answers are 404 and 405 and not the expired login: the route
        // is judged first.
        const Answer answer = send(network, *server, method, QUrl(server->origin().toString() + path));
        QCOMPARE(answer.status, status);
        // The envelope repeats the HTTP status as its code, and the refused request is recorded
        // like an accepted one.
        QCOMPARE(answer.json()["code"].get<int>(), status);
        QCOMPARE(server->requests(path).size(), 1);
    }

    void faultsReplaceTheNextAnswers_data()
    {
        // The index into the faults array of the test, so the rows and the array must keep the
        // same order. The columns hold plain numbers because the faults themselves are built in
        // the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        // An empty body means that the body is not compared: the 500 and 401 rows check the
        // status, and the delayed answer is judged by its time and its code.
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
        // The order matches the "kind" column. The first entry gives no message, so its row
        // expects the text that the simulator itself adds for code 10.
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
            // A delay changes the time and not the content: the normal answer comes after at least
            // 150 ms, measured in real time.
            if (faults[kind].kind == PracticeFault::Kind::Delay) {
                QVERIFY(elapsed.elapsed() >= 150);
                QCOMPARE(answer.json()["code"].get<int>(), 0);
            }
        }
        const Json normal = get(path).json();
        QCOMPARE(normal["code"].get<int>(), 0);
        QCOMPARE(text(normal["data"]["ws_port"]), QString::number(server->relayPort()));
        // Two faulty answers and one normal one: a request met by a fault is still recorded.
        QCOMPARE(server->requests(path).size(), 3);
    }

    void silentAnswersAndSilentOriginTimeOut()
    {
        // Without a count or a path the fault falls on the next request. That request gets no
        // answer, so the client's own limit of 300 ms ends it and the error is a cancelled
        // operation.
        server->injectFault(PracticeFault::silent());
        const Answer silent =
            send(network, *server, "GET", QUrl(server->origin().toString() + "/jwt/valid_user"), {}, {}, 300);
        QCOMPARE(silent.error, QNetworkReply::OperationCanceledError);

        // A separate address that does not answer at all. Not even a response head arrives, hence
        // the status 0.
        const QUrl silentOrigin = server->startSilentOrigin();
        QVERIFY(silentOrigin.isValid());
        const Answer never =
            send(network, *server, "GET", QUrl(silentOrigin.toString() + "/jwt/valid_user"), {}, {}, 300);
        QCOMPARE(never.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(never.status, 0);
    }

    // The choice delay runs on the scheduler the test gives: here the client's virtual clock.
    void examineeChoosesOnTheInjectedClock_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("at once") << 0 << false;
        QTest::newRow("after 59 s") << 59000 << false;
        // `never` is an ordinary value of the delay argument. In the test it takes the path past
        // both early returns and ends with a choice made by hand.
        QTest::newRow("never") << int(PracticeExaminee::never) << false;
        QTest::newRow("stopped while pending") << 59000 << true;
    }

    void examineeChoosesOnTheInjectedClock()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, stopFirst);
        // The clock has to be virtual before the examinee can start a delay on it; cleanup()
        // switches it back.
        Clock::instance().setVirtual(true);
        PracticeExaminee& examinee = server->examinee();
        // One timer for each delayed choice, without a parent, so it has to delete itself after
        // firing. The deletion is deferred, which is why it may be asked for before run() is
        // called. The examinee gets no handle to cancel it: after stop() the timer may still fire,
        // and the examinee must then ignore the call.
        examinee.setScheduler([](int ms, std::function<void()> run) {
            auto* timer = new ClockTimer;
            QObject::connect(timer, &ClockTimer::timeout, timer, [timer, run] {
                timer->deleteLater();
                run();
            });
            timer->start(std::chrono::milliseconds(ms), true);
        });
        // 2012 is the second of the two units offered below, so the answer shows that the set id
        // was used and not simply the first in the list.
        examinee.setChoice(2012, delayMs);
        const std::unique_ptr<Teacher> teacher = pairedTeacher();
        QVERIFY(teacher);
        QSignalSpy& teacherFrames = teacher->frames;
        QSignalSpy chosen(&examinee, &PracticeExaminee::unitChosen);

        teacher->socket.sendTextMessage(QStringLiteral(
            R"({"type":"select_start","code":"1","user_type":"teacher","status":3,"units":[{"id":2011,"name":"一"},{"id":2012,"name":"二"}]})"));
        QTRY_COMPARE(examinee.offeredUnitIds(), (QList<int>{2011, 2012}));
        const QString done = QStringLiteral(R"({"type":"select_done","message":"2012"})");
        // A delay of 0 is answered without any move of the virtual clock, which stands still in
        // this branch.
        if (delayMs == 0) {
            QTRY_COMPARE(teacherFrames.last().at(0).toString(), done);
            return;
        }
        // The delay is 59,000 ms: nothing may happen at 58,999, and the next millisecond brings
        // the choice. In the stopped row the examinee is stopped in between, one millisecond
        // before its choice was due.
        Clock::instance().advance(std::chrono::milliseconds(58999));
        QCOMPARE(chosen.size(), 0);
        if (stopFirst)
            examinee.stop();
        Clock::instance().advance(std::chrono::milliseconds(1));
        if (delayMs > 0 && !stopFirst) {
            QCOMPARE(chosen.size(), 1);
            QTRY_COMPARE(teacherFrames.last().at(0).toString(), done);
            return;
        }
        // Another two minutes for the rows that must stay silent, so a choice that is merely late
        // would also be noticed.
        Clock::instance().advance(std::chrono::milliseconds(120000));
        QCOMPARE(chosen.size(), 0);
        if (stopFirst)
            return;
        // Never on its own: the test chooses when it likes.
        examinee.chooseUnit(2011);
        QTRY_COMPARE(teacherFrames.last().at(0).toString(),
                     QStringLiteral(R"({"type":"select_done","message":"2011"})"));
    }

    // Everything the teacher sends but the heartbeat reaches the examinee, as sent and in order.
    void examineeRecordsEveryMessageInOrder()
    {
        // Keeps the examinee from answering the select_start below.
        server->examinee().setChoice(0, PracticeExaminee::never);
        const std::unique_ptr<Teacher> teacher = pairedTeacher();
        QVERIFY(teacher);
        const QStringList sent = {
            QStringLiteral(R"({"type":"animate","code":"1","user_type":"teacher","status":3,"message":"0"})"),
            QStringLiteral(
                R"({"type":"select_start","code":"1","user_type":"teacher","status":3,"units":[{"id":1,"name":"单元"}]})"),
            QStringLiteral(
                R"({"type":"question","code":"1","user_type":"teacher","status":3,"questions":[{"title":"题","answer":"答"}]})"),
            QStringLiteral(R"({"type":"timer","user_type":"teacher","status":3,"message":"start"})"),
            QStringLiteral(R"({"type":"timer","user_type":"teacher","status":3,"message":"segment"})"),
            QStringLiteral(R"({"type":"timer","user_type":"teacher","status":3,"message":"stop"})"),
        };
        // The heartbeat goes first. It is not passed on to the examinee, yet it counts among the
        // frames the simulator took from the teacher: six messages and one heartbeat make seven.
        teacher->socket.sendTextMessage(QStringLiteral(R"({"type":"status","user_type":"teacher"})"));
        for (const QString& text : sent)
            teacher->socket.sendTextMessage(text);
        // The list begins with the paired status, which the relay itself sent before the teacher's
        // first message.
        QStringList expected{QStringLiteral(R"({"type":"status","status":6})")};
        expected += sent;
        QTRY_COMPARE(server->examinee().frames().size(), expected.size());
        QCOMPARE(server->examinee().frames(), expected);
        // The three timer messages are the last entries of the list, from index 3 on.
        QCOMPARE(server->examinee().framesOfType(QStringLiteral("timer")), sent.mid(3));
        QCOMPARE(server->teacherFrames().size(), sent.size() + 1);
    }

    void downloadsServeWholeBodies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<bool>("withLength");
        QTest::newRow("bytes with length") << QStringLiteral("setup.exe") << false << true;
        QTest::newRow("bytes in chunks") << QStringLiteral("setup.exe") << false << false;
        QTest::newRow("file with length") << QStringLiteral("setup.exe") << true << true;
        QTest::newRow("file in chunks") << QStringLiteral("setup.exe") << true << false;
        QTest::newRow("UTF-8 name") << QStringLiteral("教师端 安装 1.2.exe") << false << true;
        QTest::newRow("encoded separators") << QStringLiteral("../x\\y.exe") << false << true;
    }

    void downloadsServeWholeBodies()
    {
        QFETCH(QString, name);
        QFETCH(bool, fromFile);
        QFETCH(bool, withLength);
        // Several pieces, and a last one that is not full.
        QByteArray bytes;
        // 307,207 bytes whose pattern repeats every 251 bytes. That length is prime, so pieces cut
        // at a power of two do not line up with the pattern, and a lost, doubled or swapped piece
        // changes the content.
        for (int i = 0; i < 300 * 1024 + 7; ++i)
            bytes.append(char(i * 7 % 251));
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(bytes);
        // Closing writes the bytes out before the simulator reads the file by its name. The file
        // itself stays until the object is destroyed, so `file` must live through the download.
        file.close();
        const QUrl url =
            server->addDownload(name, fromFile ? PracticeDownload::ofFile(file.fileName(), withLength)
                                               : PracticeDownload::ofBytes(bytes, withLength));
        QCOMPARE(url, server->downloadUrl(name));
        // The name is encoded as one piece: "../x\y.exe" ends the URL as "..%2Fx%5Cy.exe", so its
        // slash does not split the path. The recorded path further down shows the decoded name
        // again.
        QVERIFY(
            url.toString(QUrl::FullyEncoded).endsWith(QString::fromLatin1(QUrl::toPercentEncoding(name))));

        const Answer answer = send(network, *server, "GET", url);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.size(), bytes.size());
        QVERIFY(answer.body == bytes);
        // A body is framed in one of two ways: with its length announced, or in chunks under
        // Transfer-Encoding. The two headers therefore exclude each other.
        QCOMPARE(answer.hasHeader("Content-Length"), withLength);
        QCOMPARE(answer.hasHeader("Transfer-Encoding"), !withLength);
        QCOMPARE(server->requests().last().path, QStringLiteral("/download/") + name);
    }

    void downloadRefusalsAndRedirects_data()
    {
        // Selects the entry of the downloads array. 3 is not added at all, and from 4 on the
        // entries are redirects, whose target is found at kind - 4.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("403") << 0 << 403;
        QTest::newRow("404") << 1 << 404;
        QTest::newRow("500") << 2 << 500;
        QTest::newRow("not added") << 3 << 404;
        QTest::newRow("redirect, same origin") << 4 << 302;
        QTest::newRow("redirect to http") << 5 << 302;
    }

    void downloadRefusalsAndRedirects()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        const QByteArray bytes = "MZ installer";
        server->addDownload(QStringLiteral("target.exe"), PracticeDownload::ofBytes(bytes));
        const QUrl targets[] = {server->downloadUrl(QStringLiteral("target.exe")),
                                server->plainDownloadUrl(QStringLiteral("target.exe"))};
        QCOMPARE(targets[1].scheme(), QStringLiteral("http"));
        // The empty entry just keeps the place of kind 3, which is not registered, so the indexes
        // match the rows.
        const PracticeDownload downloads[] = {
            PracticeDownload::refusal(403),         PracticeDownload::refusal(404),
            PracticeDownload::refusal(500),         PracticeDownload(),
            PracticeDownload::redirect(targets[0]), PracticeDownload::redirect(targets[1]),
        };
        const QUrl url = server->downloadUrl(QStringLiteral("x.exe"));
        if (kind != 3)
            server->addDownload(QStringLiteral("x.exe"), downloads[kind]);

        const Answer answer = send(network, *server, "GET", url);
        QCOMPARE(answer.status, status);
        if (status != 302) {
            QVERIFY(!answer.body.isEmpty());
            return;
        }
        // send() follows no redirects, so the 302 arrives as an answer of its own and its target
        // has to be read from the Location header.
        const auto header = std::find_if(answer.headers.begin(), answer.headers.end(), [](const auto& pair) {
            return pair.first.compare("Location", Qt::CaseInsensitive) == 0;
        });
        QVERIFY(header != answer.headers.end());
        const QUrl target = QUrl::fromEncoded(header->second);
        // Kind 4 points at the HTTPS address (index 0) and kind 5 at the plain one (index 1).
        QCOMPARE(target, targets[kind - 4]);
        // The target answers, on plain HTTP too; the plain port serves downloads only.
        QCOMPARE(send(network, *server, "GET", target).body, bytes);
        if (kind == 5) {
            // Same plain port, different path: the API is not reachable there and gives 404.
            QUrl api = target;
            api.setPath(QStringLiteral("/jwt/valid_user"));
            QCOMPARE(send(network, *server, "GET", api).status, 404);
        }
    }

    // The head with its length, the first bytes, then nothing: the client's receive time-out ends it.
    void downloadStallsAfterTheHead()
    {
        // The head announces 1000 bytes, and just the two bytes "MZ" follow.
        const QUrl url = server->addDownload(QStringLiteral("slow.exe"), PracticeDownload::stall(1000, "MZ"));
        QNetworkRequest request(url);
        request.setSslConfiguration(trusting(*server));
        request.setTransferTimeout(300);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QByteArray received;
        // send() reads after the end, when a cancelled reply may already be closed. Here the bytes
        // are collected as they arrive, so the two that came before the time-out are kept.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                         [&received, &reply] { received += reply->readAll(); });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // Ten seconds is the outer limit for the test; the transfer time-out of 300 ms should end
        // the reply long before that.
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 1000);
        QCOMPARE(received, QByteArray("MZ"));
        // The status is 200 all the same: the head had arrived, and just the body was cut off.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    }

    // The version answer offers a newer version whose installer is one of the downloads.
    void offeredUpdatePointsAtADownload()
    {
        const QString name = QStringLiteral("教师端-2.0.0.exe");
        server->addDownload(name, PracticeDownload::ofBytes("MZ"));
        // The offer refers to the download by its name, and the simulator turns that into the URL
        // in the version answer. The name has non-ASCII characters, so fetching the URL again as
        // read from the JSON checks that it survives the round trip.
        server->offerUpdate(QStringLiteral("2.0.0"), name);
        const Json data = get(QStringLiteral("/admin/config/version?app=teacher")).json()["data"];
        QCOMPARE(text(data["app_version"]), QStringLiteral("2.0.0"));
        QCOMPARE(text(data["app_url_win"]), server->downloadUrl(name).toString());
        QCOMPARE(send(network, *server, "GET", QUrl(text(data["app_url_win"]))).body, QByteArray("MZ"));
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
        // A teacher alone hears status 2. Waiting for it before the examinee starts fixes the
        // order of the frames that follow.
        QTRY_COMPARE(teacherFrames.size(), 1);
        QCOMPARE(teacherFrames.at(0).at(0).toString(), QStringLiteral(R"({"type":"status","status":2})"));
        QCOMPARE(server->connectedTeachers().size(), 1);
        QCOMPARE(server->connectedTeachers().first().code, server->loginCode());

        PracticeExaminee& examinee = server->examinee();
        // The unit id 0 with no delay means the first unit offered: 7 and 8 are offered below, and
        // the answer is 7.
        examinee.setChoice(0, 0);
        examinee.start();
        // Pairing brings the teacher two more frames: status 6, then the confirmation with the
        // examinee's name. With the first status that makes three.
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
        // Compared as text, so the relay has to pass the frame on unchanged and not write the JSON
        // anew.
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
        // "A" is what would be left of "A&b#9" if it were cut at the "&". Being refused, it also
        // shows that the relay compares the whole code.
        stranger.open(relayUrl(*server, QStringLiteral("teacher"), QStringLiteral("A"),
                               QString::number(server->classId())));
        // The close comes after the refusal, so once the socket is closed the single frame is
        // already there and can be counted without waiting.
        QTRY_COMPARE(strangerClosed.size(), 1);
        QCOMPARE(strangerFrames.size(), 1);
        const Json refusal = Json::parse(strangerFrames.at(0).at(0).toString().toStdString());
        QCOMPARE(text(refusal["type"]), QStringLiteral("error"));
        QVERIFY(text(refusal["message"]).contains(QStringLiteral("登录")));
    }
};

QUORVANE_TEST_MAIN(TestPracticeServer)
#include "tst_practice_server.moc"
