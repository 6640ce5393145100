/*
 * Accepts CONNECT requests on the local host and joins each client to its target by copying bytes
 * both ways. A client's bytes are gathered until the head is complete, then checked, and the
 * request is either refused with an error status or passed to open(). There the 200 answer waits
 * until the target connection stands, and only then are the two sockets wired together. Each
 * socket pair shares its end: the target's socket is a child of the client's, and a disconnection
 * on one side closes the other.
 */
#include "practice_proxy.h"

#include "practice_http.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcPracticeProxy, "practice.proxy", QtInfoMsg)

namespace {
// A CONNECT request is a line and a few headers.
constexpr qsizetype maxHeadBytes = 8 * 1024;
// Name of the dynamic property that keeps an unfinished head on its own client socket between
// reads.
const char* const headBuffer = "practiceProxyHead";
} // namespace

PracticeProxy::PracticeProxy(QHash<QString, QHostAddress> hosts, QObject* parent)
    : QObject(parent), hosts(std::move(hosts)), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &PracticeProxy::onConnection);
}

quint16 PracticeProxy::listen(quint16 port, QString* error)
{
    if (!server->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("the proxy cannot listen: ") + server->errorString();
        return 0;
    }
    return server->serverPort();
}

void PracticeProxy::onConnection()
{
    while (QTcpSocket* client = server->nextPendingConnection()) {
        client->setParent(this);
        // This connection must survive the disconnect() in onRequestBytes, which drops only the
        // readyRead handler; it is what frees the socket.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onRequestBytes(client); });
    }
}

void PracticeProxy::onRequestBytes(QTcpSocket* client)
{
    // The head may arrive in pieces, so what earlier reads left is put in front of the new bytes.
    QByteArray head = client->property(headBuffer).toByteArray() + client->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > maxHeadBytes)
            return refuse(client, 431);
        client->setProperty(headBuffer, head);
        return;
    }
    // The head is read once. Left connected, this handler would take the tunnel's bytes for
    // another request.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray early = head.mid(end + 4); // a client may send its TLS hello right away
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    if (words.size() != 3 || words[0] != "CONNECT" || !words[2].startsWith("HTTP/1."))
        return refuse(client, 405);
    const QByteArray target = words[1];
    const qsizetype colon = target.lastIndexOf(':');
    bool portOk = false;
    const quint16 port = colon > 0 ? target.mid(colon + 1).toUShort(&portOk) : 0;
    if (!portOk || port == 0)
        return refuse(client, 400);
    // The keys of `hosts` are lower case, and the lookup is exact.
    const QString host = QString::fromLatin1(target.left(colon)).toLower();
    if (askPassword) {
        qCInfo(lcPracticeProxy).noquote() << "CONNECT" << target << "answered 407";
        return refuse(client, 407, "Proxy-Authenticate: Basic realm=\"school\"");
    }
    open(client, host, port, early);
}

void PracticeProxy::refuse(QTcpSocket* client, int status, const QByteArray& extraHeader)
{
    ++refused;
    QList<QByteArray> headers{"Content-Length: 0", "Connection: close"};
    if (!extraHeader.isEmpty())
        headers.append(extraHeader);
    client->write(PracticeHttp::head(status, headers));
    // Closes only after the answer just written has gone out.
    client->disconnectFromHost();
}

void PracticeProxy::open(QTcpSocket* client, const QString& host, quint16 port, const QByteArray& early)
{
    // An unknown name gives a null address, and setAddress() then accepts only a literal IP
    // address. No DNS lookup is made, so other names end in 502.
    QHostAddress address = hosts.value(host);
    if (address.isNull() && !address.setAddress(host)) {
        qCInfo(lcPracticeProxy).noquote() << "CONNECT" << host << "refused: unknown host";
        return refuse(client, 502);
    }
    auto* upstream = new QTcpSocket(client);
    QPointer<QTcpSocket> guardedClient(client);
    connect(upstream, &QTcpSocket::connected, this, [this, client, upstream, host, port, early] {
        // From here the client's stream belongs to the tunnel; the error handler reads this mark
        // so as not to write a 502 into it.
        upstream->setProperty("up", true);
        opened.append({host, port, upstream->localPort()});
        qCInfo(lcPracticeProxy).noquote()
            << QStringLiteral("tunnel %1 to %2:%3").arg(opened.size()).arg(host).arg(port);
        // Must precede any byte from the target, since the client reads this answer first.
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!early.isEmpty())
            upstream->write(early);
        connect(client, &QTcpSocket::readyRead, upstream,
                [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        // Bytes that came while the target was still connecting have already had their readyRead
        // with no handler attached. Without this they would wait for the client to send more. They
        // follow `early`, which keeps the order.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
        // Emitted after the tunnel is listed, so a receiver finds it in tunnels().
        Q_EMIT tunnelOpened();
    });
    // Before the tunnel stands the client is told why; after it, the end is passed on as a disconnection.
    connect(upstream, &QTcpSocket::errorOccurred, this, [this, guardedClient, upstream] {
        if (guardedClient && !upstream->property("up").toBool())
            refuse(guardedClient, 502);
    });
    upstream->connectToHost(address, port);
}
