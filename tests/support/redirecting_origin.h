#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

// An HTTPS origin on loopback that answers every request for `movedPath` with "302 Found" and the given
// Location, and any other request with an envelope whose "data" is the path it reached. It presents the
// simulator's certificate, so the client trusts it as it trusts the simulator. The simulator cannot answer
// with a redirect of its own.
class RedirectingOrigin : public QTcpServer
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray path;
        QByteArray token; // the X-Token header, empty when absent
        bool hasToken = false;
    };

    // The certificate and key files are the simulator's (server-cert.pem and server-key.pem in its data dir).
    RedirectingOrigin(const QString& certificateFile, const QString& keyFile);

    bool start();
    QUrl origin() const; // https://127.0.0.1:<port>
    void redirect(const QByteArray& movedPath, const QByteArray& location);
    QList<Request> requests() const { return received; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void answer(class QSslSocket* socket);

    QSslCertificate certificate;
    QSslKey key;
    QByteArray moved;
    QByteArray location;
    QList<Request> received;
};
