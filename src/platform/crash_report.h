#pragma once

#include <QString>

// A crash leaves a trace a teacher can send: one line in the debug log (stderr and its file) that names what
// happened and where. On Windows a minidump goes with it into folder(), beside crash.log, which gathers the
// lines of every crash; the exception then goes on to Windows' own handling. On Linux the signal goes on to
// what it did before (the default: the system's core dump) once the line is written.
namespace CrashReport {

// Installs the handler; `logFile` is the debug log's file (empty: stderr only). Called once the debug log is
// set up, again when the file changes.
void install(const QString& logFile);

// The folder of the minidumps and crash.log; empty where none are written.
QString folder();

} // namespace CrashReport
