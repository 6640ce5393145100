#pragma once

// The HTTP(S) listener and the raw answers written on its sockets: answers are written by hand so that a
// fault can delay or withhold one and a download can stream in pieces.

#include "practice_json.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>

class QTcpSocket;

// One request as it reached the server, recorded before any fault or check.
struct RecordedRequest
{
    QString method; // "GET", "POST", ...
    QString path;   // without the query, percent-decoded
    bool hasQuery = false;
    QString query; // as sent (percent-encoded), without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    quint16 peerPort = 0; // the port the request's connection came from

    bool hasHeader(const QByteArray& name) const;    // case-insensitive
    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    PracticeJson jsonBody() const; // discarded (is_discarded()) when not JSON

    static RecordedRequest from(const QHttpServerRequest& request);
};

// Every request goes to `handler`, which answers on the socket itself.
class PracticeHttpFront : public QAbstractHttpServer
{
public:
    using Handler = std::function<void(const QHttpServerRequest&, QTcpSocket*)>;
    PracticeHttpFront(Handler handler, QObject* parent)
        : QAbstractHttpServer(parent), handler(std::move(handler))
    {
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        handler(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    Handler handler;
};

namespace PracticeHttp {
QByteArray reasonPhrase(int status);
// "HTTP/1.1 <status> <reason>" and the given header lines, then the blank line.
QByteArray head(int status, const QList<QByteArray>& headerLines);
// A whole answer with a JSON body; nothing when the socket has gone.
void writeJson(QTcpSocket* socket, int status, const QByteArray& body);
// The head of a JSON answer announcing a megabyte, then one blank every `intervalMs` until the socket goes.
void trickle(QTcpSocket* socket, int intervalMs);
} // namespace PracticeHttp
