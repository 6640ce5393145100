#include "practice_server.h"

#include "practice_crypto.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcPracticeServer, "practice.server", QtInfoMsg)

namespace {
using Json = PracticeJson;

const QString relayPath = QStringLiteral("/ws/dialogue");
const QString certificateFile = QStringLiteral("server-cert.pem");
const QString keyFile = QStringLiteral("server-key.pem");
const QString classFile = QStringLiteral("class.json");

std::string str(const QString& text)
{
    return text.toStdString();
}

QString qstr(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QByteArray dump(const Json& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json envelope(int code, const QString& message, const Json& data = nullptr)
{
    Json answer;
    answer["code"] = code;
    answer["msg"] = str(message);
    answer["data"] = data;
    return answer;
}

Json ok(const Json& data)
{
    return envelope(0, QStringLiteral("操作成功"), data);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

void writeResponse(QTcpSocket* socket, int status, const QByteArray& body)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: application/json; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    socket->write(head + body);
}

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// Query values the client sends as decimal text; anything else is refused.
std::optional<int> queryInt(const QUrlQuery& query, const QString& key)
{
    bool valid = false;
    const int value = query.queryItemValue(key, QUrl::FullyDecoded).toInt(&valid);
    return valid ? std::optional<int>(value) : std::nullopt;
}

bool writeFile(const QString& path, const QByteArray& data, bool ownerOnly = true)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!ownerOnly)
        permissions |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    file.setPermissions(permissions);
    file.write(data);
    return file.commit();
}

QString randomDigits(int count)
{
    QString digits;
    for (int i = 0; i < count; ++i)
        digits.append(QChar(u'0' + QRandomGenerator::global()->bounded(10)));
    return digits;
}
} // namespace

// --- small value types

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

PracticeJson RecordedRequest::jsonBody() const
{
    return Json::parse(body.toStdString(), nullptr, false);
}

PracticeFault PracticeFault::envelopeCode(int code, const QString& message)
{
    PracticeFault fault;
    fault.kind = Kind::Code;
    fault.code = code;
    fault.message = message.isEmpty() && code == 10 ? QStringLiteral("登录已过期，请重新登录") : message;
    return fault;
}

PracticeFault PracticeFault::httpStatus(int status)
{
    PracticeFault fault;
    fault.kind = Kind::HttpStatus;
    fault.status = status;
    return fault;
}

PracticeFault PracticeFault::delay(int milliseconds)
{
    PracticeFault fault;
    fault.kind = Kind::Delay;
    fault.delayMs = milliseconds;
    return fault;
}

PracticeFault PracticeFault::rawBody(const QByteArray& body)
{
    PracticeFault fault;
    fault.kind = Kind::RawBody;
    fault.body = body;
    return fault;
}

PracticeFault PracticeFault::json(const PracticeJson& wholeBody)
{
    return rawBody(dump(wholeBody));
}

PracticeFault PracticeFault::silent()
{
    PracticeFault fault;
    fault.kind = Kind::Silent;
    return fault;
}

// --- the HTTPS front: every request goes to handleHttp, which answers on the raw socket so that faults can
// delay an answer or withhold it entirely.

