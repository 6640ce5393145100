/*
 * Answers download requests by looking up a registered recipe by name and writing the response to
 * the socket. serve() replies directly to refusals, redirects and stalls; byte, file and endless
 * bodies become a QIODevice handed to a BodyStream. That stream refills the socket as bytes leave
 * it, so the client's reading speed sets the pace and the event loop must keep running.
 */
#include "practice_downloads.h"

#include "practice_http.h"

#include <QBuffer>
#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <cstring>
#include <memory>

namespace {
constexpr qint64 pieceSize = 64 * 1024;
// Unsent bytes allowed in the socket before the next piece is read: bounds memory on any file size.
constexpr qint64 highWater = 4 * pieceSize;

// Over TLS, data waits in two places: plain before encryption and encrypted before the network.
// Counting just the first would let the second grow unnoticed.
qint64 pendingBytes(QTcpSocket* socket)
{
    qint64 pending = socket->bytesToWrite();
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

// One body on its way: reads the next piece whenever the socket has room, so only a few pieces are in memory
// at any time. Deleted with the socket, or when the body has gone out.
class BodyStream : public QObject
{
public:
    BodyStream(QTcpSocket* socket, std::unique_ptr<QIODevice> body, bool chunked)
        : QObject(socket), socket(socket), body(std::move(body)), chunked(chunked)
    {
        // Progress in either buffer can make room, so both signals wake pump().
        connect(socket, &QIODevice::bytesWritten, this, &BodyStream::pump);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &BodyStream::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    void pump()
    {
        // deleteLater() takes effect on a later turn of the event loop, so another signal can
        // still arrive first; the flag keeps a second end marker from being sent.
        if (finished || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // The limit is tested before reading, so one piece may overshoot it: with 250 KiB pending,
        // a further 64 KiB still goes in.
        while (pendingBytes(socket) < highWater) {
            const QByteArray piece = body->read(pieceSize);
            // An empty read ends the body. It must not go out as an ordinary chunk, because a
            // zero-length chunk is itself the end marker.
            if (piece.isEmpty()) {
                if (chunked)
                    socket->write("0\r\n\r\n");
                finished = true;
                deleteLater();
                return;
            }
            // The chunk size is written in hexadecimal: a full piece of 65536 bytes is announced
            // as "10000".
            if (chunked)
                socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                socket->write(piece);
        }
    }

private:
    QPointer<QTcpSocket> socket;
    std::unique_ptr<QIODevice> body;
    bool chunked = false;
    bool finished = false;
};

// Zeros for ever.
class EndlessDevice : public QIODevice
{
public:
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        std::memset(data, 0, size_t(maxSize));
        return maxSize;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

void writeText(QTcpSocket* socket, int status, const QByteArray& text, const QList<QByteArray>& extra = {})
{
    // The length counts bytes, not characters. An empty text, as for a redirect, gives 0, so the
    // client does not wait for a body.
    QList<QByteArray> lines = {"Content-Type: text/plain; charset=utf-8",
                               "Content-Length: " + QByteArray::number(text.size())};
    socket->write(PracticeHttp::head(status, lines + extra) + text);
}
} // namespace

PracticeDownload PracticeDownload::ofBytes(const QByteArray& bytes, bool withLength)
{
    PracticeDownload download;
    download.kind = Kind::Bytes;
    download.bytes = bytes;
    download.withLength = withLength;
    return download;
}

PracticeDownload PracticeDownload::ofFile(const QString& filePath, bool withLength)
{
    PracticeDownload download;
    download.kind = Kind::File;
    download.filePath = filePath;
    download.withLength = withLength;
    return download;
}

PracticeDownload PracticeDownload::refusal(int status)
{
    PracticeDownload download;
    download.kind = Kind::Status;
    download.status = status;
    return download;
}

PracticeDownload PracticeDownload::redirect(const QUrl& location)
{
    PracticeDownload download;
    download.kind = Kind::Redirect;
    download.location = location;
    return download;
}

PracticeDownload PracticeDownload::stall(qint64 length, const QByteArray& firstBytes)
{
    PracticeDownload download;
    download.kind = Kind::Stall;
    download.length = length;
    download.bytes = firstBytes;
    return download;
}

PracticeDownload PracticeDownload::endless()
{
    PracticeDownload download;
    download.kind = Kind::Endless;
    download.withLength = false;
    return download;
}

const QString PracticeDownloads::prefix = QStringLiteral("/download/");

// Slashes in the name are encoded too, and "my app.exe" becomes "/download/my%20app.exe". serve()
// needs the path decoded again, because it looks names up as they were added.
QString PracticeDownloads::encodedPath(const QString& name)
{
    return prefix + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

void PracticeDownloads::serve(const QString& path, QTcpSocket* socket)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const auto found = isDownloadPath(path) ? downloads.constFind(path.mid(prefix.size())) : downloads.cend();
    if (found == downloads.cend()) {
        writeText(socket, 404, PracticeHttp::reasonPhrase(404));
        return;
    }
    const PracticeDownload& download = *found;
    std::unique_ptr<QIODevice> body;
    qint64 length = 0;
    switch (download.kind) {
    case PracticeDownload::Kind::Status:
        writeText(socket, download.status, PracticeHttp::reasonPhrase(download.status));
        return;
    case PracticeDownload::Kind::Redirect:
        writeText(socket, 302, {}, {"Location: " + download.location.toEncoded()});
        return;
    // The socket stays open and no stream is made. With a length of 1000 and 10 first bytes, the
    // client waits for 990 that do not come.
    case PracticeDownload::Kind::Stall: {
        QList<QByteArray> lines = {"Content-Type: application/octet-stream"};
        if (download.withLength)
            lines.append("Content-Length: " + QByteArray::number(download.length));
        socket->write(PracticeHttp::head(200, lines) + download.bytes);
        return;
    }
    case PracticeDownload::Kind::Bytes: {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(download.bytes);
        length = download.bytes.size();
        body = std::move(buffer);
        break;
    }
    case PracticeDownload::Kind::Endless:
        body = std::make_unique<EndlessDevice>();
        break;
    case PracticeDownload::Kind::File: {
        auto file = std::make_unique<QFile>(download.filePath);
        length = file->size();
        body = std::move(file);
        break;
    }
    }
    // Opened before the head is written: a file that cannot be opened can still become a 500 now,
    // but not after a 200 has gone out.
    if (!body->open(QIODevice::ReadOnly)) {
        writeText(socket, 500, PracticeHttp::reasonPhrase(500));
        return;
    }
    QList<QByteArray> lines = {"Content-Type: application/octet-stream", "Connection: keep-alive"};
    lines.append(download.withLength ? "Content-Length: " + QByteArray::number(length)
                                     : QByteArray("Transfer-Encoding: chunked"));
    // The stream made next belongs to the socket, and the direct pump() call sends its first
    // pieces without waiting for a signal.
    socket->write(PracticeHttp::head(200, lines));
    (new BodyStream(socket, std::move(body), !download.withLength))->pump();
}
