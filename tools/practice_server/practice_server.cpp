/*
 * Puts the simulator together: one object owns the class data, the API, the relay, the downloads
 * and the TLS material, and most methods pass the call on to one of these parts. start() must
 * succeed before an origin, a relay port or a download URL is usable, because the ports come from
 * the listening sockets. An HTTP request goes through handleHttp(), which records it, asks the
 * fault queue and then answers at once, later, wrongly or not at all.
 */
#include "practice_server.h"

#include "practice_api.h"
#include "practice_data_dir.h"
#include "practice_tls.h"

#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

// The threshold is info, so the debug lines below show only when a logging rule such as
// practice.server.debug=true turns them on.
Q_LOGGING_CATEGORY(lcPracticeServer, "practice.server", QtInfoMsg)

PracticeServer::PracticeServer(PracticeServerOptions options, QObject* parent)
    : QObject(parent), options(std::move(options)), dir(std::make_unique<PracticeDataDir>()),
      tls(std::make_unique<PracticeTls>())
{
    // Both ports are still 0 here, so the API gets functions to ask for them instead of values.
    api = std::make_unique<PracticeApi>(
        data, PracticeApi::Endpoints{[this] { return origin(); }, [this] { return relayPortValue; }});
    relay = new PracticeRelayHub(
        [this](const QString& code, const QString& classId) {
            // Compared with the data at the time of the join, so setLoginCode() works without
            // restarting the relay. The id must match as plain decimal text: for class 7, "07" is
            // refused.
            return code == data.loginCode && classId == QString::number(data.classId);
        },
        this);
    connect(relay, &PracticeRelayHub::teachersChanged, this, &PracticeServer::teachersChanged);
    connect(relay, &PracticeRelayHub::teacherFrameReceived, this, &PracticeServer::teacherFrameReceived);
    connect(relay, &PracticeRelayHub::floodSent, this, &PracticeServer::floodSent);
    silence = new PracticeSilence(this);
    downloads = new PracticeDownloads(this);
    // Computed on each call, so it gives the port, code and certificate of that moment; before
    // start() the port is 0.
    examineeBot = std::make_unique<PracticeExaminee>([this] {
        return PracticeExaminee::Target{
            relayPortValue, data.loginCode, QString::number(data.classId), {tls->certificate}};
    });
}

// The relay and the HTTP fronts hold callbacks that use this object's members. Left to QObject,
// they would be deleted only after those members were destroyed. Deleting a child also takes it
// off its parent's list, so it is not deleted twice; plainHttp may be null.
PracticeServer::~PracticeServer()
{
    examineeBot.reset();
    delete relay;
    delete http;
    delete plainHttp;
    delete silence;
}

bool PracticeServer::start()
{
    // The order matters: the TLS material and the class data both live in the directory prepared
    // first. The chain stops at the first failure, so `error` keeps that step's text.
    if (!dir->prepare(options.dataDir, &error) ||
        !tls->prepare(*dir, options.hostName, options.certificateValidity, &error) ||
        !data.load(*dir, options.password, options.clientKeyHalf, options.serverKeyHalf, &error))
        return false;
    // One count is enough to reseed; the other then falls back. With studentCount 20 and
    // questionCount 0 the class gets 20 students and 3 questions a unit. With both 0 the loaded
    // roster stays.
    if (options.studentCount > 0 || options.questionCount > 0)
        setClassSize(options.studentCount > 0 ? options.studentCount : 5,
                     options.questionCount > 0 ? options.questionCount : 3);

    http = new PracticeHttpFront(
        [this](const QHttpServerRequest& request, QTcpSocket* socket) { handleHttp(request, socket, true); },
        this);
    http->sslSetup(tls->certificate, tls->key);
    httpsPortValue = http->listen(QHostAddress::LocalHost, options.httpsPort);
    if (httpsPortValue == 0) {
        error = QStringLiteral("cannot listen for HTTPS on port %1").arg(options.httpsPort);
        return false;
    }
    relayPortValue = relay->listen(tls->serverConfiguration(), options.relayPort, &error);
    if (relayPortValue == 0)
        return false;

    // Contains the HTTPS port, so it has to wait for the listen above. It replaces a URL passed to
    // setVersion() before start().
    api->appUrlWin = origin().toString() + QStringLiteral("/download/teacher-setup.exe");
    api->captchaDigits = options.captchaDigits;
    if (!data.roster.isEmpty())
        examineeBot->setStudentName(data.roster.first().name);
    qCDebug(lcPracticeServer).noquote()
        << "practice server at" << origin().toString() << "relay port" << relayPortValue;
    return true;
}

