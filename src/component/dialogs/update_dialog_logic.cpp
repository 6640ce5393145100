#include "component/dialogs/update_dialog_logic.h"

#include "base/failure.h"
#include "base/settings.h"
#include "framework/clock.h"
#include "framework/log.h"
#include "framework/shell.h"
#include "platform/code_signature.h"
#include "platform/program_launcher.h"
#include "quorvane_version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>

using namespace std::chrono_literals;

namespace {
// The failure's text says what it is: "Exception: " marks those the attempt raises itself.
[[noreturn]] void raise(const QString& message)
{
    throw Failure(QStringLiteral("Exception: ") + message);
}
} // namespace

UpdateDialogState::Platform& UpdateDialogState::platform()
{
#ifdef Q_OS_WIN
    constexpr bool installerRunsHere = true;
#else
    // The server publishes a Windows installer only; elsewhere the system's software manager updates.
    constexpr bool installerRunsHere = false;
#endif
    static Platform seams{CodeSignature::verify, ProgramLauncher::runAndWait, [] { return QDir::tempPath(); },
                          installerRunsHere};
    return seams;
}

UpdateDialogState::UpdateDialogState(VersionInfo info, std::function<bool()> isShown, QObject* parent)
    : QObject(parent), versionInfo(std::move(info)), shown(std::move(isShown)),
      runsHere(platform().installerRunsHere), downloadClient(new InstallerDownload(this))
{
}

UpdateDialogState::~UpdateDialogState()
{
    disposed = true;
    if (token)
        token->cancel(QStringLiteral("Dialog disposed"));
    downloadClient->close();
}

int UpdateDialogState::percentOf(double progress)
{
    // A hair of tolerance keeps 0.29 (28.999... after the multiplication) at 29 without rounding 99.9 up.
    return int(std::floor(progress * 100 + 1e-9));
}

std::optional<double> UpdateDialogState::progressOf(qint64 received, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    // A server that sends more than it announced still fills the bar only once.
    return std::min(1.0, double(received) / double(total));
}

QString UpdateDialogState::toastText(const QString& failure)
{
    if (failure.contains(QStringLiteral("Cannot create file")))
        return QStringLiteral("下载失败：无法创建文件");
    if (failure.contains(QStringLiteral("404")))
        return QStringLiteral("下载失败：文件不存在");
    if (failure.contains(QStringLiteral("403")))
        return QStringLiteral("下载失败：没有访问权限");
    if (failure.contains(QStringLiteral("timeout")))
        return QStringLiteral("下载失败：连接超时");
    return QStringLiteral("下载失败：") + failure;
}

void UpdateDialogState::cancelDownload()
{
    if (token)
        token->cancel(QStringLiteral("用户取消下载"));
    downloading = false;
    progress = 0;
    Q_EMIT changed();
}

void UpdateDialogState::_exitApp()
{
    Shell::exitApplication(0);
}

void UpdateDialogState::cancelOrExit()
{
    if (downloading)
        cancelDownload();
    else
        _exitApp();
}

