// Tests of the Windows platform cores, cross-built with mingw-w64 and run under Wine by the test command.
// Without arguments: prints one line per failed check and ends with exit code 1 when any failed.
// "signatures <publisher> <ca.pem> <file>...": prints the signature check's verdict on each file, for
// tst_windows_signature, which compares them with the portable check's and osslsigncode's.
// "trust-root <ca.pem>": adds the file's certificates to the current user's root store.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#include <wincrypt.h>

#include "platform/utc_time.h"
#include "platform/win/win_authenticode.h"
#include "platform/win/win_dpapi.h"
#include "platform/win/win_file_version.h"
#include "platform/win/win_process.h"
#include "support/utc_time_cases.h"

#include <algorithm>
#include <cstdio>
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

std::optional<std::wstring> readWide(const std::wstring& path)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    wchar_t buffer[2048];
    DWORD read = 0;
    const BOOL ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return std::wstring(buffer, read / sizeof(wchar_t));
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

// Runs this program again with `arguments`, its output going where this program's goes.
bool runSelf(const std::vector<std::wstring>& arguments)
{
    const std::wstring self = WinFileVersion::runningProgramPath();
    std::wstring commandLine = quoted(self);
    for (const std::wstring& argument : arguments)
        commandLine += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return exitCode == 0;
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

    // The program's own name comes first, as the client reads its options.
    CHECK(!commandLine.empty() && commandLine.front().ends_with(L"win_core_tests.exe"));
    dpapi();
    productVersion();
    startAndWait(false);
    startAndWait(true);
    startFailures();
    utcTime();
    std::printf("%s: %d failed check(s)\n", failures ? "FAILED" : "PASSED", failures);
    std::fflush(stdout);
    return failures ? 1 : 0;
}
