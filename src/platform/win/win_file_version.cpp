/*
 * Finds the path of the running program and reads the product version stored in a program file,
 * with an empty or missing result as the only sign of failure.
 */
#include "platform/win/win_file_version.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <vector>

std::wstring WinFileVersion::runningProgramPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // On truncation the call returns the full buffer size: with 260 elements a 300-character
        // path gives 260, so the loop tries again with 520.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        // A path that fills the buffer may have been cut.
        if (length < path.size())
            return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

std::optional<std::wstring> WinFileVersion::productVersion(const std::wstring& path)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return std::nullopt;

    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    // The queries return pointers into block, so nothing here is freed and block must outlive
    // their use.
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &translationBytes) ||
        translationBytes < sizeof(Translation))
        return std::nullopt;

    // Language 0x0409 with code page 0x04B0 gives \StringFileInfo\040904b0\ProductVersion.
    wchar_t key[64];
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\ProductVersion",
                  unsigned(translations[0].language), unsigned(translations[0].codePage));
    wchar_t* value = nullptr;
    UINT characters = 0;
    if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &characters) || characters == 0)
        return std::nullopt;

    // The count may or may not include the terminating zero.
    std::wstring version(value, characters);
    // Ends the text at its first zero, which would otherwise count in comparisons; "1.4.0+7" then
    // becomes "1.4.0".
    version.resize(std::wcslen(version.c_str()));
    if (const auto plus = version.find(L'+'); plus != std::wstring::npos)
        version.resize(plus);
    return version;
}