// --- addresses, data and tokens

QUrl PracticeServer::origin() const
{
    const QString host = options.hostName.isEmpty() ? QStringLiteral("127.0.0.1") : options.hostName;
    return QUrl(QStringLiteral("https://%1:%2").arg(host).arg(httpsPortValue));
}

QUrl PracticeServer::startProxy()
{
    // Host names are case-insensitive, hence the lower-case key. Without a host name the map stays
    // empty.
    if (!schoolProxy) {
        QHash<QString, QHostAddress> hosts;
        if (!options.hostName.isEmpty())
            hosts.insert(options.hostName.toLower(), QHostAddress(QHostAddress::LocalHost));
        schoolProxy = new PracticeProxy(hosts, this);
        proxyPort = schoolProxy->listen(0, &error);
    }
    return proxyPort ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxyPort)) : QUrl();
}

QString PracticeServer::caCertificatePath() const
{
    return tls->certificatePath;
}

QSslCertificate PracticeServer::certificate() const
{
    return tls->certificate;
}

QString PracticeServer::dataDir() const
{
    return dir->path();
}

PracticeUnit PracticeServer::unit(int unitId) const
{
    const PracticeUnit* found = data.unit(unitId);
    return found ? *found : PracticeUnit();
}

void PracticeServer::setClassSize(int studentCount, int questionsPerUnit)
{
    data.roster = PracticeClass::seedRoster(studentCount, questionsPerUnit);
}

bool PracticeServer::setUnitQuestions(int unitId, const QList<PracticeQuestion>& questions)
{
    PracticeUnit* found = data.unit(unitId);
    if (found)
        found->questions = questions;
    return found != nullptr;
}

PracticeJson PracticeServer::questionsData(int studentId, int unitId) const
{
    return api->questionsData(studentId, unitId);
}

void PracticeServer::setLoginCode(const QString& code)
{
    data.loginCode = code;
}

QString PracticeServer::captchaAnswer(const QString& captchaId) const
{
    return api->captchaAnswer(captchaId);
}

void PracticeServer::setVersion(const QString& version, const QString& url)
{
    api->appVersion = version;
    // An empty URL keeps the installer address set before, so the version can change alone.
    if (!url.isEmpty())
        api->appUrlWin = url;
}

void PracticeServer::offerUpdate(const QString& version, const QString& downloadName)
{
    setVersion(version, downloadUrl(downloadName).toString());
}

QString PracticeServer::encrypt(const QString& plainText) const
{
    return data.encrypt(plainText);
}

QString PracticeServer::encryptBytes(const QByteArray& plain) const
{
    return data.encryptBytes(plain);
}

QString PracticeServer::issueToken()
{
    return api->issueToken();
}

void PracticeServer::revokeTokens()
{
    api->revokeTokens();
}

// --- faults and requests

void PracticeServer::injectFault(const PracticeFault& fault, int count, const QString& path)
{
    faults.add(fault, count, path);
}

void PracticeServer::clearFaults()
{
    faults.clear();
}

QUrl PracticeServer::startSilentOrigin(bool completeHandshake)
{
    // Without a TLS configuration the port takes plain TCP, so a client's TLS hello arrives and
    // gets no reply. With one, the certificate from start() is needed.
    const quint16 port =
        silence->listen(completeHandshake ? std::optional(tls->serverConfiguration()) : std::nullopt);
    return port ? QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)) : QUrl();
}

quint16 PracticeServer::startSilentRelay()
{
    return silence->listen(std::nullopt);
}

quint16 PracticeServer::startPlainRelay()
{
    QString ignored;
    return relay->listen(std::nullopt, 0, &ignored);
}

int PracticeServer::silentConnectionsHeard() const
{
    return silence->connectionsHeard();
}

int PracticeServer::releaseHeldAnswers()
{
    // The list is emptied before an answer runs, so one held meanwhile waits for the next call.
    // The count includes answers whose client has already gone.
    const QList<std::function<void()>> answers = std::exchange(heldAnswers, {});
    for (const std::function<void()>& answer : answers) {
        answer();
        ++delayedAnswers;
    }
    return int(answers.size());
}

QList<RecordedRequest> PracticeServer::requests(const QString& path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : recorded)
        if (request.path == path)
            matching.append(request);
    return matching;
}

