/*
 * Turns a failure kind into the toast's wording: four kinds have a fixed sentence that ignores
 * `detail`, the others put `detail` behind a common prefix.
 */
#include "services/update/update_failure.h"

QString Update::toastText(FailureKind kind, const QString& detail)
{
    switch (kind) {
    case FailureKind::CannotCreateFile:
        return QStringLiteral("下载失败：无法创建文件");
    case FailureKind::NotFound:
        return QStringLiteral("下载失败：文件不存在");
    case FailureKind::Forbidden:
        return QStringLiteral("下载失败：没有访问权限");
    case FailureKind::TimedOut:
        return QStringLiteral("下载失败：连接超时");
    // Named one by one without a default, so compilers that warn about unhandled enumerators point
    // here when FailureKind grows.
    case FailureKind::InvalidLink:
    case FailureKind::RefusedStatus:
    case FailureKind::ServerError:
    case FailureKind::Transport:
    case FailureKind::CannotWriteFile:
    case FailureKind::TooLarge:
    case FailureKind::MissingFile:
    case FailureKind::EmptyFile:
    case FailureKind::Untrusted:
    case FailureKind::WrongVersion:
    case FailureKind::ChangedAfterCheck:
    case FailureKind::Cancelled:
    case FailureKind::CannotStart:
        break;
    }
    return QStringLiteral("下载失败：") + detail;
}
