#include "platform/win/win_crash_report.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace {

// The longest path Windows accepts, in UTF-16 units.
constexpr std::size_t maxPath = 32768;

// Text appended into a buffer of fixed size; what does not fit is dropped.
template <typename Char> class FixedText
{
public:
    FixedText(Char* buffer, std::size_t capacity) : buffer(buffer), capacity(capacity) { buffer[0] = 0; }

    void add(const Char* text)
    {
        while (*text)
            put(*text++);
    }
    void add(const char* text) requires(!std::is_same_v<Char, char>)
    {
        while (*text)
            put(Char(*text++));
    }
    void decimal(std::uint64_t value, int minDigits = 1)
    {
        Char digits[24];
        int count = 0;
        do {
            digits[count++] = Char('0' + value % 10);
            value /= 10;
        } while (value > 0 || count < minDigits);
        while (count > 0)
            put(digits[--count]);
    }
    void hex(std::uint64_t value, int minDigits = 1)
    {
        Char digits[20];
        int count = 0;
        do {
            digits[count++] = Char("0123456789ABCDEF"[value & 0xF]);
            value >>= 4;
        } while (value > 0 || count < minDigits);
        add("0x");
        while (count > 0)
            put(digits[--count]);
    }
    const Char* text() const { return buffer; }
    std::size_t size() const { return length; }

private:
    void put(Char c)
    {
        if (length + 1 < capacity) {
            buffer[length++] = c;
            buffer[length] = 0;
        }
    }

    Char* buffer;
    std::size_t capacity;
    std::size_t length = 0;
};

// Made once by install(); the filter only reads the strings and fills the buffers.
struct Prepared
{
    std::wstring dumpStart; // <folder>\<dumpName>-
    std::wstring crashLog;  // <folder>\crash.log
    std::wstring logFile;
    std::string linePrefix;
    wchar_t modulePath[maxPath];
    wchar_t dumpPath[maxPath];
    char line[4 * maxPath];
    char converted[4 * maxPath];
    LPTOP_LEVEL_EXCEPTION_FILTER earlierFilter = nullptr;
    HANDLE dumpRequested = nullptr;
    HANDLE dumpDone = nullptr;
    MINIDUMP_EXCEPTION_INFORMATION crash{};
    DWORD dumpError = 0;
    bool dumpThreadStarted = false;
};

Prepared* prepared = nullptr;
std::atomic_flag handling = ATOMIC_FLAG_INIT;

// The UTF-8 form of `text` added to `line`.
void addWide(FixedText<char>& line, const wchar_t* text)
{
    char* converted = prepared->converted;
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, converted, int(sizeof prepared->converted),
                                           nullptr, nullptr);
    line.add(length > 0 ? converted : "?");
}

void appendTo(const std::wstring& path, const char* text, std::size_t size)
{
    if (path.empty())
        return;
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text, DWORD(size), &written, nullptr);
    CloseHandle(file);
}

// The file name of the module holding `address` (its path is in prepared->modulePath), and its base.
const wchar_t* moduleAt(const void* address, std::uintptr_t* base)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module) ||
        GetModuleFileNameW(module, prepared->modulePath, DWORD(maxPath)) == 0)
        return nullptr;
    *base = reinterpret_cast<std::uintptr_t>(module);
    const wchar_t* name = prepared->modulePath;
    for (const wchar_t* at = name; *at; ++at)
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
    return name;
}

// "<module>+<offset>", or the bare address outside every module.
void addPlace(FixedText<char>& line, std::uintptr_t address)
{
    std::uintptr_t base = 0;
    if (const wchar_t* module = moduleAt(reinterpret_cast<const void*>(address), &base)) {
        addWide(line, module);
        line.add("+");
        line.hex(address - base);
    } else {
        line.hex(address, 16);
    }
}

// The return addresses of the crashed thread's frames, as module and offset, from the unwind information
// that every x64 module carries: a backtrace that needs neither the minidump nor symbols on the machine.
void addCallers(FixedText<char>& line, const CONTEXT& crashed)
{
    constexpr int maxFrames = 24;
    CONTEXT context = crashed;
    const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    const auto stackLow = reinterpret_cast<DWORD64>(tib->StackLimit);
    const auto stackHigh = reinterpret_cast<DWORD64>(tib->StackBase);
    for (int frame = 0; frame < maxFrames; ++frame) {
        DWORD64 imageBase = 0;
        if (PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr)) {
            void* handlerData = nullptr;
            DWORD64 establisherFrame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                             &establisherFrame, nullptr);
        } else if (context.Rsp >= stackLow && context.Rsp + 8 <= stackHigh) {
            // A leaf function: the return address is on top of the stack.
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            return;
        }
        if (context.Rip == 0 || context.Rsp < stackLow || context.Rsp > stackHigh)
            return;
        line.add(" ");
        addPlace(line, std::uintptr_t(context.Rip));
    }
}