// Every request is recorded first; a pending fault for its path then replaces the normal answer.
void PracticeServer::handleHttp(const QHttpServerRequest& request, QTcpSocket* socket, bool secure)
{
    RecordedRequest record = RecordedRequest::from(request);
    record.peerPort = socket->peerPort();
    recorded.append(record);
    // The request log: one line a request, with the envelope's code when the API answers at once.
    QString outcome;

    // A delayed answer may run after the client has hung up and the socket is deleted; this
    // pointer is then null instead of dangling.
    QPointer<QTcpSocket> target(socket);
    const std::optional<PracticeFault> fault = faults.take(record.path);
    if (!fault || fault->kind == PracticeFault::Kind::Delay) {
        std::function<void()> answer;
        if (!secure || PracticeDownloads::isDownloadPath(record.path)) {
            answer = [this, target, path = record.path] { downloads->serve(path, target); };
        } else {
            int status = 200;
            // The API does its work on arrival even when the answer is delayed: changes to the
            // class data happen now, and the body sent later shows the state of this moment.
            const PracticeJson envelope = api->answer(record, &status);
            const QByteArray body = PracticeWire::dump(envelope);
            answer = [target, status, body] { PracticeHttp::writeJson(target, status, body); };
            if (!fault)
                outcome = QStringLiteral("%1 code %2")
                              .arg(status)
                              .arg(PracticeWire::intMember(envelope, "code").value_or(-1));
        }
        // A negative delay sets no timer: the answer waits for releaseHeldAnswers(). A delay of 0
        // still goes through the event loop, so it is sent after this method returns. With `this`
        // as context, the timer's call is dropped once the server is destroyed.
        if (fault && fault->delayMs < 0)
            heldAnswers.append(answer);
        else if (fault)
            QTimer::singleShot(fault->delayMs, this, [this, answer] {
                answer();
                ++delayedAnswers;
            });
        else
            answer();
    } else if (fault->kind == PracticeFault::Kind::Trickle) {
        PracticeHttp::trickle(target, fault->delayMs);
    } else if (fault->kind != PracticeFault::Kind::Silent) {
        // A Silent fault skips this branch and nothing is written. Code goes out as HTTP 200 with
        // the error in the envelope, while an HttpStatus of 503 puts 503 in both the HTTP status
        // and the envelope. Other kinds send the fault's own body with 200.
        int status = 200;
        QByteArray body = fault->body;
        if (fault->kind == PracticeFault::Kind::Code) {
            body = PracticeWire::dump(PracticeEnvelope::make(fault->code, fault->message));
        } else if (fault->kind == PracticeFault::Kind::HttpStatus) {
            status = fault->status;
            body = PracticeWire::dump(PracticeEnvelope::make(status, QStringLiteral("服务器错误")));
        }
        PracticeHttp::writeJson(target, status, body);
    }
    qCDebug(lcPracticeServer).noquote() << record.method << record.path << outcome;
    // Tells that the request came, not that it was answered: for a delayed, held or silent one
    // nothing has been sent yet.
    Q_EMIT requestRecorded(record.path);
}

// --- downloads

QUrl PracticeServer::addDownload(const QString& name, const PracticeDownload& download)
{
    downloads->add(name, download);
    return downloadUrl(name);
}

QUrl PracticeServer::downloadUrl(const QString& name) const
{
    return QUrl(origin().toString() + PracticeDownloads::encodedPath(name));
}

QUrl PracticeServer::plainDownloadUrl(const QString& name)
{
    // Requests to this port share the record and the fault queue with the HTTPS port, so a fault
    // pending for a path may be used up by either.
    if (!plainHttp) {
        plainHttp = new PracticeHttpFront([this](const QHttpServerRequest& request,
                                                 QTcpSocket* socket) { handleHttp(request, socket, false); },
                                          this);
        plainPort = plainHttp->listen(QHostAddress::LocalHost, 0);
    }
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(plainPort) + PracticeDownloads::encodedPath(name));
}

// --- relay

QList<PracticeServer::RelayPeer> PracticeServer::connectedTeachers() const
{
    // Includes teachers that joined through startPlainRelay(), since that port belongs to the same
    // hub.
    return relay->connectedTeachers();
}

QStringList PracticeServer::teacherFrames() const
{
    return relay->teacherFrames();
}

void PracticeServer::clearTeacherFrames()
{
    relay->clearTeacherFrames();
}

void PracticeServer::dropTeachers()
{
    relay->dropTeachers();
}

void PracticeServer::sendToTeachers(const QString& text)
{
    relay->sendToTeachers(text);
}

void PracticeServer::sendBinaryToTeachers(const QByteArray& data)
{
    relay->sendBinaryToTeachers(data);
}

void PracticeServer::floodTeachers(int count, int largeBytes)
{
    // The end of the flood is told by floodSent(), which the constructor passes on from the relay.
    relay->floodTeachers(count, largeBytes);
}
