#pragma once

#include <string>

// What an unhandled exception leaves behind, for support: a minidump (DbgHelp) and one line naming the
// exception, the module it happened in and the offset into that module, e.g.
//   crash: exception 0xC0000005 (read of 0x0000000000000000) at Qt6Core.dll+0x152D95 in thread 36,
//   minidump C:\Users\...\quorvane-20261219-181500-4242.dmp
// The Windows API and the standard library only, so the cross build tests exactly this code.
namespace WinCrashReport {

struct Setup
{
    std::wstring folder;    // existing folder for the minidumps and crash.log
    std::wstring dumpName;  // a minidump is <dumpName>-<local time>-<process id>.dmp
    std::wstring logFile;   // the debug log's file, also given the line; empty: none
    std::string linePrefix; // put before the line, e.g. the debug log's category
};

// Sets the process's unhandled-exception filter. It writes the line to stderr, the log file and crash.log in
// the folder, then has the minidump written into the folder (a second line says so when that fails), then
// lets Windows go on as it would without it (an earlier filter, Windows Error Reporting, a debugger).
// Everything it needs is prepared here, the thread that writes the dump included: a crashed process's heap
// may be broken, so the filter allocates nothing.
void install(const Setup& setup);

} // namespace WinCrashReport
