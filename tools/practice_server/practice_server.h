#pragma once

// The practice-service simulator: a real HTTPS + WSS server on 127.0.0.1 that speaks the REST API and the
// relay as the teacher's client expects them. Tests start it in-process (same thread and event loop as the
// client under test); the `practice_server` program wraps it for the run command.
//
//     PracticeServer server;                        // temporary data dir, random class data
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     server.origin();                              // https://127.0.0.1:<port>, for the api-origin setting
//     server.caCertificatePath();                   // PEM for the ca-certs setting
//     server.injectFault(PracticeFault::code(10), 1, "/teacher/exam/pull");
//     server.examinee().start();                    // the examinee joins the relay with the class's code

#include "practice_examinee.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTemporaryDir;
class QWebSocket;
class QWebSocketServer;
class QHttpServerRequest;

using PracticeJson = nlohmann::ordered_json;

struct PracticeQuestion
{
    QString title;  // plain text; sent only encrypted
    QString answer; // plain text; sent only encrypted
};

struct PracticeUnit
{
    int id = 0;
    QString name;
    QList<PracticeQuestion> questions;
};

struct PracticeStudent
{
    int id = 0;
    QString name;
    QString jobCode;
    QString jobName;
    QStringList majorNames;
    QString jobDesc;
    int practicedCount = 0;
    int notPracticedCount = 0;
    QList<PracticeUnit> units;
};

// One request as it reached the server, recorded before any fault or check.
struct RecordedRequest
{
    QString method; // "GET", "POST", ...
    QString path;   // without the query
    bool hasQuery = false;
    QString query; // as sent (percent-encoded), without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool hasHeader(const QByteArray& name) const;    // case-insensitive
    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    PracticeJson jsonBody() const; // discarded (is_discarded()) when not JSON
};

// What the server does instead of its normal answer. Build one with the factories.
struct PracticeFault
{
    enum class Kind
    {
        Code,       // HTTP 200, envelope with `code` and `message`, data null
        HttpStatus, // HTTP `status` with an envelope body
        Delay,      // the normal answer after `delayMs` (real milliseconds)
        RawBody,    // HTTP 200 with `body` as it is (non-JSON text, or JSON of any shape)
        Silent,     // reads the request and never answers
    };
    Kind kind = Kind::Code;
    int code = 0;
    QString message;
    int status = 200;
    int delayMs = 0;
    QByteArray body;

    // Code 10 is how the service signals an expired login.
    static PracticeFault envelopeCode(int code, const QString& message = {});
    static PracticeFault httpStatus(int status);
    static PracticeFault delay(int milliseconds);
    static PracticeFault rawBody(const QByteArray& body);
    static PracticeFault json(const PracticeJson& wholeBody);
    static PracticeFault silent();
};

struct PracticeServerOptions
{
    QString dataDir;       // certificate, key and class data live here; empty: a temporary dir
    QString password;      // class password; empty: a random one (see PracticeServer::password)
    QString clientKeyHalf; // Base64 of 32 bytes; empty: the data dir's, else random and stored there
    QString serverKeyHalf; // likewise
    quint16 httpsPort = 0; // 0: any free port
    quint16 relayPort = 0; // 0: any free port
};

class PracticeServer : public QObject
{
    Q_OBJECT
public:
    explicit PracticeServer(PracticeServerOptions options = {}, QObject* parent = nullptr);
    ~PracticeServer() override;

    // Makes or loads the certificate and the class data, then listens. False with errorString() on failure.
    bool start();
    QString errorString() const { return error; }

    // --- addresses and trust
    QUrl origin() const; // "https://127.0.0.1:<httpsPort>"
    quint16 httpsPort() const { return httpsPortValue; }
    quint16 relayPort() const { return relayPortValue; }
    QString caCertificatePath() const; // PEM of the self-signed certificate both ports present
    QSslCertificate certificate() const { return serverCertificate; }
    QString dataDir() const { return dataDirPath; }

