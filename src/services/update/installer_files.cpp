#include "services/update/installer_files.h"

#include "base/utf8.h"
#include "platform/pe_version.h"
#include "services/update/update_failure.h"
#include "services/version_service.h"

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
    // Most file systems take 255 bytes; the end (the extension) is what matters to the system. The cut comes
    // before the checks below (a cut after them could leave a device name again), never inside a character,
    // and leaves room for the device name's "_".
    while (name.toUtf8().size() > 199)
        name.remove(0,
                    name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate() ? 2 : 1);
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.isEmpty())
        return fallback;
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch())
        name.prepend(QLatin1Char('_'));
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

QString InstallerFiles::versionRefusal(const QString& path, const QString& announced, const QString& running)
{
    const std::optional<std::u16string> own = PeVersion::productVersion(path.toStdU16String());
    if (!own)
        return QStringLiteral("安装包没有版本信息");
    const QString version = QString::fromStdU16String(*own);
    try {
        // The same numbers read either way round: neither is newer than the other.
        if (VersionService::_compareVersions(version, announced) ||
            VersionService::_compareVersions(announced, version))
            return QStringLiteral("安装包的版本（%1）不是服务器公布的版本（%2）").arg(version, announced);
        if (!VersionService::_compareVersions(running, version))
            return QStringLiteral("安装包的版本（%1）不比正在运行的版本（%2）新").arg(version, running);
    } catch (const Failure&) {
        return QStringLiteral("安装包的版本（%1）无法识别").arg(version);
    }
    return {};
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
