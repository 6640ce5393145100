// The installer's signature check on any file: the PE headers, the certificate table, the PKCS#7 SignedData
// with its indirect data, the digest, the signature, the chain and the publisher.
#include "harness_support.h"

#include "platform/authenticode.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = HarnessSupport::scratchPath(QStringLiteral("installer.exe"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    static_cast<void>(Authenticode::verify(path, QStringLiteral("Quorvane"), QString()));
    return 0;
}