class PracticeServer::HttpFrontend : public QAbstractHttpServer
{
public:
    explicit HttpFrontend(PracticeServer* owner) : QAbstractHttpServer(owner), owner(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        owner->handleHttp(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    PracticeServer* owner;
};

struct PracticeServer::Peer
{
    QWebSocket* socket = nullptr;
    bool teacher = false;
    QString code;
    QString classId;
    int lastSent = -1;
    bool wasPaired = false;
};

// --- lifecycle

PracticeServer::PracticeServer(PracticeServerOptions options, QObject* parent)
    : QObject(parent), options(std::move(options))
{
    examineeBot = std::make_unique<PracticeExaminee>([this] {
        return PracticeExaminee::Target{
            relayPortValue, classLoginCode, QString::number(classIdValue), {serverCertificate}};
    });
}

PracticeServer::~PracticeServer()
{
    examineeBot.reset();
    for (const auto& peer : peers) {
        peer->socket->disconnect(this);
        peer->socket->abort();
    }
    peers.clear();
    delete relay;
    delete http;
    qDeleteAll(silentServers);
}

bool PracticeServer::start()
{
    if (!prepareDataDir() || !prepareCertificate() || !prepareClassData())
        return false;

    http = new HttpFrontend(this);
    http->sslSetup(serverCertificate, serverKey);
    httpsPortValue = http->listen(QHostAddress::LocalHost, options.httpsPort);
    if (httpsPortValue == 0) {
        error = QStringLiteral("cannot listen for HTTPS on port %1").arg(options.httpsPort);
        return false;
    }

    relay = new QWebSocketServer(QStringLiteral("practice relay"), QWebSocketServer::SecureMode, this);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(serverCertificate);
    ssl.setPrivateKey(serverKey);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // the relay does not ask clients for certificates
    relay->setSslConfiguration(ssl);
    if (!relay->listen(QHostAddress::LocalHost, options.relayPort)) {
        error = QStringLiteral("cannot listen for the relay: %1").arg(relay->errorString());
        return false;
    }
    relayPortValue = relay->serverPort();
    connect(relay, &QWebSocketServer::newConnection, this, &PracticeServer::onRelayConnection);

    appUrlWin = origin().toString() + QStringLiteral("/download/teacher-setup.exe");
    if (!roster.isEmpty())
        examineeBot->setStudentName(roster.first().name);
    qCDebug(lcPracticeServer).noquote()
        << "practice server at" << origin().toString() << "relay port" << relayPortValue;
    return true;
}

bool PracticeServer::prepareDataDir()
{
    if (options.dataDir.isEmpty()) {
        tempDir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/practice-server-XXXXXX"));
        if (!tempDir->isValid()) {
            error = QStringLiteral("cannot make a temporary data dir");
            return false;
        }
        dataDirPath = tempDir->path();
    } else {
        dataDirPath = QDir(options.dataDir).absolutePath();
    }
    if (!QDir().mkpath(dataDirPath)) {
        error = QStringLiteral("cannot make the data dir %1").arg(dataDirPath);
        return false;
    }
    return true;
}

bool PracticeServer::prepareCertificate()
{
    const QDir dir(dataDirPath);
    QFile certificateIn(dir.filePath(certificateFile));
    QFile keyIn(dir.filePath(keyFile));
    if (certificateIn.open(QIODevice::ReadOnly) && keyIn.open(QIODevice::ReadOnly)) {
        serverCertificate = QSslCertificate(certificateIn.readAll(), QSsl::Pem);
        serverKey = QSslKey(keyIn.readAll(), QSsl::Ec, QSsl::Pem);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!serverCertificate.isNull() && !serverKey.isNull() &&
            serverCertificate.expiryDate() > now.addDays(1))
            return true;
    }
    try {
        const PracticeCrypto::CertificatePem pem = PracticeCrypto::makeSelfSigned();
        if (!writeFile(dir.filePath(keyFile), pem.privateKey) ||
            !writeFile(dir.filePath(certificateFile), pem.certificate, false)) {
            error = QStringLiteral("cannot write the certificate into %1").arg(dataDirPath);
            return false;
        }
        serverCertificate = QSslCertificate(pem.certificate, QSsl::Pem);
        serverKey = QSslKey(pem.privateKey, QSsl::Ec, QSsl::Pem);
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
        return false;
    }
    if (serverCertificate.isNull() || serverKey.isNull()) {
        error = QStringLiteral("the certificate made cannot be read back");
        return false;
    }
    return true;
}

bool PracticeServer::prepareClassData()
{
    const QString path = QDir(dataDirPath).filePath(classFile);
    Json stored = Json::object();
    QFile in(path);
    if (in.open(QIODevice::ReadOnly)) {
        stored = Json::parse(in.readAll().toStdString(), nullptr, false);
        if (!stored.is_object())
            stored = Json::object();
    }
    auto text = [&](const char* key, const std::function<QString()>& make) {
        if (stored.contains(key) && stored[key].is_string() && !stored[key].get<std::string>().empty())
            return qstr(stored[key]);
        const QString value = make();
        stored[key] = str(value);
        return value;
    };
    auto randomHalf = [] { return QString::fromLatin1(PracticeCrypto::randomBytes(32).toBase64()); };
    classLoginCode = text("login_code", [] { return randomDigits(6); });
    classIdValue = text("class_id", [] {
                       return QString::number(QRandomGenerator::global()->bounded(1000, 10000));
                   }).toInt();
    teacherNameValue = text("teacher_name", [] { return QStringLiteral("林晓"); });
    clientKeyHalfValue = text("client_key_half", randomHalf);
    serverKeyHalfValue = text("server_key_half", randomHalf);
    // The server's own store: owner-only, like its private key.
    if (!writeFile(path, QByteArray::fromStdString(stored.dump(2)))) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    if (!options.clientKeyHalf.isEmpty())
        clientKeyHalfValue = options.clientKeyHalf;
    if (!options.serverKeyHalf.isEmpty())
        serverKeyHalfValue = options.serverKeyHalf;
    if (PracticeCrypto::combineKey(clientKeyHalfValue, serverKeyHalfValue).isEmpty()) {
        error = QStringLiteral("each key half must be Base64 of 32 bytes");
        return false;
    }
    classPassword = options.password.isEmpty() ? randomDigits(8) : options.password;
    examIdValue = 301;
    seedRoster();
    return true;
}

void PracticeServer::seedRoster()
{
    struct Seed
    {
        const char16_t* name;
        const char16_t* jobCode;
        const char16_t* jobName;
        const char16_t* majors;
        const char16_t* jobDesc;
        int practiced;
        int notPracticed;
    };
    static const Seed seeds[] = {
        {u"张伟", u"J1001", u"综合管理岗", u"行政管理,公共事业管理", u"负责单位日常综合事务与公文处理", 0, 3},
        {u"李娜", u"J1002", u"财务审计岗", u"会计学", u"负责预算编制、财务核算与内部审计", 1, 2},
        {u"王芳", u"J2001", u"基层执法岗", u"法学,治安学", u"负责辖区行政执法与群众纠纷调解", 3, 0},
        {u"刘洋", u"J2002", u"信息技术岗", u"计算机科学与技术,软件工程", u"负责信息系统运维与数据安全", 2, 1},
        {u"陈静", u"J3001", u"乡镇服务岗", u"汉语言文学", u"负责乡镇便民服务与政策宣传", 0, 2},
    };
    static const char16_t* unitNames[] = {u"第一单元：综合分析", u"第二单元：组织管理",
                                          u"第三单元：应急应变"};
    static const char16_t* titles[][3] = {
        {u"有人说“基层工作琐碎无成就感”，谈谈你对这句话的理解。",
         u"你所在单位计划开展一次“政策进社区”活动，如果由你负责，你会如何组织？",
         u"活动当天宣传资料没有按时送到，群众已经到场，你会怎么处理？"},
        {u"谈谈你对“数字化转型”在公共服务中作用的看法。", u"领导让你牵头做一次群众满意度调查，你会怎么开展？",
         u"同事对你提出的方案有不同意见并在会上公开反对，你会怎么做？"},
        {u"“细节决定成败”，结合报考岗位谈谈你的理解。", u"单位要组织新入职人员岗前培训，请你制定培训方案。",
         u"暴雨导致办公楼停电，大量群众在服务大厅等候办事，你会如何处置？"},
    };
    static const char16_t* answers[] = {
        u"要点：表明观点，分析原因，提出对策，结合岗位落实到行动。",
        u"要点：明确目标，做好调研与分工，细化方案，组织实施并总结反馈。",
        u"要点：稳定现场秩序，及时沟通解释，采取补救措施，事后复盘改进。",
    };

    roster.clear();
    int index = 0;
    for (const Seed& seed : seeds) {
        PracticeStudent student;
        student.id = 2001 + index;
        student.name = QString::fromUtf16(seed.name);
        student.jobCode = QString::fromUtf16(seed.jobCode);
        student.jobName = QString::fromUtf16(seed.jobName);
        student.majorNames = QString::fromUtf16(seed.majors).split(u',');
        student.jobDesc = QString::fromUtf16(seed.jobDesc);
        student.practicedCount = seed.practiced;
        student.notPracticedCount = seed.notPracticed;
        for (int u = 0; u < 3; ++u) {
            PracticeUnit unit;
            unit.id = student.id * 10 + u + 1;
            unit.name = QString::fromUtf16(unitNames[u]);
            for (int q = 0; q < 3; ++q)
                unit.questions.append(
                    {QString::fromUtf16(titles[(u + index) % 3][q]), QString::fromUtf16(answers[q])});
            student.units.append(unit);
        }
        roster.append(student);
        ++index;
    }
}

// --- data accessors

QUrl PracticeServer::origin() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(httpsPortValue));
}

