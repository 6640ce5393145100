/*
 * Wraps OpenSSL and Qt drawing into stateless helpers that produce a certificate, encrypted text
 * and a captcha picture. Encryption runs from two Base64 halves through combineKey() to a 32-byte
 * key, then through encrypt() and encryptBytes() to Base64 text. Halves that do not fit give an
 * empty key, which encryptBytes() refuses. Failures caught by check() leave as std::runtime_error,
 * so callers must be ready for exceptions.
 */
#include "practice_crypto.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace {
template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// The certificate is passed as both issuer and subject, which fits one that signs itself. Call
// this after the public key is set, because the "hash" key identifier is computed from it, and
// before signing.
void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "certificate extension");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores its own copy, so this one is freed before the check, whether adding
    // worked or not.
    X509_EXTENSION_free(extension);
    check(added == 1, "add certificate extension");
}

QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes must be copied out before the
    // caller frees the BIO.
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}
} // namespace

namespace PracticeCrypto {

CertificatePem makeSelfSigned(const QString& hostName, long validFrom, long validUntil)
{
    PkeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");

    X509Ptr certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows the extensions added
    // below.
    X509_set_version(certificate.get(), 2);
    const QByteArray serial = randomBytes(8);
    BIGNUM* serialNumber = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.constData()), 8, nullptr);
    BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(certificate.get()));
    BN_free(serialNumber);
    // Both offsets count from the present moment, so -86400 starts validity one day ago and
    // tolerates a client clock that runs behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validUntil);
    check(X509_set_pubkey(certificate.get(), key.get()) == 1, "set public key");

    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Practice simulator"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);

    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    QByteArray names = "DNS:localhost,IP:127.0.0.1";
    if (!hostName.isEmpty())
        names += ",DNS:" + hostName.toLatin1();
    addExtension(certificate.get(), NID_subject_alt_name, names.constData());
    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // change after it would invalidate it. Success returns the signature length, hence > 0 rather
    // than == 1.
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");

    CertificatePem pem;
    {
        BIO* bio = BIO_new(BIO_s_mem());
        check(PEM_write_bio_X509(bio, certificate.get()) == 1, "write certificate");
        pem.certificate = bioText(bio);
        BIO_free(bio);
    }
    {
        BIO* bio = BIO_new(BIO_s_mem());
        check(PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "write key");
        pem.privateKey = bioText(bio);
        BIO_free(bio);
    }
    return pem;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    check(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) == 1, "RAND_bytes");
    return bytes;
}

QString randomDigits(int count)
{
    QString digits;
    for (int i = 0; i < count; ++i)
        digits.append(QChar(u'0' + QRandomGenerator::global()->bounded(10)));
    return digits;
}

QString encrypt(const QString& plainText, const QByteArray& key)
{
    return encryptBytes(plainText.toUtf8(), key);
}

QString encryptBytes(const QByteArray& plain, const QByteArray& key)
{
    // The cipher reads 32 bytes from the key pointer, so a shorter key, such as the empty one from
    // combineKey(), must stop here.
    check(key.size() == 32, "key length");
    const QByteArray iv = randomBytes(16);
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    check(context != nullptr, "cipher context");
    check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                             reinterpret_cast<const unsigned char*>(key.constData()),
                             reinterpret_cast<const unsigned char*>(iv.constData())) == 1,
          "encrypt init");
    // The padding adds 1 to 16 bytes, so 16 spare bytes are enough: 20 bytes of text get a 36-byte
    // buffer and fill 32 of it.
    QByteArray cipher(plain.size() + 16, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    check(EVP_EncryptUpdate(context.get(), out, &written,
                            reinterpret_cast<const unsigned char*>(plain.constData()),
                            int(plain.size())) == 1,
          "encrypt");
    // Writes the padded last block behind what the update step wrote. For 20 bytes that is 16 and
    // another 16; the resize then drops the unused tail, and with the IV in front 48 bytes become
    // 64 Base64 characters.
    check(EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) == 1, "encrypt final");
    cipher.resize(written + finalWritten);
    return QString::fromLatin1((iv + cipher).toBase64());
}

QByteArray combineKey(const QString& clientHalf, const QString& serverHalf)
{
    const QByteArray a = QByteArray::fromBase64(clientHalf.toLatin1());
    const QByteArray b = QByteArray::fromBase64(serverHalf.toLatin1());
    if (a.size() != 32 || b.size() != 32)
        return {};
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(a[i] ^ b[i]);
    return key;
}

QByteArray captchaPng(const QString& digits)
{
    // Seven segments per digit: top, top right, bottom right, bottom, bottom left, top left, middle.
    static const int segments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    QRandomGenerator* random = QRandomGenerator::global();
    const int width = 120;
    const int height = 40;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(236, 240, 246));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    for (int i = 0; i < 6; ++i) {
        painter.setPen(
            QPen(QColor(random->bounded(120, 220), random->bounded(120, 220), random->bounded(120, 220)), 1));
        painter.drawLine(random->bounded(width), random->bounded(height), random->bounded(width),
                         random->bounded(height));
    }

    // qMax keeps an empty text from dividing by zero. Four digits get cells of 30 pixels, so the
    // second one starts between x = 37 and x = 40.
    const qreal cellWidth = qreal(width) / qMax<qsizetype>(digits.size(), 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int value = digits.at(i).digitValue();
        // A character that is not a digit is left blank but keeps its cell, since positions follow
        // the index.
        if (value < 0)
            continue;
        const qreal left = i * cellWidth + 7 + random->bounded(4);
        const qreal top = 6 + random->bounded(4);
        const qreal w = 14;
        const qreal h = 12;
        const QPointF corner[6] = {{left, top},         {left + w, top},
                                   {left + w, top + h}, {left + w, top + 2 * h},
                                   {left, top + 2 * h}, {left, top + h}};
        // Each segment joins two of the six corners.
        static const int ends[7][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {5, 2}};
        // Ranges from -1 to 2 pixels. The shift is full at the top corners, half at the middle and
        // zero at the bottom, so the digit leans while its segments still meet.
        const qreal slant = 2 - random->bounded(4);
        painter.setPen(
            QPen(QColor(random->bounded(20, 90), random->bounded(40, 110), random->bounded(90, 170)), 3,
                 Qt::SolidLine, Qt::RoundCap));
        for (int s = 0; s < 7; ++s) {
            // Bit s stands for segment s: 0x06 has bits 1 and 2 set, so a 1 gets just the two
            // right-hand strokes.
            if (!(segments[value] & (1 << s)))
                continue;
            QPointF from = corner[ends[s][0]];
            QPointF to = corner[ends[s][1]];
            from.rx() += slant * (1 - (from.y() - top) / (2 * h));
            to.rx() += slant * (1 - (to.y() - top) / (2 * h));
            painter.drawLine(from, to);
        }
    }
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace PracticeCrypto
