#pragma once

#include "models/version_info.h"
#include "services/update/update_procedure.h"

#include <QObject>
#include <functional>
#include <qcoro/qcorotask.h>

// The compulsory update offer for a newer version, opened over the launch screen (Shell::openDialog). It
// cannot be dismissed: every way out ends the process. `seams` are what its attempts need of the system.
struct UpdateDialogRequest
{
    VersionInfo versionInfo;
    UpdateProcedure::Seams seams;
};

// The update dialog's state: the procedure's steps as the dialog shows them (the offer, the download with
// its bar, the failed attempt; where the announced installer cannot run, only the version and how it is
// installed there), the toasts of an attempt's end, and the dialog's ways out.
class UpdateDialogState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(bool downloadFailed READ downloadFailed NOTIFY changed)
public:
    // `isShown` tells whether the dialog is still shown.
    UpdateDialogState(const UpdateDialogRequest& request, std::function<bool()> isShown,
                      QObject* parent = nullptr);

    const UpdateProcedure& procedure() const { return *update; }
    // From the start of a download until the process ends, whatever step the attempt is in.
    bool isDownloading() const;
    double downloadProgress() const { return update->progress(); }
    bool downloadFailed() const { return update->step() == UpdateProcedure::Step::Failed; }
    bool installerRunsHere() const { return update->step() != UpdateProcedure::Step::Elsewhere; }
    // The whole percent shown beside the bar: truncated, not rounded.
    int percent() const { return percentOf(downloadProgress()); }
    static int percentOf(double progress);
    CancelToken* cancelToken() const { return update->cancelToken(); }
    QString savePath() const { return update->savePath(); }

    // One download attempt ("立即更新", "重试"); does nothing where the installer cannot run.
    QCoro::Task<> _downloadAndInstall();
    // "取消下载".
    void cancelDownload();
    // "退出", "暂不更新": ends the process with exit code 0.
    static void _exitApp();
    // The dialog's left button: "取消下载" while downloading, else the way out.
    void cancelOrExit();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _endAfterInstall();

    std::function<bool()> shown;
    UpdateProcedure* update;
};
