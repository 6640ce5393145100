/*
 * Turns a parsed request into a record that can be kept, and writes HTTP/1.1 answers straight onto
 * a socket. RecordedRequest::from copies what the request holds, and the lookups then work on that
 * copy. On the way out, head() builds the status line and headers, which writeJson sends together
 * with a body and trickle sends ahead of a body it feeds out by timer.
 */
#include "practice_http.h"

#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QTimer>

namespace {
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
} // namespace

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    // When a header is repeated, the first one sent is the one returned.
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
    return PracticeWire::parse(body);
}

// The peer port is not filled in here and stays 0 until the caller sets it.
RecordedRequest RecordedRequest::from(const QHttpServerRequest& request)
{
    RecordedRequest record;
    record.method = methodName(request.method());
    record.path = request.url().path();
    // Kept apart from the text because "/a?" has a query and "/a" has none, though both give an
    // empty string.
    record.hasQuery = request.url().hasQuery();
    record.query = request.url().query(QUrl::FullyEncoded);
    record.headers = request.headers();
    record.body = request.body();
    return record;
}

QByteArray PracticeHttp::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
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
    case 407:
        return "Proxy Authentication Required";
    case 431:
        return "Request Header Fields Too Large";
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

QByteArray PracticeHttp::head(int status, const QList<QByteArray>& headerLines)
{
    // For example, status 404 with the line "Content-Length: 0" gives "HTTP/1.1 404 Not Found",
    // that header, then an empty line, each ended by CR LF. Header lines must come without their
    // own line ending.
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const QByteArray& line : headerLines)
        text += line + "\r\n";
    return text + "\r\n";
}

void PracticeHttp::writeJson(QTcpSocket* socket, int status, const QByteArray& body)
{
    // An answer may be written long after its request, so the client can have left by now.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // The length counts bytes of UTF-8, not characters. On a connection kept open it is how the
    // client finds the end of the body.
    socket->write(
        head(status, {"Content-Type: application/json; charset=utf-8",
                      "Content-Length: " + QByteArray::number(body.size()), "Connection: keep-alive"}) +
        body);
}

void PracticeHttp::trickle(QTcpSocket* socket, int intervalMs)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // At one byte every 100 ms, the 1048576 bytes announced would take about 29 hours, so a
    // client's own deadline comes first. Blanks are legal before a JSON value, so the body is
    // unfinished rather than malformed.
    socket->write(head(200, {"Content-Type: application/json; charset=utf-8", "Content-Length: 1048576"}));
    // Parented to the socket: it stops when the client goes.
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
    timer->start(intervalMs);
}
