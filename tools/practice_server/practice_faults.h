#pragma once

// Misbehaviour on demand: answers replaced by a fault, and ports that accept and never answer.

#include "practice_json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <optional>

class QTcpServer;

// Envelope codes the simulated service answers with.
namespace PracticeCode {
constexpr int ok = 0;
constexpr int refused = 7;       // a request the service turns down, with its reason in "msg"
constexpr int expiredLogin = 10; // the token is unknown or expired: the client signs out
} // namespace PracticeCode

// What the server does instead of its normal answer. Build one with the factories.
struct PracticeFault
{
    enum class Kind
    {
        Code,       // HTTP 200, envelope with `code` and `message`, data null
        HttpStatus, // HTTP `status` with an envelope body
        Delay,   // the normal answer after `delayMs` (real milliseconds); held until released when negative
        RawBody, // HTTP 200 with `body` as it is (non-JSON text, or JSON of any shape)
        Silent,  // reads the request and never answers
        Trickle, // HTTP 200 announcing a long body, then one byte every `delayMs` (real milliseconds)
    };
    Kind kind = Kind::Code;
    int code = 0;
    QString message;
    int status = 200;
    int delayMs = 0;
    QByteArray body;

    // Code 10 is how the service signals an expired login; its message defaults to the service's text.
    static PracticeFault envelopeCode(int code, const QString& message = {});
    // The refusal the service gives when the class login code has run out: code 7, "登录码已过期".
    static PracticeFault loginCodeExpired();
    static PracticeFault httpStatus(int status);
    static PracticeFault delay(int milliseconds);
    // The normal answer, held until PracticeServer::releaseHeldAnswers.
    static PracticeFault held();
    static PracticeFault rawBody(const QByteArray& body);
    static PracticeFault json(const PracticeJson& wholeBody);
    // A successful envelope around `data` ({"code":0,"msg":"操作成功","data":...}).
    static PracticeFault data(const PracticeJson& data);
    static PracticeFault silent();
    // An answer that never ends but is never silent either: for a client's whole-answer deadline.
    static PracticeFault trickle(int intervalMs);
};

namespace PracticeEnvelope {
PracticeJson make(int code, const QString& message, const PracticeJson& data = nullptr);
PracticeJson ok(const PracticeJson& data);
} // namespace PracticeEnvelope

// Faults waiting for requests: each takes the next `count` requests (of `path` only, when given).
class PracticeFaultQueue
{
public:
    void add(const PracticeFault& fault, int count, const QString& path);
    void clear() { pending.clear(); }
    std::optional<PracticeFault> take(const QString& path);

private:
    struct Pending
    {
        PracticeFault fault;
        int remaining = 0;
        QString path;
    };
    QList<Pending> pending;
};

// Ports that accept connections, read whatever comes and never answer.
class PracticeSilence : public QObject
{
public:
    explicit PracticeSilence(QObject* parent = nullptr) : QObject(parent) {}
    ~PracticeSilence() override;

    // With `tls` set the port completes the TLS handshake first. Gives the port, 0 when it cannot listen.
    quint16 listen(const std::optional<QSslConfiguration>& tls);
    // Connections that have sent something (a TLS hello, a request): the peer got that far and now waits.
    int connectionsHeard() const { return heard; }

private:
    QList<QTcpServer*> servers;
    int heard = 0;
};
