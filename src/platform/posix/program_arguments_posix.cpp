/*
 * Decodes each argument from the local 8-bit encoding, argv[0] included.
 */
#include "platform/program_arguments.h"

QStringList ProgramArguments::read(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}
