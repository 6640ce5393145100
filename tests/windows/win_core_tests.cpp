// Tests of the Windows platform cores, cross-built with mingw-w64 and run under Wine by the test command.
// Without arguments: prints one line per failed check and ends with exit code 1 when any failed.
// "signatures <publisher> <ca.pem> <file>...": prints the signature check's verdict on each file, for
// tst_windows_signature, which compares them with the portable check's and osslsigncode's.
// "trust-root <ca.pem>": adds the file's certificates to the current user's root store.
// "crash <folder> <log file>": installs the crash report and crashes (for the crash report's check).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbghelp.h>
#include <shellapi.h>
#include <wincrypt.h>

#include "platform/pe_version.h"
#include "platform/utc_time.h"
#include "platform/win/win_authenticode.h"
#include "platform/win/win_crash_report.h"
#include "platform/win/win_dpapi.h"
#include "platform/win/win_file_version.h"
#include "platform/win/win_process.h"
#include "support/utc_time_cases.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what, int line)
{
    if (!ok) {
        std::printf("FAIL line %d: %s\n", line, what);
        ++failures;
    }
}

#define CHECK(condition) check((condition), #condition, __LINE__)

std::wstring folderOfThisProgram()
{
    const std::wstring path = WinFileVersion::runningProgramPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring temporaryFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

std::optional<std::string> readBytes(const std::wstring& path)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    BOOL ok = TRUE;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &read, nullptr)) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return bytes;
}

std::optional<std::wstring> readWide(const std::wstring& path)
{
    const std::optional<std::string> bytes = readBytes(path);
    if (!bytes)
        return std::nullopt;
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / sizeof(wchar_t));
}

void dpapi()
{
    // Every byte value, a zero byte among them.
    std::string plain;
    for (int i = 0; i < 256; ++i)
        plain.push_back(char(i));

    unsigned long error = 0;
    const std::optional<std::string> blob = WinDpapi::protect(plain, &error);
    CHECK(blob.has_value());
    CHECK(error == 0);
    if (!blob)
        return;
    CHECK(blob->find(plain.substr(32, 64)) == std::string::npos);
    CHECK(WinDpapi::unprotect(*blob) == plain);

    // The same plain bytes twice give different blobs.
    CHECK(WinDpapi::protect(plain) != blob);

    // A changed byte anywhere past the header, a cut blob, bytes that never were a blob.
    for (const size_t at : {blob->size() / 2, blob->size() - 1}) {
        std::string changed = *blob;
        changed[at] = char(changed[at] ^ 0x01);
        CHECK(!WinDpapi::unprotect(changed).has_value());
    }
    CHECK(!WinDpapi::unprotect(blob->substr(0, blob->size() - 4)).has_value());
    CHECK(!WinDpapi::unprotect("token-in-clear").has_value());
    CHECK(!WinDpapi::unprotect("").has_value());

    const std::optional<std::string> emptyBlob = WinDpapi::protect("");
    CHECK(emptyBlob.has_value());
    if (emptyBlob)
        CHECK(WinDpapi::unprotect(*emptyBlob) == std::string());
}

void productVersion()
{
    const std::wstring folder = folderOfThisProgram();
    CHECK(WinFileVersion::productVersion(folder + L"fixture_plus.exe") == std::wstring(L"1.4.2"));
    CHECK(WinFileVersion::productVersion(folder + L"fixture_plain.exe") == std::wstring(L"2.0.1"));
    CHECK(!WinFileVersion::productVersion(folder + L"fixture_no_product_version.exe").has_value());
    CHECK(!WinFileVersion::productVersion(folder + L"fixture_no_resource.exe").has_value());
    CHECK(!WinFileVersion::productVersion(folder + L"no_such_file.exe").has_value());

    // The running program, as the client reads itself.
    const std::wstring self = WinFileVersion::runningProgramPath();
    CHECK(self.size() > 4 && self.substr(self.size() - 4) == L".exe");
    CHECK(WinFileVersion::productVersion(self) == std::wstring(L"3.1.4"));

    // The portable reader, which checks a downloaded installer on every platform, reads what Windows reads
    // from the files the resource compiler made.
    for (const wchar_t* name : {L"fixture_plus.exe", L"fixture_plain.exe", L"fixture_no_product_version.exe",
                                L"fixture_no_resource.exe", L"no_such_file.exe", L"win_core_tests.exe"}) {
        const std::optional<std::wstring> windows = WinFileVersion::productVersion(folder + name);
        const std::optional<std::u16string> portable = PeVersion::productVersion(folder + name);
        CHECK(windows.has_value() == portable.has_value());
        CHECK(!windows || std::wstring(portable->begin(), portable->end()) == *windows);
    }
}

