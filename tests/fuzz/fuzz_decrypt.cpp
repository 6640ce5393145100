// The question texts' decryption: any text as the server could send it (Base64 of IV and AES-256-CBC cipher
// text with PKCS#7 padding), under a fixed key whose server half is cached as the client caches it.
#include "harness_support.h"

#include "base/settings.h"
#include "common/encr_util.h"

namespace {
QCoro::Task<> decrypt(QString text)
{
    static_cast<void>(co_await EncryptionUtil::instance().decryptAES256(text));
}

bool prepareKey()
{
    // The halves of the seed corpus's key: 32 bytes of 'c' and 32 bytes of 's'.
    InstallationSettings::current().clientKeyHalf = QString::fromLatin1(QByteArray(32, 'c').toBase64());
    HarnessSupport::settle(
        EncryptionUtil::instance().cacheK2(QString::fromLatin1(QByteArray(32, 's').toBase64())));
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = prepareKey();
    static_cast<void>(ready);
    const QByteArray input = HarnessSupport::bytes(data, size);
    HarnessSupport::settle(decrypt(QString::fromUtf8(input)));
    return 0;
}
