#pragma once

// The practice-service simulator: a real HTTPS + WSS server on 127.0.0.1 that speaks the REST API and the
// relay as the teacher's client expects them. Tests start it in-process (same thread and event loop as the
// client under test); the `practice_server` program wraps it for the run command.
//
//     PracticeServer server;                        // temporary data dir, random class data
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     server.origin();                              // https://127.0.0.1:<port>, for the api-origin setting
//     server.caCertificatePath();                   // PEM for the ca-certs setting
//     server.injectFault(PracticeFault::envelopeCode(10), 1, "/teacher/exam/pull");
//     server.examinee().start();                    // the examinee joins the relay with the class's code
//
// A practice run: students() and unit(id) give the roster and the plain question texts; questions go out
// encrypted with clientKeyHalf() XOR serverKeyHalf(); the examinee's choice delay and what it received are
// on examinee() (see practice_examinee.h); injectFault(PracticeFault::loginCodeExpired(), 1,
// "/teacher/exam/units") refuses a run; completedUnitIds() and the counts in students() follow
// "/teacher/unit/complete".
//
// The parts: class data and seeding (practice_class), the REST routes (practice_api), faults
// (practice_faults), installer downloads (practice_downloads), the relay (practice_relay), TLS material
// (practice_tls), the examinee (practice_examinee).

#include "practice_class.h"
#include "practice_downloads.h"
#include "practice_examinee.h"
#include "practice_faults.h"
#include "practice_http.h"
#include "practice_json.h"
#include "practice_proxy.h"
#include "practice_relay.h"
#include "practice_tls.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QTcpSocket;
class PracticeApi;
class PracticeDataDir;

struct PracticeServerOptions
{
    QString dataDir;       // certificate, key and class data live here; empty: a temporary dir
    QString password;      // class password; empty: a random one (see PracticeServer::password)
    QString clientKeyHalf; // Base64 of 32 bytes; empty: the data dir's, else random and stored there
    QString serverKeyHalf; // likewise
    quint16 httpsPort = 0; // 0: any free port
    quint16 relayPort = 0; // 0: any free port
    QString captchaDigits; // every captcha shows these; empty: four random digits each
    // The class's size: students in the roster and questions in each unit (0: the seeded 5 and 3).
    int studentCount = 0;
    int questionCount = 0;
    // The host name of the origin and the relay (in the certificate too); empty: 127.0.0.1. A name no
    // resolver knows is reached through proxy() only.
    QString hostName;
    // A certificate outside its validity, as a computer whose clock is wrong sees one.
    PracticeTls::Validity certificateValidity = PracticeTls::Validity::Current;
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
    QUrl origin() const; // "https://<host name>:<httpsPort>", 127.0.0.1 without a host name
    quint16 httpsPort() const { return httpsPortValue; }
    quint16 relayPort() const { return relayPortValue; }
    QString caCertificatePath() const; // PEM of the self-signed certificate both ports present
    QSslCertificate certificate() const;
    QString dataDir() const;

    // --- the seeded data set
    QString password() const { return data.password; }
    QString loginCode() const { return data.loginCode; }
    void setLoginCode(const QString& code); // later logins and relay joins use the new code
    int classId() const { return data.classId; }
    QString teacherName() const { return data.teacherName; }
    int examId() const { return data.examId; }
    QString clientKeyHalf() const { return data.clientKeyHalf; }    // Base64
    QString serverKeyHalf() const { return data.serverKeyHalf; }    // Base64
    QList<PracticeStudent> students() const { return data.roster; } // with the current counts
    // One unit with its plain question texts (what the client must decrypt to); id 0 when none has it.
    PracticeUnit unit(int unitId) const;
    // Replaces the roster with a class of that size (see PracticeClass::seedRoster).
    void setClassSize(int studentCount, int questionsPerUnit);
    // Replaces a unit's questions (plain texts; encrypted when sent). False when no student has the unit.
    bool setUnitQuestions(int unitId, const QList<PracticeQuestion>& questions);
    // The "data" the questions endpoint gives for one of the student's units, freshly encrypted; null when
    // the student has no such unit. Change it and send it back with injectFault(PracticeFault::data(...)).
    PracticeJson questionsData(int studentId, int unitId) const;
    // Units reported complete ("/teacher/unit/complete"), oldest first. Each moves one from the student's
    // not-practised to its practised count, which the next pull shows.
    QList<int> completedUnitIds() const { return data.completedUnits; }
    // The answer of a captcha id that has not been used yet; empty otherwise.
    QString captchaAnswer(const QString& captchaId) const;
    // The version answer; the default is "1.0.0" with an installer URL on this origin.
    void setVersion(const QString& appVersion, const QString& appUrlWin = {});
    // The version answer announces `version` (newer than the client's) with the installer `downloadName`.
    void offerUpdate(const QString& version, const QString& downloadName);
    // Encrypts as the questions endpoint does (random IV, AES-256-CBC with the combined key, Base64).
    QString encrypt(const QString& plainText) const;
    // The same for any bytes, valid UTF-8 or not.
    QString encryptBytes(const QByteArray& plain) const;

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
    // The relay without TLS (ws://) on a port of its own, for a service that has no TLS relay. Gives the
    // port, 0 when it cannot listen.
    quint16 startPlainRelay();
    // Connections to the silent ports that have sent something (a TLS hello, a request): each client got
    // that far and now waits for an answer that never comes.
    int silentConnectionsHeard() const;
    // Answers held back by a delay fault that have gone out since.
    int delayedAnswersSent() const { return delayedAnswers; }
    // Sends the answers held by PracticeFault::held(), in the order of their requests; gives how many.
    int releaseHeldAnswers();

