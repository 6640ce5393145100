#include "services/update/installer_files.h"

#include "base/utf8.h"
#include "services/update/update_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <qcoro/qcorofuture.h>

namespace {
template <class Result> QCoro::Task<Result> onOwnThread(std::function<Result()> work)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThread* thread = QThread::create([work = std::move(work), promise] {
        promise->addResult(work());
        promise->finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_return co_await future;
}
} // namespace

QString InstallerFiles::safeFileName(const QUrl& url)
{
    const QString fallback = QStringLiteral("installer.exe");
    QString path = Utf8::decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    QString name =
        path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringView(u"<>:\"/\\|?*").contains(c))
            c = QLatin1Char('_');
    }
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.isEmpty())
        return fallback;
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch())
        name.prepend(QLatin1Char('_'));
    // Most file systems take 255 bytes; the end (the extension) is what matters to the system.
    while (name.toUtf8().size() > 200)
        name.remove(0, 1);
    return name;
}

std::unique_ptr<QTemporaryDir> InstallerFiles::privateFolder(const QString& parent)
{
    // QTemporaryDir makes a new folder with a random name that only its owner may enter.
    auto folder =
        std::make_unique<QTemporaryDir>(QDir(parent).filePath(QStringLiteral("quorvane-update-XXXXXX")));
    if (!folder->isValid())
        throw UpdateFailure(
            Update::FailureKind::CannotCreateFile,
            QStringLiteral("Cannot create file: no private folder in the temporary folder: ") +
                folder->errorString());
    return folder;
}

InstallerFiles::Identity InstallerFiles::identity(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified(), info.metadataChangeTime(), info.birthTime()};
}

// Plain functions, not coroutines: the work is handed on whole, never held in a frame of their own.
QCoro::Task<CodeSignature::Verdict> InstallerFiles::verify(Verifier verifier, QString path, QString publisher,
                                                           QString extraCaFile)
{
    return onOwnThread<CodeSignature::Verdict>(
        [verifier = std::move(verifier), path, publisher, extraCaFile] {
            return verifier(path, publisher, extraCaFile);
        });
}

QCoro::Task<std::optional<QString>> InstallerFiles::runAndWait(Launcher launcher, QString path)
{
    return onOwnThread<std::optional<QString>>(
        [launcher = std::move(launcher), path] { return launcher(path); });
}
