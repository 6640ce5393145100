#pragma once

#include <QByteArray>
#include <QString>

// OpenSSL pieces of the simulator: its self-signed certificate, the question cipher and the captcha picture.
namespace PracticeCrypto {

struct CertificatePem
{
    QByteArray certificate;
    QByteArray privateKey;
};
// A self-signed certificate (P-256, SHA-256) for localhost, 127.0.0.1 (and a host name) that is its own CA,
// so a client can trust it through its extra-CA setting. Throws std::runtime_error when OpenSSL fails. Valid
// from `validFrom` to `validUntil` (seconds from now; by default a day back to two years ahead), for
// localhost, 127.0.0.1 and `hostName` when given.
CertificatePem makeSelfSigned(const QString& hostName = {}, long validFrom = -24 * 3600,
                              long validUntil = 2L * 365 * 24 * 3600);

QByteArray randomBytes(int count);
QString randomDigits(int count); // decimal digits, for codes and passwords

// Base64 of IV (16 random bytes) + AES-256-CBC cipher text of the UTF-8 text, PKCS#7 padded.
QString encrypt(const QString& plainText, const QByteArray& key);
// The same for any bytes (a text cut inside a character, say).
QString encryptBytes(const QByteArray& plain, const QByteArray& key);

// The question key: client half XOR server half (both Base64 of 32 bytes). Empty when they do not fit.
QByteArray combineKey(const QString& clientHalf, const QString& serverHalf);

// A PNG picture of the digits, drawn with strokes only so it needs no fonts.
QByteArray captchaPng(const QString& digits);

} // namespace PracticeCrypto
