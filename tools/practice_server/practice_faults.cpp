/*
 * Builds the faults that replace normal answers, queues them for coming requests and opens ports
 * that stay mute. A fault is a plain value whose kind tells which other fields count. The
 * factories build on one another: data() wraps a value in an envelope, json() turns it into bytes
 * and rawBody() stores them. The queue works apart from PracticeSilence, which reads and drops
 * input on sockets of its own.
 */
#include "practice_faults.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

PracticeFault PracticeFault::envelopeCode(int code, const QString& message)
{
    PracticeFault fault;
    fault.kind = Kind::Code;
    fault.code = code;
    // Only code 10 gets a default text; an empty message with another code stays empty.
    fault.message = message.isEmpty() && code == PracticeCode::expiredLogin
                        ? QStringLiteral("登录已过期，请重新登录")
                        : message;
    return fault;
}

PracticeFault PracticeFault::loginCodeExpired()
{
    return envelopeCode(PracticeCode::refused, QStringLiteral("登录码已过期"));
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

PracticeFault PracticeFault::held()
{
    return delay(-1);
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
    return rawBody(PracticeWire::dump(wholeBody));
}

PracticeFault PracticeFault::data(const PracticeJson& data)
{
    return json(PracticeEnvelope::ok(data));
}

PracticeFault PracticeFault::silent()
{
    PracticeFault fault;
    fault.kind = Kind::Silent;
    return fault;
}

PracticeFault PracticeFault::trickle(int intervalMs)
{
    PracticeFault fault;
    fault.kind = Kind::Trickle;
    fault.delayMs = intervalMs;
    return fault;
}

PracticeJson PracticeEnvelope::make(int code, const QString& message, const PracticeJson& data)
{
    PracticeJson answer;
    answer["code"] = code;
    answer["msg"] = PracticeWire::str(message);
    answer["data"] = data;
    return answer;
}

PracticeJson PracticeEnvelope::ok(const PracticeJson& data)
{
    return make(PracticeCode::ok, QStringLiteral("操作成功"), data);
}

void PracticeFaultQueue::add(const PracticeFault& fault, int count, const QString& path)
{
    // Keeps every queued entry at one use or more, which the countdown in take() relies on.
    if (count > 0)
        pending.append({fault, count, path});
}

std::optional<PracticeFault> PracticeFaultQueue::take(const QString& path)
{
    // The oldest matching entry wins, and an empty path matches any request. With A queued twice
    // for "/x" and then B once for any path, requests for "/y", "/x", "/x" get B, A, A.
    for (qsizetype i = 0; i < pending.size(); ++i) {
        Pending& candidate = pending[i];
        if (!candidate.path.isEmpty() && candidate.path != path)
            continue;
        // Copied first, because removeAt() below destroys the entry that `candidate` refers to.
        const PracticeFault fault = candidate.fault;
        if (--candidate.remaining <= 0)
            pending.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

PracticeSilence::~PracticeSilence()
{
    // The servers go while `heard` still exists, since their sockets' handlers write to it; as
    // children they would otherwise outlive it until the QObject base is destroyed.
    qDeleteAll(servers);
}

quint16 PracticeSilence::listen(const std::optional<QSslConfiguration>& tls)
{
    QTcpServer* server = nullptr;
    if (tls) {
        auto* sslServer = new QSslServer(this);
        sslServer->setSslConfiguration(*tls);
        server = sslServer;
    } else {
        server = new QTcpServer(this);
    }
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection())
            connect(socket, &QIODevice::readyRead, socket, [this, socket, first = true]() mutable {
                // The flag belongs to this connection's own handler, so a request arriving in
                // three pieces still counts once.
                if (first)
                    ++heard;
                first = false;
                socket->readAll();
            });
    });
    servers.append(server);
    return server->listen(QHostAddress::LocalHost, 0) ? server->serverPort() : 0;
}
