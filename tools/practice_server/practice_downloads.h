#pragma once

// Installers under "/download/<name>": bytes or a file streamed in pieces (memory stays flat whatever the
// size), with or without a length header, refusals, redirects, a stall and a body that never ends.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpSocket;

struct PracticeDownload
{
    enum class Kind
    {
        Bytes,    // `bytes`
        File,     // the file at `filePath`, read as it is sent
        Status,   // HTTP `status` with a short text body
        Redirect, // 302 to `location`
        Stall,    // the head (200, `length` when withLength) and `bytes`, then silence
        Endless,  // a chunked body of zeros that never ends, sent as fast as the client reads it
    };
    Kind kind = Kind::Bytes;
    QByteArray bytes;
    QString filePath;
    int status = 200;
    QUrl location;
    qint64 length = 0;      // what a stall's length header announces
    bool withLength = true; // false: no Content-Length, the body goes in chunks (Transfer-Encoding: chunked)

    static PracticeDownload ofBytes(const QByteArray& bytes, bool withLength = true);
    // Read piece by piece while it is sent, never whole: for installers of any size.
    static PracticeDownload ofFile(const QString& filePath, bool withLength = true);
    static PracticeDownload refusal(int status); // 403, 404, 500, ...
    static PracticeDownload redirect(const QUrl& location);
    // The head announcing `length` bytes and `firstBytes`, then nothing more: for a client's time-out.
    static PracticeDownload stall(qint64 length, const QByteArray& firstBytes = {});
    // A body without end (no length header), for a client's size bound; memory stays flat here too.
    static PracticeDownload endless();
};

class PracticeDownloads : public QObject
{
public:
    explicit PracticeDownloads(QObject* parent = nullptr) : QObject(parent) {}

    static const QString prefix; // "/download/"
    static bool isDownloadPath(const QString& path) { return path.startsWith(prefix); }
    // The path of a name, percent-encoded as UTF-8.
    static QString encodedPath(const QString& name);

    void add(const QString& name, const PracticeDownload& download) { downloads.insert(name, download); }
    // Answers a request for `path` (percent-decoded) on the socket: 404 for anything not added.
    void serve(const QString& path, QTcpSocket* socket);

private:
    QHash<QString, PracticeDownload> downloads;
};
