#pragma once

#include <optional>
#include <string>

// The version resource of a program file. The Windows API and the standard library only.
namespace WinFileVersion {

// The full path of the running program file, or empty when Windows does not give it.
std::wstring runningProgramPath();

// The "ProductVersion" string of the version resource of the program file at `path`, in the first language
// the resource lists, cut at the first "+" (build metadata is not part of the compared version). None when
// the file has no version resource or no such entry.
std::optional<std::wstring> productVersion(const std::wstring& path);

} // namespace WinFileVersion
