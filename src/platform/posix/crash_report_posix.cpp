#include "platform/crash_report.h"

#include "framework/log.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <unistd.h>
#include <utility>
#include <variant>

// The handler runs in a process that may have a broken heap and any lock held: it only formats into its own
// buffer and calls write(2), sigaction(2) and raise(3), which are async-signal-safe.

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int signalCount = int(std::size(crashSignals));

struct sigaction earlierActions[signalCount];
bool installed = false;
int logDescriptor = -1;
char linePrefix[64] = "";

// Text appended into a buffer of fixed size; what does not fit is dropped.
class Line
{
public:
    void add(const char* text)
    {
        while (*text && length + 1 < sizeof buffer)
            buffer[length++] = *text++;
    }
    void decimal(unsigned long value)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0 && length + 1 < sizeof buffer)
            buffer[length++] = digits[--count];
    }
    void hex(std::uintptr_t value)
    {
        add("0x");
        for (int shift = int(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
            if (length + 1 < sizeof buffer)
                buffer[length++] = "0123456789abcdef"[(value >> shift) & 0xF];
        }
    }
    const char* text() const { return buffer; }
    std::size_t size() const { return length; }

private:
    char buffer[256];
    std::size_t length = 0;
};

const char* nameOf(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

void writeAll(int descriptor, const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= std::size_t(written);
    }
}

void onCrash(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    Line line;
    line.add(linePrefix);
    line.add("crash: signal ");
    line.decimal(unsigned(signal));
    line.add(" (");
    line.add(nameOf(signal));
    line.add(")");
    // A fault's address; a sent signal (abort's, kill's) has none.
    if (info && info->si_code > 0) {
        line.add(" at address ");
        line.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    line.add(" in process ");
    line.decimal(unsigned(::getpid()));
    line.add("\n");
    writeAll(STDERR_FILENO, line.text(), line.size());
    if (logDescriptor >= 0)
        writeAll(logDescriptor, line.text(), line.size());

    // The earlier action (by default: end with a core dump) takes the signal: a fault happens again as the
    // handler returns to the faulting instruction, a sent signal is sent again.
    for (int i = 0; i < signalCount; ++i)
        if (crashSignals[i] == signal)
            ::sigaction(signal, &earlierActions[i], nullptr);
    if (!info || info->si_code <= 0)
        ::raise(signal);
    errno = savedErrno;
}

} // namespace

void CrashReport::install(const QString& logFile)
{
    const int earlierDescriptor = logDescriptor;
    logDescriptor = -1;
    // The debug log's own rules: a regular file or a new one, opened without waiting (DebugLog says why not).
    if (!logFile.isEmpty())
        if (const auto opened = DebugLog::openAppending(logFile);
            const int* descriptor = std::get_if<int>(&opened))
            logDescriptor = *descriptor;
    if (earlierDescriptor >= 0)
        ::close(earlierDescriptor);
    std::snprintf(linePrefix, sizeof linePrefix, "[%s] ", lcApp().categoryName());
    if (std::exchange(installed, true))
        return;

    // A stack of its own: the SIGSEGV of a stack overflow has no stack left to run on.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = &onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < signalCount; ++i)
        ::sigaction(crashSignals[i], &action, &earlierActions[i]);
}

QString CrashReport::folder()
{
    return {};
}