// The minidump's path for this moment, into prepared->dumpPath.
void makeDumpPath()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    FixedText<wchar_t> path(prepared->dumpPath, maxPath);
    path.add(prepared->dumpStart.c_str());
    path.decimal(now.wYear, 4);
    path.decimal(now.wMonth, 2);
    path.decimal(now.wDay, 2);
    path.add("-");
    path.decimal(now.wHour, 2);
    path.decimal(now.wMinute, 2);
    path.decimal(now.wSecond, 2);
    path.add("-");
    path.decimal(GetCurrentProcessId());
    path.add(".dmp");
}

// Writes the minidump of the crash that prepared->crash describes; the Windows error code, 0 when written.
DWORD writeDump()
{
    const HANDLE file = CreateFileW(prepared->dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    // The threads' stacks and the loaded modules, no heap: enough for a backtrace, a few hundred KB.
    const bool written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                           &prepared->crash, nullptr, nullptr);
    const DWORD error = written ? 0 : GetLastError();
    CloseHandle(file);
    if (!written)
        DeleteFileW(prepared->dumpPath);
    return written ? 0 : (error ? error : ERROR_GEN_FAILURE);
}

// The dump is written from a thread of its own, made at install, as DbgHelp asks: the crashed thread's
// stack and locks are in an unknown state (a dump written on it can hang, and did under Wine).
DWORD WINAPI dumpThread(void*)
{
    WaitForSingleObject(prepared->dumpRequested, INFINITE);
    prepared->dumpError = writeDump();
    SetEvent(prepared->dumpDone);
    return 0;
}

void writeLine(const FixedText<char>& line)
{
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError && standardError != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(standardError, line.text(), DWORD(line.size()), &written, nullptr);
    }
    appendTo(prepared->logFile, line.text(), line.size());
    appendTo(prepared->crashLog, line.text(), line.size());
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers)
{
    // A second exception (another thread's, or one inside this filter) goes on without a report.
    if (handling.test_and_set())
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    makeDumpPath();

    // The line first: it is the trace that must be left, whatever becomes of the dump.
    FixedText<char> line(prepared->line, sizeof prepared->line);
    line.add(prepared->linePrefix.c_str());
    line.add("crash: exception ");
    line.hex(record.ExceptionCode, 8);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        line.add(kind == 0 ? " (read of " : kind == 8 ? " (execution at " : " (write to ");
        line.hex(record.ExceptionInformation[1], 16);
        line.add(")");
    }
    line.add(" at ");
    addPlace(line, reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
    line.add(" in thread ");
    line.decimal(GetCurrentThreadId());
    line.add(", minidump ");
    addWide(line, prepared->dumpPath);
    line.add("\r\n");
    writeLine(line);
    FixedText<char> stack(prepared->line, sizeof prepared->line);
    stack.add(prepared->linePrefix.c_str());
    stack.add("crash: called from");
    addCallers(stack, *pointers->ContextRecord);
    stack.add("\r\n");
    writeLine(stack);

    prepared->crash = MINIDUMP_EXCEPTION_INFORMATION{GetCurrentThreadId(), pointers, FALSE};
    // Long enough for a dump of a few MB; a stalled one (Wine's DbgHelp can stall in a process of many
    // threads) must not hold the crashed program much longer.
    constexpr DWORD dumpWaitMs = 20000;
    if (!prepared->dumpThreadStarted)
        prepared->dumpError = ERROR_INVALID_THREAD_ID;
    else if (!SetEvent(prepared->dumpRequested) ||
             WaitForSingleObject(prepared->dumpDone, dumpWaitMs) != WAIT_OBJECT_0)
        prepared->dumpError = WAIT_TIMEOUT;
    if (prepared->dumpError != 0) {
        FixedText<char> failure(prepared->line, sizeof prepared->line);
        failure.add(prepared->linePrefix.c_str());
        failure.add("crash: the minidump was not written (error ");
        failure.decimal(prepared->dumpError);
        failure.add(")\r\n");
        writeLine(failure);
    }

    return prepared->earlierFilter ? prepared->earlierFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void WinCrashReport::install(const Setup& setup)
{
    // Kept for the life of the process: the filter may run at any moment until it ends.
    static Prepared storage;
    storage.dumpStart = setup.folder + L"\\" + setup.dumpName + L"-";
    storage.crashLog = setup.folder + L"\\crash.log";
    storage.logFile = setup.logFile;
    storage.linePrefix = setup.linePrefix;
    prepared = &storage;
    if (!storage.dumpRequested) {
        storage.dumpRequested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        storage.dumpDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (const HANDLE thread = CreateThread(nullptr, 256 * 1024, &dumpThread, nullptr, 0, nullptr)) {
            storage.dumpThreadStarted = storage.dumpRequested && storage.dumpDone;
            CloseHandle(thread);
        }
    }
    // A later install replaces the setup, not the filter it chains to.
    const LPTOP_LEVEL_EXCEPTION_FILTER earlier = SetUnhandledExceptionFilter(&onUnhandledException);
    if (earlier != &onUnhandledException)
        storage.earlierFilter = earlier;
}
