#pragma once

#include <string>
#include <vector>

// Starting a program file and waiting for it to end. The Windows API and the standard library only.
namespace WinProcess {

struct Run
{
    unsigned long error = 0;    // the Windows error code when the program could not be started, else 0
    unsigned long exitCode = 0; // the program's exit code when it ran
};

// Starts the program file at `path` with no arguments, in this process's environment and working directory,
// and waits until it ends. A program whose manifest asks for administrator rights is started through the
// elevation prompt (then Windows decides its environment). The file is always started as a program, whatever
// its name ends with. Inherits none of this process's handles.
Run runAndWait(const std::wstring& path);

// The same through the shell's elevation ("runas"), which runAndWait uses when Windows asks for it.
Run runElevatedAndWait(const std::wstring& path);

// This process's command line split into arguments as Windows splits it, the program first; empty when
// Windows does not give it.
std::vector<std::wstring> commandLineArguments();

// Milliseconds since this process was created; negative when Windows does not tell.
long long millisecondsSinceStart();

// Windows' text for an error code, without the trailing line break, followed by its number.
std::wstring errorText(unsigned long error);

} // namespace WinProcess
