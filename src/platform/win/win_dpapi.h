#pragma once

#include <optional>
#include <string>
#include <string_view>

// DPAPI with the user scope: what protect() gives can be opened only by the same Windows user (on this
// machine, or with a roaming profile). Bytes in, bytes out; the Windows API and the standard library only, so
// the cross build tests exactly this code.
namespace WinDpapi {

// The protected blob of `plain`, or none when DPAPI refuses (`error`, when given, gets the Windows error
// code). Never shows UI.
std::optional<std::string> protect(std::string_view plain, unsigned long* error = nullptr);

// The bytes inside a blob made by protect(), or none when it is not one, was changed, or belongs to another
// user. Never shows UI.
std::optional<std::string> unprotect(std::string_view blob);

} // namespace WinDpapi
