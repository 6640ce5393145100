/*
 * Ignores argc and argv and converts WinProcess's wide arguments to QString, in order.
 */
#include "platform/program_arguments.h"

#include "platform/win/win_process.h"

QStringList ProgramArguments::read(int, char**)
{
    QStringList arguments;
    for (const std::wstring& argument : WinProcess::commandLineArguments())
        arguments.append(QString::fromStdWString(argument));
    return arguments;
}