QString PracticeServer::caCertificatePath() const
{
    return QDir(dataDirPath).filePath(certificateFile);
}

void PracticeServer::setLoginCode(const QString& code)
{
    classLoginCode = code;
}

QString PracticeServer::captchaAnswer(const QString& captchaId) const
{
    return captchas.value(captchaId);
}

void PracticeServer::setVersion(const QString& version, const QString& url)
{
    appVersion = version;
    if (!url.isEmpty())
        appUrlWin = url;
}

QString PracticeServer::encrypt(const QString& plainText) const
{
    return PracticeCrypto::encrypt(plainText,
                                   PracticeCrypto::combineKey(clientKeyHalfValue, serverKeyHalfValue));
}

QString PracticeServer::issueToken()
{
    const QString token = QString::fromLatin1(PracticeCrypto::randomBytes(24).toHex());
    tokens.insert(token);
    return token;
}

void PracticeServer::revokeTokens()
{
    tokens.clear();
}

QList<RecordedRequest> PracticeServer::requests(const QString& path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : recorded)
        if (request.path == path)
            matching.append(request);
    return matching;
}

// --- faults

void PracticeServer::injectFault(const PracticeFault& fault, int count, const QString& path)
{
    if (count > 0)
        faults.append({fault, count, path});
}

void PracticeServer::clearFaults()
{
    faults.clear();
}

