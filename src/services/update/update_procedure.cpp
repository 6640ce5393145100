#include "services/update/update_procedure.h"

#include "base/settings.h"
#include "framework/log.h"
#include "platform/code_signature.h"
#include "platform/program_launcher.h"
#include "quorvane_version.h"
#include "services/update/installer_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

using Kind = Update::FailureKind;

UpdateProcedure::Seams UpdateProcedure::Seams::platform()
{
#ifdef Q_OS_WIN
    constexpr bool installerRunsHere = true;
#else
    // The server publishes a Windows installer only; elsewhere the system's software manager updates.
    constexpr bool installerRunsHere = false;
#endif
    return {CodeSignature::verify, ProgramLauncher::runAndWait, [] { return QDir::tempPath(); },
            installerRunsHere};
}

UpdateProcedure::UpdateProcedure(QString installerLink, QString version, Seams attemptSeams, QObject* parent)
    : QObject(parent), link(std::move(installerLink)), announcedVersion(std::move(version)),
      seams(std::move(attemptSeams)), current(seams.installerRunsHere ? Step::Ready : Step::Elsewhere),
      downloadClient(new InstallerDownload(this))
{
}

UpdateProcedure::~UpdateProcedure()
{
    disposed = true;
    if (token)
        token->cancel(QStringLiteral("Dialog disposed"));
    downloadClient->close();
}

std::optional<double> UpdateProcedure::progressOf(qint64 received, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    // A server that sends more than it announced still fills the bar only once.
    return std::min(1.0, double(received) / double(total));
}

void UpdateProcedure::moveTo(CancelToken* attempt, Step step)
{
    // A cancelled or replaced attempt goes on to its end without showing it.
    if (!attempt || attempt != token || attempt->isCancelled() || current == step)
        return;
    current = step;
    Q_EMIT changed();
}

void UpdateProcedure::cancel()
{
    if (current != Step::Elsewhere) {
        current = Step::Ready;
        received = 0;
        Q_EMIT changed();
    }
    // After the step: the aborted download may end the attempt (as Failed) before this returns.
    if (token)
        token->cancel(QStringLiteral("用户取消下载"));
}

