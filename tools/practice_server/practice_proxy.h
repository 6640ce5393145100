#pragma once

// An HTTP proxy of a school's network, for the client's proxy support: it answers CONNECT alone and opens a
// tunnel to the named host, which is one of the names it was given (a name the client itself cannot resolve)
// or an IP address. Each tunnel is logged ("practice.proxy") and kept in tunnels(), with the local port of
// the proxy's own connection to the target, so that a server behind it can tell which connections came
// through.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

class PracticeProxy : public QObject
{
    Q_OBJECT
public:
    struct Tunnel
    {
        QString host; // as the CONNECT line named it
        quint16 port = 0;
        quint16 upstreamPort = 0; // the proxy's local port towards the target
    };

    // `hosts`: names (lower case) the proxy resolves itself.
    explicit PracticeProxy(QHash<QString, QHostAddress> hosts, QObject* parent = nullptr);

    // Listens on 127.0.0.1; gives the port, or 0 with `error` set.
    quint16 listen(quint16 port, QString* error);
    // Every CONNECT is then answered 407 (a proxy that wants a password).
    void setAskPassword(bool ask) { askPassword = ask; }

    QList<Tunnel> tunnels() const { return opened; }
    int refusals() const { return refused; } // requests answered with an error status

Q_SIGNALS:
    void tunnelOpened();

private:
    void onConnection();
    void onRequestBytes(QTcpSocket* client);
    void refuse(QTcpSocket* client, int status, const QByteArray& extraHeader = {});
    void open(QTcpSocket* client, const QString& host, quint16 port, const QByteArray& early);

    QHash<QString, QHostAddress> hosts;
    QTcpServer* server = nullptr;
    bool askPassword = false;
    QList<Tunnel> opened;
    int refused = 0;
};
