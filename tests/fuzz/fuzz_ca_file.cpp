// The --ca-certs file on any content: the TLS configuration every connection is made with, and the check
// that reports a file giving no certificate.
#include "harness_support.h"

#include "base/network.h"
#include "base/settings.h"

#include <QFile>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = HarnessSupport::scratchPath(QStringLiteral("extra-ca.pem"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    InstallationSettings::current().caCertsFile = path;
    static_cast<void>(Network::tlsConfiguration());
    static_cast<void>(Network::unreadableCaCertsFile());
    return 0;
}
