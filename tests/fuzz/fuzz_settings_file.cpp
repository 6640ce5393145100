// The installation's settings file on any content: the plain `key = value` reader (only known keys taken,
// every other line a problem), the settings loaded from such a file, and the check that stops a start on
// what they hold.
#include "harness_support.h"

#include "base/settings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text = HarnessSupport::bytes(data, size);
    const InstallationSettings::FileContents contents = InstallationSettings::parseFile(text);
    static const QList<InstallationSettings::Key> known = InstallationSettings::keys();
    for (auto it = contents.values.cbegin(); it != contents.values.cend(); ++it)
        if (std::none_of(known.cbegin(), known.cend(),
                         [&it](const InstallationSettings::Key& key) { return key.name == it.key(); }))
            std::abort();
    const InstallationSettings settings =
        InstallationSettings::load({}, HarnessSupport::writeScratch(QStringLiteral("quorvane.conf"), text));
    static_cast<void>(settings.startRefusal());
    static_cast<void>(settings.plainRelayAllowed());
    return 0;
}
