/*
 * Serves one short HTTPS exchange per connection: a new socket is encrypted as the server side,
 * its bytes are gathered until the request head is complete, the request is recorded, and one
 * response is written before the connection closes. Tests set the redirect, let the client run and
 * then read from the record which paths it asked for and whether it sent the token there.
 */
#include "support/redirecting_origin.h"

#include <QFile>
#include <QSslSocket>

namespace {
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(QSslSocket* socket, const QByteArray& status, const QByteArray& extraHeaders,
           const QByteArray& body)
{
    socket->write("HTTP/1.1 " + status +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body);
    // Closes only after the pending bytes have been written, so the response is not cut off.
    socket->disconnectFromHost();
}
} // namespace

RedirectingOrigin::RedirectingOrigin(const QString& certificateFile, const QString& keyFile)
    : certificate(readFile(certificateFile)), key(readFile(keyFile), QSsl::Ec)
{
}

bool RedirectingOrigin::start()
{
    // A file that could not be read or parsed leaves a null certificate or key, and the server
    // then refuses to listen. No port is given, so the system picks a free one; origin() is useful
    // only after this has succeeded.
    return !certificate.isNull() && !key.isNull() && listen(QHostAddress::LocalHost);
}

QUrl RedirectingOrigin::origin() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
}

void RedirectingOrigin::redirect(const QByteArray& movedPath, const QByteArray& to)
{
    moved = movedPath;
    location = to;
}

void RedirectingOrigin::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    // The client is not asked for a certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { answer(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void RedirectingOrigin::answer(QSslSocket* socket)
{
    // A head may arrive in several pieces. The part read so far is kept on the socket itself, so
    // parallel connections do not mix.
    const QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("request", buffer);
        return;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    Request request;
    // "GET /a/b HTTP/1.1" gives "/a/b"; value() yields an empty path when the line has no second
    // word.
    request.path = lines.value(0).split(' ').value(1);
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // Header names are compared in lower case, as HTTP ignores their case. Splitting at the
        // line feed leaves a carriage return on each line, which trimming removes: "X-Token:
        // abc\r" gives "abc".
        if (colon > 0 && line.left(colon).trimmed().toLower() == "x-token") {
            request.hasToken = true;
            request.token = line.mid(colon + 1).trimmed();
        }
    }
    received.append(request);
    if (request.path == moved)
        write(socket, "302 Found", "Location: " + location + "\r\n", {});
    else
        write(socket, "200 OK", {}, R"({"code":0,"msg":"ok","data":")" + request.path + R"("})");
}
