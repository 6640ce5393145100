#pragma once

#include "platform/code_signature.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;
class QUrl;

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
    // failure. Failures (Failure) carry "timeout" when no byte moved for receiveTimeout, "Cannot create file"
    // when the file cannot be opened, the reason when `cancel` fires, the size bound or the free space (see
    // maxBytes), and the transport's error otherwise. A failed download leaves no file.
    QCoro::Task<int> download(QString url, QString savePath, QPointer<CancelToken> cancel, Progress progress);

    // Aborts the running download and refuses new ones.
    void close();

    // Time without any byte moving (connecting or receiving) after which a download fails.
    static std::chrono::milliseconds receiveTimeout;
    // The largest installer taken, far above a real one (about 15 MB). A length header above it, or above
    // the free space of the file's disk, fails the download before its body; a body without one fails as it
    // passes either.
    static qint64 maxBytes;

private:
    QNetworkAccessManager* manager;
    QPointer<QNetworkReply> running;
    bool closed = false;
};

// The file side of an update attempt: where the installer goes, and checking and starting it away from the
// user-interface thread.
namespace InstallerFiles {

// A plain file name from the download link: the percent-decoded last segment of its path (trailing separators
// ignored), cut again at "\" so no decoded separator survives; control characters and those Windows forbids
// in names (<>:"/\|?*) become "_", trailing dots and blanks go, a Windows device name (CON, NUL, COM1...)
// gets a leading "_", and an empty or dots-only name becomes "installer.exe". The result is always one plain
// name inside the folder it is joined to.
QString safeFileName(const QUrl& url);

// A folder made fresh for one attempt inside `parent`, which only this user can enter: nobody else can swap
// the file between its check and its start. Fails with "Cannot create file" when it cannot be made.
std::unique_ptr<QTemporaryDir> privateFolder(const QString& parent);

// What identifies the file's content on disk: any change to it or any swap changes one of these.
struct Identity
{
    qint64 size = -1;
    QDateTime modified;
    QDateTime metadataChanged;
    QDateTime born;
    bool operator==(const Identity&) const = default;
};
Identity identity(const QString& path);

// Why the verified installer at `path` must not start: the "ProductVersion" of its own version resource is
// missing, is not the version the server announced, or is not newer than the running program's. Empty when
// it may start.
QString versionRefusal(const QString& path, const QString& announced, const QString& running);

using Verifier = std::function<CodeSignature::Verdict(const QString& path, const QString& publisher,
                                                      const QString& extraCaFile)>;
using Launcher = std::function<std::optional<QString>(const QString& path)>;

// Run the blocking platform calls on a thread of their own; the caller's coroutine resumes on its own thread.
QCoro::Task<CodeSignature::Verdict> verify(Verifier verifier, QString path, QString publisher,
                                           QString extraCaFile);
QCoro::Task<std::optional<QString>> runAndWait(Launcher launcher, QString path);

} // namespace InstallerFiles