// A text of the version resource's Simplified Chinese block.
std::optional<std::wstring> versionText(const std::vector<BYTE>& block, const wchar_t* key)
{
    wchar_t* value = nullptr;
    UINT characters = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404b0\\") + key;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &characters))
        return std::nullopt;
    return std::wstring(value);
}

// The pixel width of an icon's colour picture.
int iconWidth(HICON icon)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return 0;
    BITMAP bitmap{};
    const int width = GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) ? bitmap.bmWidth : 0;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return width;
}

std::optional<std::wstring> manifestSetting(HANDLE context, const wchar_t* space, const wchar_t* name)
{
    wchar_t value[128];
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, space, name, value, sizeof value / sizeof value[0], &written))
        return std::nullopt;
    return std::wstring(value);
}

// The resources every build of the program carries (cmake/windows-resources.cmake), on the stand-in built
// with them at version 1.0.1, read as the file's properties, the shell and the loader read them.
void programResources()
{
    const std::wstring path = folderOfThisProgram() + L"standin_new.exe";

    // The version resource: what the update check reads, the numbers, and the texts of the Details page in
    // the language it lists.
    CHECK(WinFileVersion::productVersion(path) == std::wstring(L"1.0.1"));
    DWORD handle = 0;
    std::vector<BYTE> block(GetFileVersionInfoSizeW(path.c_str(), &handle));
    CHECK(!block.empty() && GetFileVersionInfoW(path.c_str(), 0, DWORD(block.size()), block.data()));
    if (block.empty())
        return;
    WORD* translation = nullptr;
    UINT translationBytes = 0;
    CHECK(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                         &translationBytes) &&
          translationBytes >= 4 && translation[0] == 0x0804 && translation[1] == 1200);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedBytes = 0;
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedBytes) &&
          fixed->dwFileVersionMS == MAKELONG(0, 1) && fixed->dwFileVersionLS == MAKELONG(0, 1) &&
          fixed->dwProductVersionMS == MAKELONG(0, 1) && fixed->dwFileType == VFT_APP);
    CHECK(versionText(block, L"FileDescription") == std::wstring(L"Quorvane 教师端"));
    CHECK(versionText(block, L"CompanyName") == std::wstring(L"Quorvane"));
    CHECK(versionText(block, L"LegalCopyright") == std::wstring(L"版权所有 © 2026 Quorvane"));
    CHECK(versionText(block, L"ProductName") == std::wstring(L"Quorvane"));
    CHECK(versionText(block, L"FileVersion") == std::wstring(L"1.0.1"));
    CHECK(versionText(block, L"OriginalFilename") == std::wstring(L"standin_new.exe"));

    // The icon: one group, the first of the file (what a shortcut and the installed-programs list show), at
    // the six sizes in 32 bits, and the shell's two sizes drawn from it.
    const HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    CHECK(module != nullptr);
    const HRSRC group = module ? FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14)) : nullptr;
    CHECK(group != nullptr);
    if (group) {
        const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
        const DWORD bytes = SizeofResource(module, group);
        const WORD count = bytes >= 6 ? *reinterpret_cast<const WORD*>(directory + 4) : 0;
        CHECK(bytes == 6u + 14u * count);
        std::vector<int> sizes;
        for (WORD i = 0; i < count && bytes == 6u + 14u * count; ++i) {
            const BYTE* entry = directory + 6 + 14 * i;
            sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
            CHECK(entry[0] == entry[1] && *reinterpret_cast<const WORD*>(entry + 6) == 32);
        }
        std::sort(sizes.begin(), sizes.end());
        CHECK(sizes == std::vector<int>({16, 24, 32, 48, 64, 256}));
    }
    if (module)
        FreeLibrary(module);
    CHECK(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0) == 1);
    HICON large = nullptr;
    HICON small = nullptr;
    CHECK(ExtractIconExW(path.c_str(), 0, &large, &small, 1) > 0);
    CHECK(iconWidth(large) == GetSystemMetrics(SM_CXICON));
    CHECK(iconWidth(small) == GetSystemMetrics(SM_CXSMICON));
    DestroyIcon(large);
    DestroyIcon(small);

    // The manifest, through the loader's own reading of it: the process settings, the run level, the
    // versions it is written for, and version 6 of the common controls while its context is active.
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE context = CreateActCtxW(&request);
    CHECK(context != INVALID_HANDLE_VALUE);
    if (context == INVALID_HANDLE_VALUE)
        return;
    CHECK(manifestSetting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                          L"dpiAwareness") == std::wstring(L"PerMonitorV2, PerMonitor"));
    CHECK(manifestSetting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware") ==
          std::wstring(L"true/pm"));
    CHECK(manifestSetting(context, L"http://schemas.microsoft.com/SMI/2019/WindowsSettings",
                          L"activeCodePage") == std::wstring(L"UTF-8"));
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    CHECK(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &runLevel,
                       sizeof runLevel, nullptr) &&
          runLevel.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER && !runLevel.UiAccess);
    // The element as Windows 10 and Wine give it; the compiler's header lacks its last member.
    struct CompatibilityElement
    {
        GUID id;
        DWORD type;
        ULONGLONG maxVersionTested;
    };
    struct Compatibility
    {
        DWORD count;
        CompatibilityElement elements[8];
    } compatibility{};
    SIZE_T needed = 0;
    CHECK(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                       sizeof compatibility, &needed) &&
          needed == offsetof(Compatibility, elements) + compatibility.count * sizeof(CompatibilityElement));
    std::vector<std::wstring> versions;
    for (DWORD i = 0; i < std::min<DWORD>(compatibility.count, 8); ++i) {
        wchar_t text[40];
        if (compatibility.elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS &&
            StringFromGUID2(compatibility.elements[i].id, text, 40))
            versions.push_back(text);
    }
    std::sort(versions.begin(), versions.end());
    // Windows 8.1, 7, 8, and 10 and 11, in the order of their texts.
    CHECK(versions ==
          std::vector<std::wstring>(
              {L"{1F676C76-80E1-4239-95BB-83D0F6D0DA78}", L"{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",
               L"{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}", L"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"}));
    // Wine's version 6 reports 5.81 from DllGetVersion, as its version 5 does: the library's folder tells.
    ULONG_PTR cookie = 0;
    CHECK(ActivateActCtx(context, &cookie));
    const HMODULE controls = LoadLibraryW(L"comctl32.dll");
    std::vector<wchar_t> controlsPath(MAX_PATH);
    controlsPath.resize(controls ? GetModuleFileNameW(controls, controlsPath.data(), MAX_PATH) : 0);
    std::wstring controlsFolder(controlsPath.begin(), controlsPath.end());
    std::transform(controlsFolder.begin(), controlsFolder.end(), controlsFolder.begin(), towlower);
    CHECK(controlsFolder.find(L"\\winsxs\\") != std::wstring::npos &&
          controlsFolder.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0.") !=
              std::wstring::npos);
    if (controls)
        FreeLibrary(controls);
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
}

