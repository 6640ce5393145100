/*
 * Starts a program and blocks until it ends, first directly and then through the shell's elevation
 * if Windows demands it. Both routes hand the process handle to waitFor, which turns the outcome
 * into a Run. The error text, process age and argument helpers stand apart and share no state with
 * them.
 */
#include "platform/win/win_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <vector>

#ifndef ERROR_ELEVATION_REQUIRED
// Missing from mingw-w64's headers.
#define ERROR_ELEVATION_REQUIRED 740L
#endif

namespace {

// Takes over the handle and closes it on success and failure alike, so a caller must not use it
// afterwards. The wait has no time limit.
WinProcess::Run waitFor(HANDLE process)
{
    WinProcess::Run run;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &run.exitCode)) {
        run.error = GetLastError();
        // A zero error means success to the caller, so a failure that left no code gets a general
        // one.
        if (run.error == 0)
            run.error = ERROR_GEN_FAILURE;
    }
    CloseHandle(process);
    return run;
}

} // namespace

WinProcess::Run WinProcess::runAndWait(const std::wstring& path)
{
    // The application name is given on its own, so the path is never searched or split at a space; the
    // command line holds only the quoted path (the program's argv[0]) and no arguments.
    std::wstring commandLine = L"\"" + path + L"\"";
    // CreateProcessW may modify the command line in place, so it gets a writable, zero-terminated
    // copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // Read at once, before another API call can replace the code.
        const DWORD error = GetLastError();
        if (error == ERROR_ELEVATION_REQUIRED)
            return runElevatedAndWait(path);
        return Run{error, 0};
    }
    // Only the process handle is waited on; the thread handle is ours to close too.
    CloseHandle(process.hThread);
    return waitFor(process.hProcess);
}

WinProcess::Run WinProcess::runElevatedAndWait(const std::wstring& path)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The "exefile" class starts the file as a program; without it the shell would pick a handler by the
    // file's extension.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_CLASSNAME | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = path.c_str();
    info.lpClass = L"exefile";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return Run{GetLastError(), 0};
    // The shell can succeed without starting a new process, which leaves nothing to wait for and
    // no exit code.
    if (!info.hProcess)
        return Run{ERROR_INVALID_HANDLE, 0};
    return waitFor(info.hProcess);
}

std::wstring WinProcess::errorText(unsigned long error)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a block's address here, hence the cast
    // and the LocalFree.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    // For code 5, "Access is denied." plus its line break becomes "Access is denied. (error 5)"; a
    // code without text gives only the part in brackets.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (!text.empty())
        text += L' ';
    return text + L"(error " + std::to_wstring(error) + L")";
}

long long WinProcess::millisecondsSinceStart()
{
    FILETIME created = {};
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    FILETIME now = {};
    GetSystemTimePreciseAsFileTime(&now);
    // FILETIME counts 100 ns units.
    const auto units = [](const FILETIME& time) {
        return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // 10000 units make a millisecond, so a difference of 25000000 gives 2500.
    return (units(now) - units(created)) / 10000;
}

std::vector<std::wstring> WinProcess::commandLineArguments()
{
    std::vector<std::wstring> arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list)
        return arguments;
    // The strings are copied first, because the one LocalFree releases the array and its texts
    // together.
    arguments.assign(list, list + count);
    LocalFree(list);
    return arguments;
}
