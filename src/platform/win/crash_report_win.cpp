/*
 * Prepares the folder for crash dumps and hands it to WinCrashReport as native wide paths, with
 * the log file and the log category's prefix.
 */
#include "platform/crash_report.h"

#include "framework/log.h"
#include "platform/win/win_crash_report.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

void CrashReport::install(const QString& logFile)
{
    const QString dumps = folder();
    // A failure here is only logged; the installation below still goes ahead.
    if (!QDir().mkpath(dumps))
        qCWarning(lcPlatform).noquote() << "crash reports cannot be written to" << dumps;
    // Made absolute, so a later change of working directory does not matter.
    const QString log = logFile.isEmpty() ? QString() : QFileInfo(logFile).absoluteFilePath();
    WinCrashReport::install({QDir::toNativeSeparators(dumps).toStdWString(), L"quorvane",
                             QDir::toNativeSeparators(log).toStdWString(),
                             "[" + std::string(lcApp().categoryName()) + "] "});
}

QString CrashReport::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/crashes");
}