// Starts a copy of the fixture program in a folder whose name holds a space, from a working directory of its
// own, and checks it ran there without arguments, in this environment, and ended before the wait returned.
void startAndWait(bool elevated)
{
    const std::wstring base = temporaryFolder() + (elevated ? L"quorvane run elevated\\" : L"quorvane run\\");
    const std::wstring workFolder = base + L"work";
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW(workFolder.c_str(), nullptr);
    // A name that does not end in ".exe": it is still started as a program.
    const std::wstring program = base + L"install me.bin";
    const std::wstring mark = base + L"mark.txt";
    CHECK(CopyFileW((folderOfThisProgram() + L"fixture_plain.exe").c_str(), program.c_str(), FALSE));
    DeleteFileW(mark.c_str());
    SetEnvironmentVariableW(L"QUORVANE_CHILD_MARK", mark.c_str());

    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    CHECK(SetCurrentDirectoryW(workFolder.c_str()));
    wchar_t expected[MAX_PATH];
    const DWORD expectedLength = GetCurrentDirectoryW(MAX_PATH, expected);

    const WinProcess::Run run =
        elevated ? WinProcess::runElevatedAndWait(program) : WinProcess::runAndWait(program);
    SetCurrentDirectoryW(previous);
    SetEnvironmentVariableW(L"QUORVANE_CHILD_MARK", nullptr);

    CHECK(run.error == 0);
    CHECK(run.exitCode == 7);
    const std::optional<std::wstring> written = readWide(mark);
    CHECK(written.has_value());
    if (written && !elevated)
        CHECK(*written == std::wstring(expected, expectedLength) + L"\n0");
    if (written && elevated)
        CHECK(written->substr(written->size() - 2) == L"\n0");
}

