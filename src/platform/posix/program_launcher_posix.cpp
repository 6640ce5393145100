/*
 * Runs a program without arguments and blocks until it ends, giving an error text or none.
 */
#include "platform/program_launcher.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

std::optional<QString> ProgramLauncher::runAndWait(const QString& path)
{
    const QByteArray program = QFile::encodeName(path);
    char* const arguments[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t child = 0;
    // posix_spawn (not posix_spawnp): the path is used as it is, never looked up in PATH.
    const int error = posix_spawn(&child, program.constData(), nullptr, nullptr, arguments, environ);
    // posix_spawn returns its error number directly; errno is not the place to look.
    if (error != 0)
        return QStringLiteral("Cannot start the installer: %1")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal handler can interrupt the wait: only then is it repeated.
        if (errno != EINTR)
            return QStringLiteral("Lost the installer process: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // None means only that the child ended, whatever its exit status.
    return std::nullopt;
}
