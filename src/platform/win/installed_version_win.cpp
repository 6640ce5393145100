#include "platform/installed_version.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#ifdef _MSC_VER
#pragma comment(lib, "version.lib")
#endif

// The "ProductVersion" string of the program file's version resource, in the first language it lists.
std::optional<QString> InstalledVersion::productVersion()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return std::nullopt;
        if (length < path.size())
            break;
        path.resize(path.size() * 2);
    }

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &handle);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.data(), 0, size, block.data()))
        return std::nullopt;

    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &translationBytes) ||
        translationBytes < sizeof(Translation))
        return std::nullopt;

    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\ProductVersion")
                            .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                            .arg(translations[0].codePage, 4, 16, QLatin1Char('0'));
    const std::wstring wideKey = key.toStdWString();
    wchar_t* value = nullptr;
    UINT characters = 0;
    if (!VerQueryValueW(block.data(), wideKey.c_str(), reinterpret_cast<void**>(&value), &characters) ||
        characters == 0)
        return std::nullopt;

    // The count includes the terminating zero.
    QString version = QString::fromWCharArray(value, int(characters)).section(QChar(0), 0, 0);
    // Build metadata after "+" is not part of the version that is compared.
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        version.truncate(plus);
    return version;
}