void startFailures()
{
    const WinProcess::Run missing = WinProcess::runAndWait(temporaryFolder() + L"no such installer.exe");
    CHECK(missing.error == ERROR_FILE_NOT_FOUND || missing.error == ERROR_PATH_NOT_FOUND);
    CHECK(WinProcess::errorText(missing.error).find(L"(error ") != std::wstring::npos);

    // A file that is not a program.
    const std::wstring text = temporaryFolder() + L"not a program.exe";
    const HANDLE file = CreateFileW(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "MZ but nothing else", 19, &written, nullptr);
    CloseHandle(file);
    CHECK(WinProcess::runAndWait(text).error != 0);
}

// The installer check's time-stamp conversion, built with this compiler and its C++ library.
void utcTime()
{
    for (const UtcTimeCase& expected : utcTimeCases)
        check(UtcTime::secondsSinceEpoch(expected.brokenDown()) == expected.seconds, expected.name, __LINE__);
}

// The signature check on the files given: without the test CA, with it as the extra CA file, with an extra CA
// file that cannot be read, then (in a second process, whose chain engine sees the store as it is at its
// start) with the test CA added to the current user's root store and no extra file. One line per file and
// way: "<way> <index> <trusted 0|1> <status> <message>".
void printVerdict(const char* way, int index, const WinAuthenticode::Verdict& verdict)
{
    std::string message(verdict.message.size() * 3, '\0');
    message.resize(WideCharToMultiByte(CP_UTF8, 0, verdict.message.data(), int(verdict.message.size()),
                                       message.data(), int(message.size()), nullptr, nullptr));
    std::printf("%s %d %d 0x%08lX %s\n", way, index, verdict.trusted ? 1 : 0,
                static_cast<unsigned long>(verdict.status), message.c_str());
    std::fflush(stdout);
}

