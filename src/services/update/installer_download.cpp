#include "services/update/installer_download.h"

#include "base/network.h"
#include "common/network_diagnosis.h"
#include "framework/clock.h"
#include "services/update/update_failure.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

using namespace std::chrono_literals;

std::chrono::milliseconds InstallerDownload::receiveTimeout = 1800s;
qint64 InstallerDownload::maxBytes = qint64(1) << 30;

using Kind = Update::FailureKind;

namespace {
constexpr qint64 mebibyte = 1024 * 1024;

// Why a body of `length` bytes is not written: over the bound, or more than `available`, the free space
// its disk had when the download began; empty when it may be.
QString sizeRefusal(qint64 length, qint64 available)
{
    if (length > InstallerDownload::maxBytes)
        return QStringLiteral("安装包超过 %1 MB，已停止下载").arg(InstallerDownload::maxBytes / mebibyte);
    if (available >= 0 && length > available)
        return QStringLiteral("磁盘空间不足：安装包需要 %1 MB，可用 %2 MB")
            .arg((length + mebibyte - 1) / mebibyte)
            .arg(available / mebibyte);
    return {};
}
// Qt stops reading the socket while this much is waiting, so a slow disk never fills the memory.
constexpr qint64 readBufferBytes = 1024 * 1024;

// The transport's error text without the link (a link can hold anything, even "404").
QString transportText(QNetworkReply* reply, const NetworkDiagnosis::ReplyWatch& watch, const QString& url)
{
    if (reply->error() == QNetworkReply::InsecureRedirectError)
        return QStringLiteral("Redirect from https to http refused");
    QString text = watch.errorText();
    for (const QString& link : {url, reply->url().toString(), reply->request().url().toString()})
        if (!link.isEmpty())
            text.replace(link, QStringLiteral("<download link>"));
    return text;
}
} // namespace

void CancelToken::cancel(const QString& reason)
{
    if (cancelled)
        return;
    cancelled = true;
    why = reason;
    Q_EMIT cancelledNow();
}

InstallerDownload::InstallerDownload(QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this))
{
}

InstallerDownload::~InstallerDownload()
{
    close();
}

void InstallerDownload::close()
{
    closed = true;
    if (running)
        running->abort();
}

QCoro::Task<int> InstallerDownload::download(QString url, QString savePath, QPointer<CancelToken> cancel,
                                             Progress progress)
{
    if (closed)
        throw UpdateFailure(Kind::Cancelled, QStringLiteral("Download client closed"));
    const auto cancelText = [&cancel] {
        return QStringLiteral("Download cancelled: ") + (cancel ? cancel->reason() : QString());
    };
    if (cancel && cancel->isCancelled())
        throw UpdateFailure(Kind::Cancelled, cancelText());

    QFile file(savePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateFailure(Kind::CannotCreateFile,
                            QStringLiteral("Cannot create file: ") + file.errorString());
    // Nothing of a failed download stays on disk: the file goes unless the download ends well.
    bool succeeded = false;
    const auto removeUnlessSucceeded = qScopeGuard([&file, &succeeded] {
        if (!succeeded)
            file.remove();
    });

    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(Network::tlsConfiguration());
    request.setRawHeader("Accept", "*/*");
    // Accept-Encoding is left to Qt: it asks for what it can decode and decodes it, so the file always holds
    // the installer itself (a hand-set header would leave compressed bytes in the file).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(0); // the idle timer below is on the clock

    QNetworkReply* reply = manager->get(request);
    running = reply;
    reply->setReadBufferSize(readBufferBytes);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    const NetworkDiagnosis::ReplyWatch watch(reply);

    bool timedOut = false;
    bool answered = false;
    bool cancelled = false;
    QString writeError;
    QString sizeError;
    qint64 received = 0;
    ClockTimer idle;
    idle.start(receiveTimeout, true);
    const auto restart = [&idle] { idle.start(receiveTimeout, true); };
    QObject::connect(&idle, &ClockTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    const QStorageInfo disk(QFileInfo(savePath).absolutePath());
    const qint64 available = disk.isValid() ? disk.bytesAvailable() : -1;
    // True when the download ends here. The abort resumes the coroutine at once, which may end its frame:
    // nothing of it is touched after.
    const auto refuseSize = [&sizeError, reply, available](qint64 length) {
        QString refusal = sizeRefusal(length, available);
        if (refusal.isEmpty())
            return false;
        sizeError = std::move(refusal);
        reply->abort();
        return true;
    };
    QObject::connect(reply, &QNetworkReply::encrypted, &idle, restart);
    if (cancel)
        QObject::connect(cancel, &CancelToken::cancelledNow, &idle, [&cancelled, reply] {
            cancelled = true;
            reply->abort();
        });
    const auto total = [reply]() -> qint64 {
        // A length header counts encoded bytes when Qt decodes the body: no total then.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() && (encoding.isEmpty() || encoding == "identity") ? length.toLongLong() : -1;
    };
    // The length header is checked before the body comes, what arrives as it comes (an answer without a
    // length, or longer than its header).
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle,
                     [&answered, restart, &refuseSize, &total] {
                         answered = true;
                         restart();
                         refuseSize(std::max<qint64>(total(), 0));
                     });
    const auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || !writeError.isEmpty() || !sizeError.isEmpty() ||
            refuseSize(received + chunk.size()))
            return;
        if (file.write(chunk) != chunk.size()) {
            writeError = QStringLiteral("Cannot write file: ") + file.errorString();
            reply->abort();
            return;
        }
        received += chunk.size();
        restart();
        if (progress)
            progress(received, total());
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &idle, drain);

    co_await reply;
    idle.stop();
    drain();
    running.clear();
    if (!file.flush() && writeError.isEmpty())
        writeError = QStringLiteral("Cannot write file: ") + file.errorString();
    file.close();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status =
        statusAttribute.isValid() ? std::optional(statusAttribute.toInt()) : std::nullopt;
    if (timedOut)
        throw UpdateFailure(Kind::TimedOut, answered ? QStringLiteral("receive timeout")
                                                     : QStringLiteral("connection timeout"));
    if (cancelled)
        throw UpdateFailure(Kind::Cancelled, cancelText());
    if (!sizeError.isEmpty())
        throw UpdateFailure(Kind::TooLarge, sizeError);
    if (!writeError.isEmpty())
        throw UpdateFailure(Kind::CannotWriteFile, writeError);
    if (closed)
        throw UpdateFailure(Kind::Cancelled, QStringLiteral("Download client closed"));
    if (status && *status >= 500)
        throw UpdateFailure(Kind::ServerError, QStringLiteral("Bad response: HTTP status %1").arg(*status));
    // Qt reports statuses from 400 on as errors; below 500 they are answers here.
    if (!status)
        throw UpdateFailure(Kind::Transport, Failure::transport(reply->error() != QNetworkReply::NoError
                                                                    ? transportText(reply, watch, url)
                                                                    : QStringLiteral("No HTTP answer"),
                                                                std::nullopt, watch.wrongClock()));
    if (reply->error() != QNetworkReply::NoError && *status < 400)
        throw UpdateFailure(Kind::Transport, transportText(reply, watch, url));
    succeeded = true;
    co_return *status;
}
