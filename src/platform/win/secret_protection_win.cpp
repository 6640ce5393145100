#include "platform/secret_protection.h"

#include "common/failure.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dpapi.h>

// DPAPI with the user scope: only the same Windows user (on the same machine, or with a roaming profile) can
// open what was protected. The calls are quick and never show UI (CRYPTPROTECT_UI_FORBIDDEN), so they run in
// place.

namespace {

DATA_BLOB blobOf(const QByteArray& bytes)
{
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return blob;
}

// Copies and frees a blob that DPAPI allocated; `wipeFirst` for plain bytes.
QByteArray takeBlob(DATA_BLOB& blob, bool wipeFirst)
{
    QByteArray bytes(reinterpret_cast<const char*>(blob.pbData), qsizetype(blob.cbData));
    if (wipeFirst)
        SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    blob.pbData = nullptr;
    blob.cbData = 0;
    return bytes;
}

} // namespace

QCoro::Task<QString> SecretProtection::protect(const QByteArray& plain)
{
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Quorvane", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw Failure(QStringLiteral("Secret protection failed (error %1)").arg(GetLastError()));
    const QByteArray blob = takeBlob(out, false);
    co_return QString::fromLatin1(blob.toBase64());
}

QCoro::Task<std::optional<QByteArray>> SecretProtection::unprotect(const QString& stored)
{
    if (stored.isEmpty())
        co_return std::nullopt;
    for (const QChar c : stored)
        if (c.unicode() > 0x7f)
            co_return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.isEmpty())
        co_return std::nullopt;

    // DPAPI checks the blob's integrity: a text in clear, a tampered blob or another user's blob fails here.
    DATA_BLOB in = blobOf(decoded.decoded);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        co_return std::nullopt;
    co_return takeBlob(out, true);
}

void SecretProtection::forgetKeyForTests()
{
    // DPAPI keeps no key in this process.
}