bool trustAsRoot(const std::wstring& caFile)
{
    const HANDLE file =
        CreateFileW(caFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string pem(1 << 20, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, pem.data(), DWORD(pem.size()), &read, nullptr);
    CloseHandle(file);
    pem.resize(read);
    const std::vector<std::string> certificates = WinAuthenticode::certificatesFromPem(pem);
    if (!ok || certificates.empty())
        return false;
    const HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!root)
        return false;
    bool added = true;
    for (const std::string& der : certificates)
        added = added && CertAddEncodedCertificateToStore(
                             root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                             DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    return added;
}

std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// Runs this program again with `arguments`, its output going where this program's goes (to `output` when
// given); gives its exit code, none when it could not be started.
std::optional<DWORD> runSelfForExitCode(const std::vector<std::wstring>& arguments, HANDLE output = nullptr)
{
    const std::wstring self = WinFileVersion::runningProgramPath();
    std::wstring commandLine = quoted(self);
    for (const std::wstring& argument : arguments)
        commandLine += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output ? output : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = output ? output : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return std::nullopt;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return exitCode;
}

bool runSelf(const std::vector<std::wstring>& arguments)
{
    return runSelfForExitCode(arguments) == DWORD(0);
}

// The deliberate crash: a write through a null pointer. The report must name this function's place.
__attribute__((noinline)) void crashHere()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// The filter that was there before the report's: it ends the program without a dialog or a debugger.
LONG WINAPI endWithoutDebugger(EXCEPTION_POINTERS*)
{
    return EXCEPTION_EXECUTE_HANDLER;
}

// "crash <folder> <log file>": installs the report over an earlier filter and crashes.
int crash(const std::vector<std::wstring>& arguments)
{
    SetUnhandledExceptionFilter(&endWithoutDebugger);
    WinCrashReport::install({arguments[1], L"win_core_tests", arguments[2], "[test.crash] "});
    crashHere();
    return 0;
}

// The crash report of a second process: its exit code, the line after what the log held before, the same
// line in crash.log, and the minidump it names, whose exception and module list agree with the line.
void crashReport()
{
    const std::wstring folder = temporaryFolder() + L"quorvane crash report";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring logFile = folder + L"\\debug log.txt";
    const std::string earlier = "[test] a line from before\r\n";
    const HANDLE file = CreateFileW(logFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, earlier.data(), DWORD(earlier.size()), &written, nullptr);
    CloseHandle(file);

    // Its output in a file. The report hands the exception on to the earlier filter, which ends the program
    // with the exception's code.
    const std::wstring outputFile = folder + L"\\output.txt";
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherited, CREATE_ALWAYS, 0, nullptr);
    CHECK(runSelfForExitCode({L"crash", folder, logFile}, output) == DWORD(EXCEPTION_ACCESS_VIOLATION));
    CloseHandle(output);

    const std::optional<std::string> log = readBytes(logFile);
    const std::string start = earlier +
                              "[test.crash] crash: exception 0xC0000005 (write to 0x0000000000000000) "
                              "at win_core_tests.exe+0x";
    CHECK(log && log->starts_with(start));
    if (!log || !log->starts_with(start))
        return;
    // The place, then the callers: two lines, written to the log, crash.log and stderr alike.
    const std::string lines = log->substr(earlier.size());
    const std::size_t lineEnd = lines.find("\r\n") + 2;
    const std::string line = lines.substr(0, lineEnd);
    const std::string callers = lines.substr(lineEnd);
    std::printf("the crash report's lines: %s%s", line.c_str(), callers.c_str());
    CHECK(line.ends_with(".dmp\r\n"));
    const std::string callersStart = "[test.crash] crash: called from win_core_tests.exe+0x";
    CHECK(callers.starts_with(callersStart) && callers.ends_with("\r\n") &&
          callers.find("\r\n") == callers.size() - 2);
    CHECK(readBytes(folder + L"\\crash.log") == lines);
    const std::optional<std::string> standardError = readBytes(outputFile);
    CHECK(standardError && standardError->starts_with(lines));

    // The offset into this program falls inside crashHere, and the first caller inside crash(), as this
    // process has them.
    const auto offsetOf = [](auto* function) {
        return reinterpret_cast<std::uintptr_t>(function) -
               reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    };
    const std::uintptr_t offset = std::stoull(log->substr(start.size()), nullptr, 16);
    CHECK(offset >= offsetOf(&crashHere) && offset < offsetOf(&crashHere) + 64);
    if (callers.starts_with(callersStart)) {
        // The function the return address lies in, by this program's unwind table.
        const std::uintptr_t caller = std::stoull(callers.substr(callersStart.size()), nullptr, 16);
        DWORD64 imageBase = 0;
        const auto base = reinterpret_cast<DWORD64>(GetModuleHandleW(nullptr));
        const PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(base + caller, &imageBase, nullptr);
        CHECK(function && function->BeginAddress == offsetOf(&crash));
    }

    const std::size_t dumpAt = line.find(", minidump ");
    CHECK(dumpAt != std::string::npos);
    if (dumpAt == std::string::npos)
        return;
    const std::string dumpPath = line.substr(dumpAt + 11, line.size() - dumpAt - 13);
    CHECK(dumpPath.find("\\win_core_tests-") != std::string::npos);
    std::wstring widePath(dumpPath.size(), L'\0');
    widePath.resize(std::size_t(MultiByteToWideChar(CP_UTF8, 0, dumpPath.data(), int(dumpPath.size()),
                                                    widePath.data(), int(widePath.size()))));
    const std::optional<std::string> dump = readBytes(widePath);
    CHECK(dump && dump->starts_with("MDMP"));
    if (!dump || !dump->starts_with("MDMP"))
        return;

    auto* base = const_cast<char*>(dump->data());
    MINIDUMP_DIRECTORY* directory = nullptr;
    void* stream = nullptr;
    ULONG size = 0;
    CHECK(MiniDumpReadDumpStream(base, ExceptionStream, &directory, &stream, &size));
    const auto* exception = static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream);
    CHECK(exception && exception->ExceptionRecord.ExceptionCode == EXCEPTION_ACCESS_VIOLATION);
    CHECK(exception &&
          line.find(" in thread " + std::to_string(exception->ThreadId) + ",") != std::string::npos);
    CHECK(MiniDumpReadDumpStream(base, ModuleListStream, &directory, &stream, &size));
    const auto* modules = static_cast<const MINIDUMP_MODULE_LIST*>(stream);
    bool found = false;
    for (ULONG i = 0; modules && exception && i < modules->NumberOfModules; ++i) {
        const MINIDUMP_MODULE& module = modules->Modules[i];
        const ULONG64 address = exception->ExceptionRecord.ExceptionAddress;
        if (address >= module.BaseOfImage && address < module.BaseOfImage + module.SizeOfImage)
            found = address - module.BaseOfImage == offset;
    }
    CHECK(found);
}

