// The installer's signature check on any file: the PE headers, the certificate table, the PKCS#7 SignedData
// with its indirect data, the digest, the signature, the chain and the publisher.
#include "harness_support.h"

#include "platform/authenticode.h"

#include <QFile>

namespace {
// The system's root bundle would be parsed on every check, about nine tenths of the time of a signed input;
// the harness trusts no root, so the time goes to the parsers and the signature.
void trustNoSystemRoot()
{
    const QString emptyFile = HarnessSupport::scratchPath(QStringLiteral("no-roots.pem"));
    QFile(emptyFile).open(QIODevice::WriteOnly | QIODevice::Truncate);
    qputenv("SSL_CERT_FILE", QFile::encodeName(emptyFile));
    qputenv("SSL_CERT_DIR", QFile::encodeName(HarnessSupport::scratchPath(QStringLiteral("no-roots"))));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool systemRootsSkipped = (trustNoSystemRoot(), true);
    static_cast<void>(systemRootsSkipped);
    static const QString path = HarnessSupport::scratchPath(QStringLiteral("installer.exe"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    static_cast<void>(Authenticode::verify(path, QStringLiteral("Quorvane"), QString()));
    return 0;
}