QCoro::Task<> UpdateProcedure::run()
{
    if (current == Step::Elsewhere) {
        qCDebug(lcVersion) << "The installer cannot run on this platform: nothing is downloaded";
        co_return;
    }
    QPointer<UpdateProcedure> self(this);
    if (token)
        token->deleteLater();
    token = new CancelToken(this);
    QPointer<CancelToken> attempt = token;
    current = Step::Downloading;
    received = 0;
    failure.reset();
    detail.clear();
    lastSavePath.clear();
    Q_EMIT changed();
    // Copies: the seams and the settings stay as they were when the attempt began.
    const Seams attemptSeams = seams;
    const InstallationSettings& settings = InstallationSettings::current();
    std::unique_ptr<QTemporaryDir> folder;
    QString savePath;
    try {
        const QUrl uri(link, QUrl::StrictMode);
        // Only a web link: any other scheme (file:, data:, qrc:) would fetch something that is not a
        // download.
        const QString scheme = uri.scheme().toLower();
        if (link.isEmpty() || !uri.isValid() || uri.isRelative() || uri.hasFragment() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || uri.host().isEmpty())
            throw UpdateFailure::own(Kind::InvalidLink, QStringLiteral("无效的下载链接"));

        folder = InstallerFiles::privateFolder(attemptSeams.temporaryFolder());
        savePath = QDir(folder->path()).filePath(InstallerFiles::safeFileName(uri));
        lastSavePath = savePath;

        auto onProgress = [self, attempt](qint64 bytes, qint64 total) {
            const std::optional<double> share = progressOf(bytes, total);
            if (!self || self->token != attempt || self->current != Step::Downloading || !share)
                return;
            self->received = *share;
            Q_EMIT self->changed();
        };
        auto transfer = downloadClient->download(link, savePath, attempt, onProgress);
        const int status = co_await std::move(transfer);
        if (!self || self->disposed)
            co_return;
        if (status == 404)
            throw UpdateFailure::own(Kind::NotFound, QStringLiteral("服务器返回错误: 404"));
        if (status == 403)
            throw UpdateFailure::own(Kind::Forbidden, QStringLiteral("服务器返回错误: 403"));
        if (status != 200)
            throw UpdateFailure::own(Kind::RefusedStatus,
                                     QStringLiteral("服务器返回错误: ") + QString::number(status));
        const QFileInfo file(savePath);
        if (!file.exists())
            throw UpdateFailure::own(Kind::MissingFile, QStringLiteral("下载文件不存在"));
        if (file.size() == 0)
            throw UpdateFailure::own(Kind::EmptyFile, QStringLiteral("下载文件大小为0"));

        // From here on the file is read-only, in a folder only this user can enter; any change to it after
        // the check still stops the start.
        moveTo(attempt, Step::Verifying);
        QFile::setPermissions(savePath, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const InstallerFiles::Identity checked = InstallerFiles::identity(savePath);
        auto check = InstallerFiles::verify(attemptSeams.verify, savePath, settings.installerPublisher,
                                            settings.caCertsFile);
        const CodeSignature::Verdict verdict = co_await std::move(check);
        if (!self || self->disposed)
            co_return;
        // A cancel cannot stop the check, but the installer of a cancelled attempt is never started.
        if (!attempt || attempt->isCancelled())
            throw UpdateFailure(Kind::Cancelled, QStringLiteral("Download cancelled: ") +
                                                     (attempt ? attempt->reason() : QString()));
        if (!verdict.trusted)
            throw UpdateFailure::own(Kind::Untrusted,
                                     QStringLiteral("安装包签名校验失败：") + verdict.message);
        // A signed installer of another version (an older one with known faults) is not installed either.
        if (const QString refusal =
                InstallerFiles::versionRefusal(savePath, announcedVersion, QStringLiteral(QUORVANE_VERSION));
            !refusal.isEmpty())
            throw UpdateFailure::own(Kind::WrongVersion, QStringLiteral("安装包版本校验失败：") + refusal);
        if (InstallerFiles::identity(savePath) != checked)
            throw UpdateFailure::own(Kind::ChangedAfterCheck,
                                     QStringLiteral("安装包在签名校验后被改动或替换"));

        moveTo(attempt, Step::Launching);
        auto start = InstallerFiles::runAndWait(attemptSeams.launch, savePath);
        const std::optional<QString> startFailure = co_await std::move(start);
        if (startFailure)
            throw UpdateFailure(Kind::CannotStart, *startFailure);
        // The installer may still want its file; it stays where it was started from.
        folder->setAutoRemove(false);
        if (!self || self->disposed)
            co_return;
        moveTo(attempt, Step::Finished);
        Q_EMIT installerEnded();
        co_return;
    } catch (const UpdateFailure& error) {
        if (self)
            self->end(attempt, error, savePath);
    }
    // Whatever the attempt left (a partial file included) goes with its folder.
}

void UpdateProcedure::end(CancelToken* attempt, const UpdateFailure& error, const QString& savePath)
{
    if (disposed)
        return;
    // A later attempt has taken over: this one's end must not change what that one shows.
    if (attempt == token) {
        current = Step::Failed;
        failure = error.kind();
        detail = error.text();
        Q_EMIT changed();
        Q_EMIT failed(error.kind(), error.text());
    }
    qCDebug(lcVersion).noquote() << QStringLiteral("下载失败: ") + error.text();
    if (savePath.isEmpty() || !QFileInfo::exists(savePath))
        return;
    QFile file(savePath);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.remove())
        qCDebug(lcVersion).noquote() << QStringLiteral("清理失败的下载文件失败: ") + file.errorString();
}
