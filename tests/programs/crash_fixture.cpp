// Crashes on purpose after setting up the debug log and the crash report as the client does, for
// tst_crash_report: crash_fixture <log file> fault|abort. "fault" writes to a page that allows no access,
// whose address it prints on stdout first.
#include "framework/log.h"
#include "platform/crash_report.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    DebugLog::install(QString::fromLocal8Bit(argv[1]));
    CrashReport::install(QString::fromLocal8Bit(argv[1]));
    qCDebug(lcApp).noquote() << "about to crash";
    if (std::strcmp(argv[2], "fault") == 0) {
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return 3;
        std::printf("%p\n", page);
        std::fflush(stdout);
        *static_cast<volatile int*>(page) = 1;
    } else {
        std::abort();
    }
    return 4;
}