std::optional<PracticeFault> PracticeServer::takeFault(const QString& path)
{
    for (qsizetype i = 0; i < faults.size(); ++i) {
        PendingFault& pending = faults[i];
        if (!pending.path.isEmpty() && pending.path != path)
            continue;
        const PracticeFault fault = pending.fault;
        if (--pending.remaining <= 0)
            faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

QUrl PracticeServer::startSilentOrigin(bool completeHandshake)
{
    QTcpServer* server = nullptr;
    if (completeHandshake) {
        auto* sslServer = new QSslServer(this);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificate(serverCertificate);
        ssl.setPrivateKey(serverKey);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        sslServer->setSslConfiguration(ssl);
        server = sslServer;
    } else {
        server = new QTcpServer(this);
    }
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
            heldSockets.append(socket);
        }
    });
    silentServers.append(server);
    if (!server->listen(QHostAddress::LocalHost, 0))
        return {};
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server->serverPort()));
}

quint16 PracticeServer::startSilentRelay()
{
    const QUrl url = startSilentOrigin(false);
    return url.isValid() ? quint16(url.port()) : 0;
}

// --- REST

void PracticeServer::handleHttp(const QHttpServerRequest& request, QTcpSocket* socket)
{
    RecordedRequest record;
    record.method = methodName(request.method());
    record.path = request.url().path();
    record.hasQuery = request.url().hasQuery();
    record.query = request.url().query(QUrl::FullyEncoded);
    record.headers = request.headers();
    record.body = request.body();
    recorded.append(record);
    qCDebug(lcPracticeServer).noquote() << record.method << record.path;

    QPointer<QTcpSocket> target(socket);
    const std::optional<PracticeFault> fault = takeFault(record.path);
    int status = 200;
    QByteArray body;
    if (!fault || fault->kind == PracticeFault::Kind::Delay) {
        body = dump(answerFor(record, status));
    } else {
        switch (fault->kind) {
        case PracticeFault::Kind::Code:
            body = dump(envelope(fault->code, fault->message));
            break;
        case PracticeFault::Kind::HttpStatus:
            status = fault->status;
            body = dump(envelope(status, QStringLiteral("服务器错误")));
            break;
        case PracticeFault::Kind::RawBody:
            body = fault->body;
            break;
        case PracticeFault::Kind::Silent:
            heldSockets.append(target);
            Q_EMIT requestRecorded(record.path);
            return;
        case PracticeFault::Kind::Delay:
            break;
        }
    }
    if (fault && fault->kind == PracticeFault::Kind::Delay)
        QTimer::singleShot(fault->delayMs, this,
                           [target, status, body] { writeResponse(target, status, body); });
    else
        writeResponse(target, status, body);
    Q_EMIT requestRecorded(record.path);
}

