#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

// The handle that cancels one download attempt; each attempt gets a new one.
class CancelToken : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The first reason wins; later calls do nothing.
    void cancel(const QString& why);
    bool isCancelled() const { return cancelled; }
    QString reason() const { return why; }

Q_SIGNALS:
    void cancelledNow();

private:
    bool cancelled = false;
    QString why;
};

// The installer's own HTTP client, apart from the API client: no origin, no token. The one TLS configuration,
// redirects followed but never from https to http, and a receive time-out on the clock.
class InstallerDownload : public QObject
{
    Q_OBJECT
public:
    explicit InstallerDownload(QObject* parent = nullptr);
    ~InstallerDownload() override;

    // Bytes received so far and the total of the answer's length header, -1 when the answer has none.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // GETs `url` and writes the body to `savePath` (created, or emptied) as it arrives, so memory stays flat
    // whatever the size. Gives the answer's status; every status below 500 is an answer, one of 500 or more a
    // failure (UpdateFailure, ServerError). The other failures: TimedOut when no byte moved for
    // receiveTimeout, CannotCreateFile or CannotWriteFile for the file, Cancelled with the reason when
    // `cancel` fires or the client is closed, and Transport with the transport's error otherwise.
    QCoro::Task<int> download(QString url, QString savePath, QPointer<CancelToken> cancel, Progress progress);

    // Aborts the running download and refuses new ones.
    void close();

    // Time without any byte moving (connecting or receiving) after which a download fails.
    static std::chrono::milliseconds receiveTimeout;
    // The largest installer taken, far above a real one (about 15 MB). A length header above it, or above
    // the free space of the file's disk, fails the download before its body (TooLarge); a body without one
    // fails as it passes either. A failed download leaves no file.
    static qint64 maxBytes;

private:
    QNetworkAccessManager* manager;
    QPointer<QNetworkReply> running;
    bool closed = false;
};
