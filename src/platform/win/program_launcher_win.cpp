#include "platform/program_launcher.h"

#include "platform/win/win_process.h"

#include <QDir>

// CreateProcess, or the elevation prompt when the program asks for it (win_process.h).
std::optional<QString> ProgramLauncher::runAndWait(const QString& path)
{
    const WinProcess::Run run = WinProcess::runAndWait(QDir::toNativeSeparators(path).toStdWString());
    if (run.error == 0)
        return std::nullopt;
    return QStringLiteral("Cannot start %1: %2")
        .arg(QDir::toNativeSeparators(path), QString::fromStdWString(WinProcess::errorText(run.error)));
}