bool PracticeServer::tokenValid(const RecordedRequest& request) const
{
    const QString token = QString::fromUtf8(request.header("X-Token"));
    return !token.isEmpty() && tokens.contains(token);
}

PracticeJson PracticeServer::answerFor(const RecordedRequest& request, int& httpStatus)
{
    const QString& path = request.path;
    const bool get = request.method == QLatin1String("GET");
    const bool post = request.method == QLatin1String("POST");
    const QUrlQuery query = request.queryItems();
    const QString badParameters = QStringLiteral("请求参数错误");

    struct Route
    {
        const char* path;
        bool post;
        bool needsToken;
    };
    static const Route routes[] = {
        {"/base/captcha", true, false},
        {"/base/teacher/login", true, false},
        {"/jwt/valid_user", false, true},
        {"/teacher/exam/pull", false, true},
        {"/teacher/exam/units", false, true},
        {"/teacher/exam/questions", false, true},
        {"/teacher/unit/complete", true, true},
        {"/admin/config/version", false, false},
        {"/admin/config/config/proto", false, false},
        {"/admin/config/config/encr", false, true},
    };
    const Route* route = nullptr;
    for (const Route& candidate : routes)
        if (path == QLatin1String(candidate.path))
            route = &candidate;
    if (!route) {
        httpStatus = 404;
        return envelope(404, QStringLiteral("接口不存在"));
    }
    if ((route->post && !post) || (!route->post && !get)) {
        httpStatus = 405;
        return envelope(405, QStringLiteral("请求方法不允许"));
    }
    if (route->needsToken && !tokenValid(request))
        return envelope(10, QStringLiteral("未登录或登录已过期"));

    auto findStudent = [this](int id) -> PracticeStudent* {
        for (PracticeStudent& student : roster)
            if (student.id == id)
                return &student;
        return nullptr;
    };

    if (path == QLatin1String("/base/captcha")) {
        if (captchas.size() > 1000)
            captchas.clear();
        const QString id = QString::fromLatin1(PracticeCrypto::randomBytes(12).toHex());
        const QString answer = randomDigits(4);
        captchas.insert(id, answer);
        Json data;
        data["captchaId"] = str(id);
        data["picPath"] =
            "data:image/png;base64," + PracticeCrypto::captchaPng(answer).toBase64().toStdString();
        return ok(data);
    }

    if (path == QLatin1String("/base/teacher/login")) {
        const Json body = request.jsonBody();
        if (!body.is_object())
            return envelope(7, badParameters);
        const QString captchaId = qstr(body.value("captchaId", Json()));
        // A captcha answers one attempt, right or wrong.
        const QString expected = captchas.take(captchaId);
        if (captchaId.isEmpty() || expected.isEmpty())
            return envelope(7, QStringLiteral("验证码已失效，请刷新后重试"));
        if (qstr(body.value("captcha", Json())) != expected)
            return envelope(7, QStringLiteral("验证码错误"));
        if (!body.contains("password") || qstr(body["password"]) != classPassword || classPassword.isEmpty())
            return envelope(7, QStringLiteral("班级密码错误"));
        Json user;
        user["userName"] = str(teacherNameValue);
        user["examCode"] = str(classLoginCode);
        user["email"] = std::to_string(classIdValue);
        Json data;
        data["token"] = str(issueToken());
        data["user"] = user;
        return ok(data);
    }

    if (path == QLatin1String("/jwt/valid_user")) {
        Json data;
        data["userName"] = str(teacherNameValue);
        data["examCode"] = str(classLoginCode);
        data["email"] = std::to_string(classIdValue);
        return ok(data);
    }

    if (path == QLatin1String("/teacher/exam/pull")) {
        Json exam;
        exam["id"] = examIdValue;
        exam["name"] = "结构化面试模拟练习";
        exam["class_id"] = classIdValue;
        exam["class_name"] = "面试一班";
        exam["level"] = 2;
        exam["level_name"] = "省考";
        exam["cate"] = 1;
        exam["cate_name"] = "结构化面试";
        exam["question_count"] = 3;
        exam["student_count"] = roster.size();
        exam["students"] = Json::array();
        for (const PracticeStudent& student : roster) {
            Json row;
            row["student_id"] = student.id;
            row["student_name"] = str(student.name);
            row["job_code"] = str(student.jobCode);
            row["job_name"] = str(student.jobName);
            row["practiced_count"] = student.practicedCount;
            row["not_practiced_count"] = student.notPracticedCount;
            exam["students"].push_back(row);
        }
        return ok(exam);
    }

    if (path == QLatin1String("/teacher/exam/units") || path == QLatin1String("/teacher/exam/questions")) {
        const std::optional<int> studentId = queryInt(query, QStringLiteral("student_id"));
        const std::optional<int> examId = queryInt(query, QStringLiteral("exam_id"));
        if (!studentId || !examId)
            return envelope(7, badParameters);
        if (*examId != examIdValue)
            return envelope(7, QStringLiteral("考试不存在"));
        const PracticeStudent* student = findStudent(*studentId);
        if (!student)
            return envelope(7, QStringLiteral("考生不存在"));

        if (path == QLatin1String("/teacher/exam/units")) {
            Json lists = Json::array();
            for (const PracticeUnit& unit : student->units) {
                Json item;
                item["id"] = unit.id;
                item["name"] = str(unit.name);
                lists.push_back(item);
            }
            Json data;
            data["lists"] = lists;
            return ok(data);
        }

        const std::optional<int> unitId = queryInt(query, QStringLiteral("unit_id"));
        if (!unitId)
            return envelope(7, badParameters);
        const PracticeUnit* unit = nullptr;
        for (const PracticeUnit& candidate : student->units)
            if (candidate.id == *unitId)
                unit = &candidate;
        if (!unit)
            return envelope(7, QStringLiteral("单元不存在"));
        Json details;
        details["name"] = str(student->name);
        details["job_code"] = str(student->jobCode);
        details["job_name"] = str(student->jobName);
        details["major_names"] = Json::array();
        for (const QString& major : student->majorNames)
            details["major_names"].push_back(str(major));
        details["job_desc"] = str(student->jobDesc);
        Json questions = Json::array();
        for (const PracticeQuestion& question : unit->questions) {
            Json item;
            item["topic_title"] = "";
            item["topic_title_encr"] = str(encrypt(question.title));
            item["topic_answer"] = "";
            item["topic_answer_encr"] = str(encrypt(question.answer));
            questions.push_back(item);
        }
        Json data;
        data["student"] = details;
        data["questions"] = questions;
        return ok(data);
    }

    if (path == QLatin1String("/teacher/unit/complete")) {
        const Json body = request.jsonBody();
        if (!body.is_object() || !body.contains("unit_id") || !body["unit_id"].is_number_integer())
            return envelope(7, badParameters);
        const int unitId = body["unit_id"].get<int>();
        for (PracticeStudent& student : roster) {
            for (const PracticeUnit& unit : student.units) {
                if (unit.id != unitId)
                    continue;
                ++student.practicedCount;
                student.notPracticedCount = qMax(0, student.notPracticedCount - 1);
                return ok(nullptr);
            }
        }
        return envelope(7, QStringLiteral("单元不存在"));
    }

    if (path == QLatin1String("/admin/config/version")) {
        if (query.queryItemValue(QStringLiteral("app")) != QLatin1String("teacher"))
            return envelope(7, badParameters);
        Json data;
        data["app_version"] = str(appVersion);
        data["app_url_win"] = str(appUrlWin);
        return ok(data);
    }

    if (path == QLatin1String("/admin/config/config/proto")) {
        Json data;
        data["oss_url"] = str(origin().toString() + QStringLiteral("/oss"));
        data["ws_url"] = "wss://127.0.0.1";
        data["ws_port"] = std::to_string(relayPortValue);
        return ok(data);
    }

    // "/admin/config/config/encr"
    Json data;
    data["server_key"] = str(serverKeyHalfValue);
    return ok(data);
}

