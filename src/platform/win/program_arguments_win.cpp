#include "platform/program_arguments.h"

#include <windows.h>

#include <shellapi.h>

QStringList ProgramArguments::read(int, char**)
{
    QStringList arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.append(QString::fromWCharArray(list[i]));
    LocalFree(list);
    return arguments;
}
