#pragma once

#include <QString>
#include <optional>

namespace InstalledVersion {
// The product version the platform's package information gives for the running program; none when it has
// no such entry.
std::optional<QString> productVersion();
} // namespace InstalledVersion
