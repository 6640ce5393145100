#pragma once

#include <QString>
#include <optional>

// Starting a downloaded program (the installer) and waiting for it: CreateProcess on Windows, fork and exec
// elsewhere.
namespace ProgramLauncher {

// Starts the program file at `path` with no arguments, in this process's environment and working directory,
// and waits until it ends; its exit code and output are not looked at. Gives none when it ran, else the text
// of why it could not be started. Blocking for as long as the program runs: call it off the user-interface
// thread. Never throws.
std::optional<QString> runAndWait(const QString& path);

} // namespace ProgramLauncher
