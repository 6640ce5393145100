#include "platform/win/win_dpapi.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dpapi.h>

namespace {

// Shown by Windows' own tools beside the blob; not secret.
constexpr wchar_t description[] = L"Quorvane";

DATA_BLOB blobOf(std::string_view bytes)
{
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Copies and frees a blob that DPAPI allocated; plain bytes are wiped before they are freed.
std::string takeBlob(DATA_BLOB& blob, bool wipeFirst)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    if (wipeFirst)
        SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    blob = DATA_BLOB{};
    return bytes;
}

} // namespace

std::optional<std::string> WinDpapi::protect(std::string_view plain, unsigned long* error)
{
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    // No CRYPTPROTECT_LOCAL_MACHINE: any user of the machine could open a machine-scope blob.
    if (!CryptProtectData(&in, description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        if (error)
            *error = GetLastError();
        return std::nullopt;
    }
    return takeBlob(out, false);
}

std::optional<std::string> WinDpapi::unprotect(std::string_view blob)
{
    if (blob.empty())
        return std::nullopt;
    // DPAPI checks the blob's integrity: a changed blob or another user's blob fails here.
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out, true);
}