    // --- recorded requests
    QList<RecordedRequest> requests() const { return recorded; }
    QList<RecordedRequest> requests(const QString& path) const;
    void clearRequests() { recorded.clear(); }

    // --- installer downloads under "/download/<name>", the name percent-encoded as UTF-8:
    //     server.addDownload("教师端 安装.exe", PracticeDownload::ofBytes(bytes));        // gives its URL
    //     server.addDownload("big.exe", PracticeDownload::ofFile(path, false));          // no length header
    //     server.addDownload("a.exe", PracticeDownload::redirect(server.downloadUrl("b.exe")));
    //     server.addDownload("c.exe", PracticeDownload::redirect(server.plainDownloadUrl("b.exe")));
    //     server.addDownload("slow.exe", PracticeDownload::stall(1000, "MZ"));
    //     server.addDownload("endless.exe", PracticeDownload::endless());               // never ends
    // A name not added answers 404. Faults injected for the path apply first, as for any request.
    QUrl addDownload(const QString& name, const PracticeDownload& download);
    QUrl downloadUrl(const QString& name) const; // on this HTTPS origin
    // The same download on a plain-HTTP port of 127.0.0.1 (started on first use), to redirect to.
    QUrl plainDownloadUrl(const QString& name);

    // --- a school's proxy: an HTTP CONNECT proxy on 127.0.0.1 (started on first use) that alone resolves the
    // host name to 127.0.0.1. Gives "http://127.0.0.1:<port>"; its tunnels say which connections came through
    // it (RecordedRequest::peerPort, RelayPeer::peerPort against Tunnel::upstreamPort).
    QUrl startProxy();
    PracticeProxy* proxy() const { return schoolProxy; }

    // --- relay
    using RelayPeer = PracticeRelayHub::Peer;
    QList<RelayPeer> connectedTeachers() const;
    QStringList teacherFrames() const; // every text frame teachers sent
    void clearTeacherFrames();
    void dropTeachers(); // the server closes every teacher connection
    void sendToTeachers(const QString& text);
    void sendBinaryToTeachers(const QByteArray& data);
    // A flood towards every teacher (see PracticeRelayHub::floodTeachers); floodSent() when it is all out.
    void floodTeachers(int count, int largeBytes);

    // The examinee the simulator plays; it uses this server's relay, code and class id.
    PracticeExaminee& examinee() { return *examineeBot; } // joins only after start()

Q_SIGNALS:
    void requestRecorded(const QString& path);
    void teachersChanged();
    void teacherFrameReceived(const QString& text);
    void floodSent();

private:
    // Plain HTTP serves downloads only.
    void handleHttp(const QHttpServerRequest& request, QTcpSocket* socket, bool secure);

    PracticeServerOptions options;
    QString error;
    std::unique_ptr<PracticeDataDir> dir;
    std::unique_ptr<PracticeTls> tls;
    PracticeClass data;
    std::unique_ptr<PracticeApi> api;
    PracticeFaultQueue faults;
    QList<RecordedRequest> recorded;
    PracticeHttpFront* http = nullptr;
    PracticeHttpFront* plainHttp = nullptr;
    quint16 plainPort = 0;
    PracticeDownloads* downloads = nullptr;
    PracticeRelayHub* relay = nullptr;
    PracticeSilence* silence = nullptr;
    PracticeProxy* schoolProxy = nullptr;
    quint16 proxyPort = 0;
    quint16 httpsPortValue = 0;
    quint16 relayPortValue = 0;
    int delayedAnswers = 0;
    QList<std::function<void()>> heldAnswers;
    std::unique_ptr<PracticeExaminee> examineeBot;
};
