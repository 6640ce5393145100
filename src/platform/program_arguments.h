#pragma once

#include <QStringList>

namespace ProgramArguments {
// The program's command line as text, the program first, read before any application object exists: argv
// decoded from the locale's encoding here, the wide command line on Windows (its argv is in the ANSI code
// page).
QStringList read(int argc, char** argv);
} // namespace ProgramArguments
