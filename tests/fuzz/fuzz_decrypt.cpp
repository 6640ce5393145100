// The question texts' decryption: any text as the server could send it (Base64 of IV and AES-256-CBC cipher
// text with PKCS#7 padding), under a fixed key whose server half is cached as the client caches it. The same
// input as plain bytes goes through the UTF-8 decoding the decrypted texts take.
#include "harness_support.h"

#include "base/settings.h"
#include "base/utf8.h"
#include "common/encr_util.h"

#include <QStringDecoder>
#include <cstdlib>

namespace {
QCoro::Task<> decrypt(QString text)
{
    static_cast<void>(co_await EncryptionUtil::instance().decryptAES256(text));
}

// The decoded text is well-formed UTF-16; bytes that are valid UTF-8 read as they are; decoding its UTF-8
// again changes nothing (every replacement stands for bytes that were there).
void checkDecoding(const QByteArray& bytes)
{
    const QString text = Utf8::decode(bytes);
    if (!QStringView(text).isValidUtf16())
        std::abort();
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString exact = strict(bytes);
    if (!strict.hasError() && text != exact)
        std::abort();
    if (text.size() > bytes.size() || Utf8::decode(text.toUtf8()) != text)
        std::abort();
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
    checkDecoding(input);
    HarnessSupport::settle(decrypt(Utf8::decode(input)));
    return 0;
}
