#include "platform/secret_protection.h"

#include "base/failure.h"
#include "platform/stored_text.h"
#include "platform/win/win_dpapi.h"

#include <openssl/crypto.h>
#include <string_view>

// DPAPI (win_dpapi.h) under the stored form: the blob as standard Base64. The calls are quick and never show
// UI, so they run in place.

namespace {

std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

} // namespace

QCoro::Task<QString> SecretProtection::protect(const QByteArray& plain)
{
    unsigned long error = 0;
    const std::optional<std::string> blob = WinDpapi::protect(viewOf(plain), &error);
    if (!blob)
        throw Failure(QStringLiteral("Secret protection failed (error %1)").arg(error));
    co_return QString::fromLatin1(QByteArray(blob->data(), qsizetype(blob->size())).toBase64());
}

// The user's DPAPI key is always there: a value is always replaced.
QCoro::Task<std::optional<QString>> SecretProtection::protectReplacing(const QByteArray& plain,
                                                                       const QString&)
{
    QCoro::Task<QString> protecting = protect(plain);
    co_return co_await std::move(protecting);
}

bool SecretProtection::isProtected(const QString& stored)
{
    // A DPAPI blob starts with its version, 1, as a 32-bit little-endian number.
    const std::optional<QByteArray> blob = StoredText::decodeBase64(stored);
    return blob && blob->size() > 20 && blob->startsWith(QByteArrayView("\x01\0\0\0", 4));
}

QCoro::Task<std::optional<QByteArray>> SecretProtection::unprotect(const QString& stored)
{
    const std::optional<QByteArray> blob = StoredText::decodeBase64(stored);
    if (!blob)
        co_return std::nullopt;
    std::optional<std::string> plain = WinDpapi::unprotect(viewOf(*blob));
    if (!plain)
        co_return std::nullopt;
    QByteArray bytes(plain->data(), qsizetype(plain->size()));
    // A plain fill of memory that is freed next may be dropped by the optimiser.
    OPENSSL_cleanse(plain->data(), plain->size());
    co_return bytes;
}

bool SecretProtection::keyringDismissed()
{
    return false; // DPAPI asks nothing
}

void SecretProtection::forgetKeyForTests()
{
    // DPAPI keeps no key in this process.
}
