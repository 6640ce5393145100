#pragma once

#include "services/update/installer_download.h"
#include "services/update/installer_files.h"
#include "services/update/update_failure.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The update to an announced installer, one attempt at a time, as a state machine:
//
//   Elsewhere                      the installer cannot run on this system: nothing is ever downloaded
//   Ready ── run ──▶ Downloading ──▶ Verifying ──▶ Launching ──▶ Finished (the installer ran and ended)
//     ▲                  │             │             │
//     └──── cancel ──────┴─────────────┴─────────────┘         any of them ──▶ Failed(kind) ── run ──▶ ...
//
// Downloading fetches the link into a folder made fresh for the attempt that only this user can enter;
// Verifying makes the file read-only and checks its signature; Launching checks that the file is the one
// checked and starts it. A cancel shows the offer again at once; a check or a start under way cannot be
// stopped, so that attempt ends when its step does (a cancelled check fails as Cancelled, its installer is
// never started). Only the newest attempt moves the state; an older one's end is only logged.
class UpdateProcedure : public QObject
{
    Q_OBJECT
public:
    enum class Step
    {
        Elsewhere,
        Ready,
        Downloading,
        Verifying,
        Launching,
        Finished,
        Failed,
    };
    Q_ENUM(Step)

    // What an attempt needs of the system, handed in by whoever makes the procedure.
    struct Seams
    {
        InstallerFiles::Verifier verify;
        InstallerFiles::Launcher launch;
        // The folder in which each attempt makes its own.
        std::function<QString()> temporaryFolder;
        // Whether the announced installer (a Windows program) can run here.
        bool installerRunsHere = false;

        // This system's: its signature check, its program start, its temporary folder, an installer on
        // Windows only.
        static Seams platform();
    };

    // `link` is the announced installer's download link, `announcedVersion` the version the server names for
    // it, which the installer's own version resource must carry.
    UpdateProcedure(QString link, QString announcedVersion, Seams seams, QObject* parent = nullptr);
    // Cancels the running attempt ("Dialog disposed"), closes the download client and reports nothing more.
    ~UpdateProcedure() override;

    Step step() const { return current; }
    // The share of the installer received in this attempt, 0 to 1.
    double progress() const { return received; }
    // In Failed: why, and the detail the debug line and the toast carry.
    std::optional<Update::FailureKind> failureKind() const { return failure; }
    QString failureDetail() const { return detail; }
    // The newest attempt's handle; none before the first attempt.
    CancelToken* cancelToken() const { return token; }
    // Where the newest attempt saves the installer.
    QString savePath() const { return lastSavePath; }

    // The share received, or none when the answer gives no total (or a total of 0, which has no sound share):
    // the progress is then left as it is.
    static std::optional<double> progressOf(qint64 received, qint64 total);

    // A new attempt, which replaces any running one; nothing in Elsewhere.
    QCoro::Task<> run();
    // Back to Ready; the running attempt is cancelled ("用户取消下载").
    void cancel();

Q_SIGNALS:
    void changed();
    // The newest attempt failed: the procedure is in Failed.
    void failed(Update::FailureKind kind, const QString& detail);
    // An attempt's installer ran and ended (also one cancelled while it ran): the client is to end.
    void installerEnded();

private:
    void moveTo(CancelToken* attempt, Step step);
    void end(CancelToken* attempt, const UpdateFailure& failure, const QString& savePath);

    QString link;
    QString announcedVersion;
    Seams seams;
    Step current;
    double received = 0;
    std::optional<Update::FailureKind> failure;
    QString detail;
    bool disposed = false;
    InstallerDownload* downloadClient;
    QPointer<CancelToken> token;
    QString lastSavePath;
};
