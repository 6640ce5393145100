/*
 * Turns the steps of one UpdateProcedure into what the update dialog shows and does. Step changes
 * are passed on as changed(), a failure becomes a toast, and installerEnded starts a detached
 * coroutine that says goodbye and ends the process. `shown` is asked before each toast, so none
 * appears for a dialog that is gone.
 */
#include "component/dialogs/update_dialog_logic.h"

#include "framework/clock.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"

#include <cmath>

using namespace std::chrono_literals;
using Step = UpdateProcedure::Step;

UpdateDialogState::UpdateDialogState(const UpdateDialogRequest& request, std::function<bool()> isShown,
                                     QObject* parent)
    : QObject(parent), shown(std::move(isShown)),
      update(new UpdateProcedure(request.versionInfo.appUrlWin, request.versionInfo.appVersion, request.seams,
                                 this))
{
    connect(update, &UpdateProcedure::changed, this, &UpdateDialogState::changed);
    connect(update, &UpdateProcedure::failed, this, [this](Update::FailureKind kind, const QString& detail) {
        if (shown())
            Shell::showTextToast(Update::toastText(kind, detail));
    });
    connect(update, &UpdateProcedure::installerEnded, this,
            [this] { startDetached(lcVersion, _endAfterInstall()); });
}

bool UpdateDialogState::isDownloading() const
{
    switch (update->step()) {
    case Step::Downloading:
    case Step::Verifying:
    case Step::Launching:
    // Finished still counts, so the offer does not come back during the last two seconds before
    // the exit.
    case Step::Finished:
        return true;
    case Step::Elsewhere:
    case Step::Ready:
    case Step::Failed:
        return false;
    }
    return false;
}

int UpdateDialogState::percentOf(double progress)
{
    // A hair of tolerance keeps 0.29 (28.999... after the multiplication) at 29 without rounding 99.9 up.
    return int(std::floor(progress * 100 + 1e-9));
}

QCoro::Task<> UpdateDialogState::_downloadAndInstall()
{
    return update->run();
}

void UpdateDialogState::cancelDownload()
{
    update->cancel();
}

void UpdateDialogState::_exitApp()
{
    Shell::exitApplication(0);
}

void UpdateDialogState::cancelOrExit()
{
    if (isDownloading())
        cancelDownload();
    else
        _exitApp();
}

QCoro::Task<> UpdateDialogState::_endAfterInstall()
{
    if (!shown())
        co_return;
    Shell::showTextToast(QStringLiteral("下载完成，请按照提示完成安装"));
    // Leaves the toast readable before the process ends. Nothing of this object is used after the
    // wait, because _exitApp() is static.
    co_await Clock::wait(2s);
    _exitApp();
}