int signatures(const std::vector<std::wstring>& arguments)
{
    if (arguments.size() < 3)
        return 2;
    const std::wstring& publisher = arguments[1];
    const std::wstring& caFile = arguments[2];
    const std::vector<std::wstring> files(arguments.begin() + 3, arguments.end());
    for (size_t i = 0; i < files.size(); ++i)
        printVerdict("no-ca", int(i), WinAuthenticode::verify(files[i], publisher, L""));
    for (size_t i = 0; i < files.size(); ++i)
        printVerdict("extra-ca-file", int(i), WinAuthenticode::verify(files[i], publisher, caFile));
    // A named CA file that cannot be read adds no root.
    for (size_t i = 0; i < files.size(); ++i)
        printVerdict("unreadable-ca-file", int(i),
                     WinAuthenticode::verify(files[i], publisher, caFile + L".missing"));

    if (!trustAsRoot(caFile))
        return 1;
    std::vector<std::wstring> again{L"signatures-system-roots", publisher};
    again.insert(again.end(), files.begin(), files.end());
    return runSelf(again) ? 0 : 1;
}

int signaturesWithSystemRoots(const std::vector<std::wstring>& arguments)
{
    for (size_t i = 2; i < arguments.size(); ++i)
        printVerdict("system-roots", int(i - 2), WinAuthenticode::verify(arguments[i], arguments[1], L""));
    return 0;
}

} // namespace

int main()
{
    const std::vector<std::wstring> commandLine = WinProcess::commandLineArguments();
    const std::vector<std::wstring> arguments(commandLine.begin() + std::min<size_t>(commandLine.size(), 1),
                                              commandLine.end());
    if (!arguments.empty() && arguments[0] == L"signatures")
        return signatures(arguments);
    if (!arguments.empty() && arguments[0] == L"signatures-system-roots")
        return signaturesWithSystemRoots(arguments);
    // A Wine prefix that is to trust the test CA (scripts/windows-update.sh).
    if (arguments.size() == 2 && arguments[0] == L"trust-root")
        return trustAsRoot(arguments[1]) ? 0 : 1;
    if (arguments.size() == 3 && arguments[0] == L"crash")
        return crash(arguments);

    // The program's own name comes first, as the client reads its options.
    CHECK(!commandLine.empty() && commandLine.front().ends_with(L"win_core_tests.exe"));
    dpapi();
    productVersion();
    programResources();
    startAndWait(false);
    startAndWait(true);
    startFailures();
    utcTime();
    crashReport();
    std::printf("%s: %d failed check(s)\n", failures ? "FAILED" : "PASSED", failures);
    std::fflush(stdout);
    return failures ? 1 : 0;
}