QCoro::Task<> UpdateDialogState::_downloadAndInstall()
{
    if (!runsHere) {
        qCDebug(lcVersion) << "The installer cannot run on this platform: nothing is downloaded";
        co_return;
    }
    QPointer<UpdateDialogState> self(this);
    downloading = true;
    failed = false;
    progress = 0;
    Q_EMIT changed();
    if (token)
        token->deleteLater();
    token = new CancelToken(this);
    QPointer<CancelToken> attempt = token;
    lastSavePath.clear();
    const Platform seams = platform();
    const InstallationSettings& settings = InstallationSettings::current();
    std::unique_ptr<QTemporaryDir> folder;
    QString savePath;
    QString failure;
    try {
        const QString link = versionInfo.appUrlWin;
        const QUrl uri(link, QUrl::StrictMode);
        // Only a web link: any other scheme (file:, data:, qrc:) would fetch something that is not a
        // download.
        const QString scheme = uri.scheme().toLower();
        if (link.isEmpty() || !uri.isValid() || uri.isRelative() || uri.hasFragment() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || uri.host().isEmpty())
            raise(QStringLiteral("无效的下载链接"));

        folder = InstallerFiles::privateFolder(seams.temporaryFolder());
        savePath = QDir(folder->path()).filePath(InstallerFiles::safeFileName(uri));
        lastSavePath = savePath;

        auto onProgress = [self, attempt](qint64 received, qint64 total) {
            const std::optional<double> share = progressOf(received, total);
            if (!self || self->token != attempt || !self->downloading || !share)
                return;
            self->progress = *share;
            Q_EMIT self->changed();
        };
        auto transfer = downloadClient->download(link, savePath, attempt, onProgress);
        const int status = co_await std::move(transfer);
        if (!self || self->disposed)
            co_return;
        if (status != 200)
            raise(QStringLiteral("服务器返回错误: ") + QString::number(status));
        const QFileInfo file(savePath);
        if (!file.exists())
            raise(QStringLiteral("下载文件不存在"));
        if (file.size() == 0)
            raise(QStringLiteral("下载文件大小为0"));

        // From here on the file is read-only, in a folder only this user can enter; any change to it after
        // the check still stops the start.
        QFile::setPermissions(savePath, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const InstallerFiles::Identity checked = InstallerFiles::identity(savePath);
        auto check =
            InstallerFiles::verify(seams.verify, savePath, settings.installerPublisher, settings.caCertsFile);
        const CodeSignature::Verdict verdict = co_await std::move(check);
        if (!self || self->disposed)
            co_return;
        // A cancel cannot stop the check, but the installer of a cancelled attempt is never started.
        if (!attempt || attempt->isCancelled())
            throw Failure(QStringLiteral("Download cancelled: ") + (attempt ? attempt->reason() : QString()));
        if (!verdict.trusted)
            raise(QStringLiteral("安装包签名校验失败：") + verdict.message);
        // A signed installer of another version (an older one with known faults) is not installed either.
        if (const QString refusal = InstallerFiles::versionRefusal(savePath, versionInfo.appVersion,
                                                                   QStringLiteral(QUORVANE_VERSION));
            !refusal.isEmpty())
            raise(QStringLiteral("安装包版本校验失败：") + refusal);
        if (InstallerFiles::identity(savePath) != checked)
            raise(QStringLiteral("安装包在签名校验后被改动或替换"));

        auto run = InstallerFiles::runAndWait(seams.launch, savePath);
        const std::optional<QString> startFailure = co_await std::move(run);
        if (startFailure)
            throw Failure(*startFailure);
        // The installer may still want its file; it stays where it was started from.
        folder->setAutoRemove(false);
        if (!self || self->disposed || !self->shown())
            co_return;
        Shell::showTextToast(QStringLiteral("下载完成，请按照提示完成安装"));
        co_await Clock::wait(2s);
        _exitApp();
        co_return;
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (self)
        self->fail(attempt, failure, savePath);
    // Whatever the attempt left (a partial file included) goes with its folder.
}

void UpdateDialogState::fail(CancelToken* attempt, const QString& text, const QString& savePath)
{
    if (disposed || !shown())
        return;
    // A later attempt has taken over: this one's end must not change what that one shows.
    if (attempt == token) {
        failed = true;
        downloading = false;
        Q_EMIT changed();
        Shell::showTextToast(toastText(text));
    }
    qCDebug(lcVersion).noquote() << QStringLiteral("下载失败: ") + text;
    if (savePath.isEmpty() || !QFileInfo::exists(savePath))
        return;
    QFile file(savePath);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.remove())
        qCDebug(lcVersion).noquote() << QStringLiteral("清理失败的下载文件失败: ") + file.errorString();
}