// --- relay

PracticeServer::Peer* PracticeServer::peerOf(QWebSocket* socket)
{
    for (const auto& peer : peers)
        if (peer->socket == socket)
            return peer.get();
    return nullptr;
}

QList<PracticeServer::RelayPeer> PracticeServer::connectedTeachers() const
{
    QList<RelayPeer> teachers;
    for (const auto& peer : peers)
        if (peer->teacher)
            teachers.append({peer->code, peer->classId});
    return teachers;
}

// A snapshot: closing or sending can end a connection, which removes its peer on the spot.
QList<QPointer<QWebSocket>> PracticeServer::socketsOf(bool teachers) const
{
    QList<QPointer<QWebSocket>> sockets;
    for (const auto& peer : peers)
        if (peer->teacher == teachers)
            sockets.append(peer->socket);
    return sockets;
}

void PracticeServer::dropTeachers()
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

void PracticeServer::sendToTeachers(const QString& text)
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->sendTextMessage(text);
}

void PracticeServer::sendBinaryToTeachers(const QByteArray& data)
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->sendBinaryMessage(data);
}

void PracticeServer::onRelayConnection()
{
    while (QWebSocket* socket = relay->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onRelayGone(socket); });

        const QUrl url = socket->requestUrl();
        if (url.path() != relayPath) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            continue;
        }
        const QUrlQuery query(url);
        const QString type = query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
        const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const QString classId = query.queryItemValue(QStringLiteral("class_id"), QUrl::FullyDecoded);
        const bool knownSide = type == QLatin1String("teacher") || type == QLatin1String("student");
        if (!knownSide || code != classLoginCode || classId != QString::number(classIdValue)) {
            qCDebug(lcPracticeServer) << "relay refused a" << type << "connection";
            Json refusal;
            refusal["type"] = "error";
            refusal["message"] = "登录码无效或已过期，请重新登录";
            socket->sendTextMessage(QString::fromUtf8(dump(refusal)));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }

        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        peer->teacher = type == QLatin1String("teacher");
        peer->code = code;
        peer->classId = classId;
        const bool teacher = peer->teacher;
        peers.push_back(std::move(peer));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onRelayText(socket, text); });
        qCDebug(lcPracticeServer) << "relay joined by a" << type;
        updateStatuses();
        if (teacher)
            Q_EMIT teachersChanged();
    }
}

