#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The version resource of a Windows program file read without Windows: the PE headers, the resource
// directory and the VS_VERSIONINFO block, every offset and length checked against the file. The standard
// library only, so the Windows cross build compares it with the system's own reader.
namespace PeVersion {

// The "ProductVersion" string of the first language the version resource names (its translation list; else
// its first string table), cut at "+" as the Windows reader's is; none when the file is not a PE program or
// holds no such string.
std::optional<std::u16string> productVersion(const std::filesystem::path& path);
// The same for the bytes of a file (the fuzz harness).
std::optional<std::u16string> productVersion(const std::vector<std::uint8_t>& file);

} // namespace PeVersion
