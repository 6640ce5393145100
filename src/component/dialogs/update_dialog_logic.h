#pragma once

#include "models/version_info.h"
#include "services/installer_download.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The compulsory update offer for a newer version, opened over the launch screen (Shell::openDialog). It
// cannot be dismissed: every way out ends the process.
struct UpdateDialogRequest
{
    VersionInfo versionInfo;
};

// The update dialog's state: one download attempt at a time, each with its own cancellation handle, in a
// folder made for it; the file is checked, then started, then the process ends. Where the announced
// installer (always a Windows program) cannot run, nothing is downloaded: the dialog only names the version
// and how it is installed there.
class UpdateDialogState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(bool downloadFailed READ downloadFailed NOTIFY changed)
public:
    // The outside of an attempt, replaced by tests.
    struct Platform
    {
        InstallerFiles::Verifier verify;
        InstallerFiles::Launcher launch;
        std::function<QString()> temporaryFolder;
        // Whether this platform can start the announced installer (Windows only).
        bool installerRunsHere;
    };
    static Platform& platform();

    // `isShown` tells whether the dialog is still shown.
    UpdateDialogState(VersionInfo versionInfo, std::function<bool()> isShown, QObject* parent = nullptr);
    // Disposal: cancels the running attempt ("Dialog disposed") and closes the download client.
    ~UpdateDialogState() override;

    bool isDownloading() const { return downloading; }
    double downloadProgress() const { return progress; }
    bool downloadFailed() const { return failed; }
    bool installerRunsHere() const { return runsHere; }
    // The whole percent shown beside the bar: truncated, not rounded.
    int percent() const { return percentOf(progress); }
    static int percentOf(double progress);
    // The share received, or none when the answer gives no total (or a total of 0, which has no sound share):
    // the bar is then left as it is.
    static std::optional<double> progressOf(qint64 received, qint64 total);
    CancelToken* cancelToken() const { return token; }
    QString savePath() const { return lastSavePath; }

    // One download attempt ("立即更新", "重试"); does nothing where the installer cannot run.
    QCoro::Task<> _downloadAndInstall();
    // "取消下载".
    void cancelDownload();
    // "退出", "暂不更新": ends the process with exit code 0.
    static void _exitApp();
    // The dialog's left button: "取消下载" while downloading, else the way out.
    void cancelOrExit();

    // The toast for a failed attempt's text.
    static QString toastText(const QString& failure);

Q_SIGNALS:
    void changed();

private:
    void fail(CancelToken* attempt, const QString& text, const QString& savePath);

    VersionInfo versionInfo;
    std::function<bool()> shown;
    bool downloading = false;
    double progress = 0;
    bool failed = false;
    bool disposed = false;
    bool runsHere;
    InstallerDownload* downloadClient;
    QPointer<CancelToken> token;
    QString lastSavePath;
};