void PracticeServer::onRelayText(QWebSocket* socket, const QString& text)
{
    Peer* from = peerOf(socket);
    if (!from)
        return;
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    const std::string type = message.is_object() && message.contains("type") && message["type"].is_string()
                                 ? message["type"].get<std::string>()
                                 : std::string();
    if (from->teacher) {
        framesFromTeachers.append(text);
        Q_EMIT teacherFrameReceived(text);
        // The heartbeat is for the relay itself; everything else goes to the examinee as it came.
        if (type == "status")
            return;
        for (const QPointer<QWebSocket>& examinee : socketsOf(false))
            if (examinee)
                examinee->sendTextMessage(text);
        return;
    }
    if (type != "confirm" && type != "select_done")
        return;
    for (const QPointer<QWebSocket>& teacher : socketsOf(true))
        if (teacher)
            teacher->sendTextMessage(text);
}

void PracticeServer::onRelayGone(QWebSocket* socket)
{
    bool teacher = false;
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        if ((*it)->socket == socket) {
            teacher = (*it)->teacher;
            peers.erase(it);
            break;
        }
    }
    socket->deleteLater();
    updateStatuses();
    if (teacher)
        Q_EMIT teachersChanged();
}

// Status codes: teacher alone 2, paired 6, teacher gone while the examinee waits 4, no teacher yet 0. A peer
// hears a code only when its own code changes.
void PracticeServer::updateStatuses()
{
    bool anyTeacher = false;
    bool anyExaminee = false;
    for (const auto& peer : peers)
        (peer->teacher ? anyTeacher : anyExaminee) = true;
    for (const auto& peer : peers) {
        int status = 0;
        if (peer->teacher)
            status = anyExaminee ? 6 : 2;
        else
            status = anyTeacher ? 6 : (peer->wasPaired ? 4 : 0);
        if (status == 6)
            peer->wasPaired = true;
        if (status == peer->lastSent)
            continue;
        peer->lastSent = status;
        Json message;
        message["type"] = "status";
        message["status"] = status;
        peer->socket->sendTextMessage(QString::fromUtf8(dump(message)));
    }
}
