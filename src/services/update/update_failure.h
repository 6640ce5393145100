#pragma once

#include "base/failure.h"

#include <QObject>
#include <QString>

namespace Update {
Q_NAMESPACE

// Why an update attempt ended without starting the installer, decided once where the cause is known.
enum class FailureKind
{
    InvalidLink,       // the announced link is not a web link
    CannotCreateFile,  // no private folder, or the file cannot be opened for writing
    NotFound,          // HTTP 404
    Forbidden,         // HTTP 403
    RefusedStatus,     // any other answer below 500 but 200
    ServerError,       // HTTP 500 or above
    TimedOut,          // no byte moved for the receive time-out
    Transport,         // the connection failed (refused, TLS, a redirect to plain HTTP, no answer)
    CannotWriteFile,   // the disk refused a piece of the body
    TooLarge,          // the installer is over the size bound or the free space of its disk
    MissingFile,       // the answer was 200, but no file is there
    EmptyFile,         // the answer was 200 with an empty body
    Untrusted,         // the signature check refused the file
    WrongVersion,      // the installer's own version is not the announced one, or not newer than this one
    ChangedAfterCheck, // the file changed or was swapped between its check and its start
    Cancelled,         // the teacher cancelled, or the dialog went
    CannotStart,       // the installer could not be started
};
Q_ENUM_NS(FailureKind)

// The toast of a failed attempt: a fixed text for the kinds the teacher can act on, else "下载失败：" and the
// detail.
QString toastText(FailureKind kind, const QString& detail);
} // namespace Update

// A failure of an update attempt: its kind, and the detail that the debug line and the toast show.
class UpdateFailure : public Failure
{
public:
    UpdateFailure(Update::FailureKind kind, QString detail) : Failure(std::move(detail)), failureKind(kind) {}
    // A failure found below the update (the transport's, with what it knows of the cause) as this kind.
    UpdateFailure(Update::FailureKind kind, Failure cause) : Failure(std::move(cause)), failureKind(kind) {}
    // A failure that the attempt's own checks find (not the transport's or the platform's): its detail is
    // marked "Exception: ".
    static UpdateFailure own(Update::FailureKind kind, const QString& message)
    {
        return UpdateFailure(kind, QStringLiteral("Exception: ") + message);
    }

    Update::FailureKind kind() const { return failureKind; }

private:
    Update::FailureKind failureKind;
};
