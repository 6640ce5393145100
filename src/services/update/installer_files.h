#pragma once

#include "platform/code_signature.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QTemporaryDir;
class QUrl;

// The file side of an update attempt: where the installer goes, and checking and starting it away from the
// user-interface thread.
namespace InstallerFiles {

// A plain file name from the download link: the percent-decoded last segment of its path (trailing separators
// ignored), cut again at "\" so no decoded separator survives; control characters and those Windows forbids
// in names (<>:"/\|?*) become "_", trailing dots and blanks go, a Windows device name (CON, NUL, COM1...)
// gets a leading "_", and an empty or dots-only name becomes "installer.exe". The result is always one plain
// name inside the folder it is joined to.
QString safeFileName(const QUrl& url);

// A folder made fresh for one attempt inside `parent`, which only this user can enter: nobody else can swap
// the file between its check and its start. Fails (CannotCreateFile) when it cannot be made.
std::unique_ptr<QTemporaryDir> privateFolder(const QString& parent);

// What identifies the file's content on disk: any change to it or any swap changes one of these.
struct Identity
{
    qint64 size = -1;
    QDateTime modified;
    QDateTime metadataChanged;
    QDateTime born;
    bool operator==(const Identity&) const = default;
};
Identity identity(const QString& path);

// Why the verified installer at `path` must not start: the "ProductVersion" of its own version resource is
// missing, is not the version the server announced, or is not newer than the running program's. Empty when
// it may start.
QString versionRefusal(const QString& path, const QString& announced, const QString& running);

using Verifier = std::function<CodeSignature::Verdict(const QString& path, const QString& publisher,
                                                      const QString& extraCaFile)>;
using Launcher = std::function<std::optional<QString>(const QString& path)>;

// Run the blocking platform calls on a thread of their own; the caller's coroutine resumes on its own thread.
QCoro::Task<CodeSignature::Verdict> verify(Verifier verifier, QString path, QString publisher,
                                           QString extraCaFile);
QCoro::Task<std::optional<QString>> runAndWait(Launcher launcher, QString path);

} // namespace InstallerFiles
