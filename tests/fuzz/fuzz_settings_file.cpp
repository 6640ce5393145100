// The installation's settings file on any content: every key read or left at its default, and the check
// that stops a start on what it read.
#include "harness_support.h"

#include "base/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const InstallationSettings settings = InstallationSettings::load(
        {}, HarnessSupport::writeScratch(QStringLiteral("quorvane.conf"), HarnessSupport::bytes(data, size)));
    static_cast<void>(settings.problem());
    static_cast<void>(settings.plainRelayAllowed());
    return 0;
}
