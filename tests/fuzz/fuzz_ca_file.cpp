// The --ca-certs file on any content: the TLS configuration every connection is made with, and the check
// that reports a file giving no certificate.
#include "harness_support.h"

#include "base/network.h"
#include "base/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InstallationSettings::current().caCertsFile =
        HarnessSupport::writeScratch(QStringLiteral("extra-ca.pem"), HarnessSupport::bytes(data, size));
    static_cast<void>(Network::tlsConfiguration());
    static_cast<void>(Network::unreadableCaCertsFile());
    return 0;
}