    // --- the seeded data set
    QString password() const { return classPassword; }
    QString loginCode() const { return classLoginCode; }
    void setLoginCode(const QString& code); // later logins and relay joins use the new code
    int classId() const { return classIdValue; }
    QString teacherName() const { return teacherNameValue; }
    int examId() const { return examIdValue; }
    QString clientKeyHalf() const { return clientKeyHalfValue; } // Base64
    QString serverKeyHalf() const { return serverKeyHalfValue; } // Base64
    QList<PracticeStudent> students() const { return roster; }   // with the current counts
    // The answer of a captcha id that has not been used yet; empty otherwise.
    QString captchaAnswer(const QString& captchaId) const;
    // The version answer; the default is "1.0.0" with an installer URL on this origin.
    void setVersion(const QString& appVersion, const QString& appUrlWin = {});
    // Encrypts as the questions endpoint does (random IV, AES-256-CBC with the combined key, Base64).
    QString encrypt(const QString& plainText) const;

    // --- tokens
    QString issueToken(); // a valid token without the captcha round, for tests that start signed in
    void revokeTokens();  // every token issued so far becomes unknown (code 10)

    // --- faults: the next `count` answers (only for `path` when given) follow `fault` instead
    void injectFault(const PracticeFault& fault, int count = 1, const QString& path = {});
    void clearFaults();
    // A TLS port that accepts connections and never answers. With completeHandshake false it never even
    // starts TLS, so a client stays in its connect phase. Gives "https://127.0.0.1:<port>".
    QUrl startSilentOrigin(bool completeHandshake = true);
    // A port that accepts TCP and never completes a WebSocket (or TLS) handshake.
    quint16 startSilentRelay();

    // --- recorded requests
    QList<RecordedRequest> requests() const { return recorded; }
    QList<RecordedRequest> requests(const QString& path) const;
    void clearRequests() { recorded.clear(); }

    // --- relay
    struct RelayPeer
    {
        QString code;
        QString classId;
    };
    QList<RelayPeer> connectedTeachers() const;
    QStringList teacherFrames() const { return framesFromTeachers; } // every text frame teachers sent
    void clearTeacherFrames() { framesFromTeachers.clear(); }
    void dropTeachers(); // the server closes every teacher connection
    void sendToTeachers(const QString& text);
    void sendBinaryToTeachers(const QByteArray& data);

    // The examinee the simulator plays; it uses this server's relay, code and class id.
    PracticeExaminee& examinee() { return *examineeBot; } // joins only after start()

Q_SIGNALS:
    void requestRecorded(const QString& path);
    void teachersChanged();
    void teacherFrameReceived(const QString& text);

private:
    struct Peer;
    struct PendingFault
    {
        PracticeFault fault;
        int remaining = 0;
        QString path;
    };
    class HttpFrontend;
    friend class HttpFrontend;

    bool prepareDataDir();
    bool prepareCertificate();
    bool prepareClassData();
    void seedRoster();
    void handleHttp(const QHttpServerRequest& request, QTcpSocket* socket);
    PracticeJson answerFor(const RecordedRequest& request, int& httpStatus);
    bool tokenValid(const RecordedRequest& request) const;
    std::optional<PracticeFault> takeFault(const QString& path);
    void onRelayConnection();
    void onRelayText(QWebSocket* socket, const QString& text);
    void onRelayGone(QWebSocket* socket);
    void updateStatuses();
    Peer* peerOf(QWebSocket* socket);
    QList<QPointer<QWebSocket>> socketsOf(bool teachers) const;

    PracticeServerOptions options;
    QString error;
    std::unique_ptr<QTemporaryDir> tempDir;
    QString dataDirPath;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    HttpFrontend* http = nullptr;
    QWebSocketServer* relay = nullptr;
    quint16 httpsPortValue = 0;
    quint16 relayPortValue = 0;

    QString classPassword;
    QString classLoginCode;
    int classIdValue = 0;
    QString teacherNameValue;
    int examIdValue = 0;
    QString clientKeyHalfValue;
    QString serverKeyHalfValue;
    QList<PracticeStudent> roster;
    QString appVersion = QStringLiteral("1.0.0");
    QString appUrlWin;

    QHash<QString, QString> captchas;
    QSet<QString> tokens;
    QList<PendingFault> faults;
    QList<RecordedRequest> recorded;
    QList<QPointer<QTcpSocket>> heldSockets; // silent answers and silent ports keep these open
    QList<QTcpServer*> silentServers;

    std::vector<std::unique_ptr<Peer>> peers;
    QStringList framesFromTeachers;
    std::unique_ptr<PracticeExaminee> examineeBot;
};
