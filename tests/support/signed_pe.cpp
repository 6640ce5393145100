/*
 * Builds minimal Windows programs byte by byte, signs them with certificates from a test
 * authority, and lists the verdict a signature check should give on each. Bytes flow from
 * headers() and program() into an unsigned file, through Pki::sign(), which runs the osslsigncode
 * tool, and into a signed file that Variants::file() hands out as it is or damages in a copy. The
 * Pki must hold its certificates and key before anything is signed, and Variants signs its whole
 * set in its constructor, before file() can serve it. Constructors report failure by leaving a
 * text in `error`, and later steps are then skipped.
 */
#include "support/signed_pe.h"
#include "support/time_stamp_authority.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

namespace {

// The headers must fit in these 512 bytes with room for a second section header: for PE32+ the
// first one starts at 0x148 and the second, added by withVersion(), ends at 0x198. Raising the
// header size moves the raw data of the first section too, as its file offset is this same number.
constexpr qint64 headerBytes = 0x200;
constexpr qint64 fileAlignment = 0x200;
constexpr qint64 sectionAlignment = 0x1000;
const QString publisherName = QStringLiteral("Quorvane Test Publisher");

// The signer certificate's common name. The near misses differ from the publisher's in a way only a test
// of equality sees.
QString signerName(SignedPe::Signer signer)
{
    // Four signers share the publisher's name on purpose: they differ in issuer, validity or
    // permitted use, so a check that looks at the name alone cannot tell them apart. There is no
    // default label, so a compiler can warn when a new signer is left out.
    switch (signer) {
    case SignedPe::Signer::Publisher:
    case SignedPe::Signer::Untrusted:
    case SignedPe::Signer::Expired:
    case SignedPe::Signer::ServerCertificate:
        return publisherName;
    case SignedPe::Signer::OtherPublisher:
        return QStringLiteral("Someone Else Ltd");
    case SignedPe::Signer::NameContainingPublisher:
        return QStringLiteral("Not ") + publisherName + QStringLiteral(" Ltd");
    case SignedPe::Signer::NameStartingWithPublisher:
        return publisherName + QStringLiteral(" Ltd");
    case SignedPe::Signer::NameEndingWithPublisher:
        return QStringLiteral("Not ") + publisherName;
    case SignedPe::Signer::PublisherInOtherCase:
        return publisherName.toLower();
    case SignedPe::Signer::PublisherNameCutShort:
        // Drops the last word together with the space before it, so a three-word name keeps its
        // first two words. The result is a true prefix of the publisher's name.
        return publisherName.left(publisherName.lastIndexOf(QLatin1Char(' ')));
    }
    return {};
}

// Reads a little-endian number whatever the host's byte order; the four bytes from `at` must lie
// inside the array.
quint32 u32At(const QByteArray& bytes, qint64 at)
{
    quint32 value = 0;
    // Goes from the highest byte down, shifting what it has by eight each time: 00 10 00 00 gives
    // 0x1000. The cast to quint8 keeps a byte of 0x80 or more from being sign-extended into the
    // upper bits.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// Writes little-endian over bytes that are already there; like put32 and put64 it is not meant to
// extend the array, so callers size it first.
void put16(QByteArray& bytes, qint64 at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void put32(QByteArray& bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void put64(QByteArray& bytes, qint64 at, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// DOS header, PE headers and one section header, padded to 512 bytes.
QByteArray headers(bool pe32Plus, qint64 sectionBytes)
{
    // Starts from zeros, so a field not set below, such as the checksum or an unused data
    // directory, reads as zero.
    QByteArray h(headerBytes, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    const qint64 pe = 0x40;
    // The DOS header's field at 0x3C gives the offset of the PE signature; u32At(bytes, 0x3C)
    // elsewhere in this code follows it instead of assuming 0x40.
    put32(h, 0x3C, pe);
    h.replace(pe, 4, QByteArray("PE\0\0", 4));
    // Fixed fields plus sixteen directory entries of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128
    // = 224 for PE32. The section headers are found by adding this size, so it must agree with the
    // directory count written below.
    const quint16 optionalSize = pe32Plus ? 240 : 224;
    put16(h, pe + 4, pe32Plus ? 0x8664 : 0x014C);  // machine
    put16(h, pe + 6, 1);                           // one section
    put16(h, pe + 20, optionalSize);               //
    put16(h, pe + 22, pe32Plus ? 0x0022 : 0x0102); // executable, large-address-aware / 32-bit
    const qint64 o = pe + 24;
    // Rounds up to whole pages of the section alignment: 0x200 bytes become 0x1000, 0x1001 become
    // 0x2000, and an exact multiple stays as it is.
    const quint32 virtualSize =
        quint32((sectionBytes + sectionAlignment - 1) / sectionAlignment * sectionAlignment);
    put16(h, o, pe32Plus ? 0x20B : 0x10B);
    h[o + 2] = 14;                               // linker version
    put32(h, o + 4, quint32(sectionBytes));      // size of code
    put32(h, o + 16, quint32(sectionAlignment)); // entry point: the section's first byte
    put32(h, o + 20, quint32(sectionAlignment)); // base of code
    if (pe32Plus) {
        // The image base is eight bytes wide here and begins where PE32 has its base-of-data
        // field, so the PE32 branch writes four bytes at 28 instead. From offset 32 to 71 both
        // formats agree again.
        put64(h, o + 24, 0x140000000ULL);
    } else {
        put32(h, o + 28, 0x400000);
    }
    put32(h, o + 32, quint32(sectionAlignment));
    put32(h, o + 36, quint32(fileAlignment));
    put16(h, o + 40, 6);                                       // operating system version
    put16(h, o + 48, 6);                                       // subsystem version
    // The section is mapped one alignment unit after the image's start, so a 0x200-byte section
    // gives 0x1000 + 0x1000 = 0x2000. withVersion() takes this value as the address of its new
    // section, which is why it has to be a multiple of the section alignment.
    put32(h, o + 56, quint32(sectionAlignment) + virtualSize); // size of image
    put32(h, o + 60, quint32(headerBytes));                    // size of headers
    put16(h, o + 68, 3);                                       // console subsystem
    put16(h, o + 70, 0x8140);                                  // dynamic base, NX compatible, TS aware
    if (pe32Plus) {
        // Stack reserve and commit, then heap reserve and commit. The four fields are twice as
        // wide in PE32+, which moves the directory count from offset 92 to 108.
        put64(h, o + 72, 0x100000);
        put64(h, o + 80, 0x1000);
        put64(h, o + 88, 0x100000);
        put64(h, o + 96, 0x1000);
        put32(h, o + 108, 16);
    } else {
        put32(h, o + 72, 0x100000);
        put32(h, o + 76, 0x1000);
        put32(h, o + 80, 0x100000);
        put32(h, o + 84, 0x1000);
        put32(h, o + 92, 16);
    }
    const qint64 section = o + optionalSize;
    h.replace(section, 5, QByteArray(".text"));
    put32(h, section + 8, quint32(sectionBytes)); // virtual size
    put32(h, section + 12, quint32(sectionAlignment));
    // The size goes in unrounded. A section's raw size in a PE has to be a multiple of the file
    // alignment, so the caller picks sectionBytes accordingly, 0x200 for example.
    put32(h, section + 16, quint32(sectionBytes)); // raw size
    put32(h, section + 20, quint32(headerBytes));  // raw data offset
    put32(h, section + 36, 0x60000020);            // code, execute, read
    return h;
}

// The low byte of each unit comes first and the closing zero is part of the result: "A" gives 41
// 00 00 00. versionBlock() counts that zero in a text value's length.
QByteArray utf16z(const QString& text)
{
    const QString terminated = text + QChar(0);
    QByteArray bytes;
    for (const QChar c : terminated) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Adds nothing to a length that is already a multiple of four: 30 bytes become 32, 32 stay 32.
QByteArray paddedTo4(QByteArray bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.append('\0');
    return bytes;
}

// One block of a version resource: length, value length (characters for text, else bytes), type, key, value
// and the blocks inside it, each at a 32-bit boundary.
QByteArray versionBlock(const QString& key, const QByteArray& value, bool text,
                        const QList<QByteArray>& children)
{
    // Six zero bytes hold the place of the three header fields, and the padding puts the value on
    // a 32-bit boundary. For the key "Translation" that is 6 + 24 = 30, padded to 32; its 4-byte
    // value then makes the block 36 long.
    QByteArray block = paddedTo4(QByteArray(6, '\0') + utf16z(key));
    block += value;
    // Padding goes in before each child and not after the last one, so the length of a block ends
    // with its own content. A child's offsets stay aligned because it begins at a multiple of
    // four.
    for (const QByteArray& child : children)
        block = paddedTo4(block) + child;
    // The length can only be filled in once the children are in. It is a 16-bit field, so a block
    // has to stay below 64 KiB.
    put16(block, 0, quint16(block.size()));
    // A text value of 28 bytes is recorded as 14 characters, while binary data such as the 52-byte
    // fixed block is recorded in bytes.
    put16(block, 2, quint16(text ? value.size() / 2 : value.size()));
    put16(block, 4, text ? 1 : 0);
    return block;
}

// xor eax, eax; ret
const QByteArray code = QByteArray::fromHex("31C0C3");

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The pointer owns the key and releases it with EVP_PKEY_free. When generation fails the pointer
// is null.
KeyPtr newKey()
{
    return KeyPtr(EVP_RSA_gen(2048), &EVP_PKEY_free);
}

// Adds one extension given in OpenSSL's configuration syntax, such as "critical,CA:TRUE". False
// when OpenSSL cannot parse the value or cannot add it.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context names issuer and subject so that values computed from a certificate work: "hash"
    // reads the subject's public key and "keyid" the issuer's key identifier. Both must be in
    // place before the call.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is released whether or not adding worked.
    X509_EXTENSION_free(extension);
    return added;
}

// What a certificate may be used for; it decides which extensions newCertificate() puts in.
enum class Use
{
    Authority,
    CodeSigning,
    TimeStamping,
    ServerAuthentication,
};

const char* extendedUsage(Use use)
{
    switch (use) {
    case Use::CodeSigning:
        return "codeSigning";
    case Use::TimeStamping:
        // The time-stamp protocol requires this usage to be marked critical, and OpenSSL refuses
        // an authority's certificate without it.
        return "critical,timeStamping";
    case Use::ServerAuthentication:
        return "serverAuth";
    case Use::Authority:
        break;
    }
    // An authority has no extended usage; newCertificate() does not ask for one in that case, so
    // the null never reaches addExtension().
    return nullptr;
}

// A certificate for `key` named `name`, issued by `issuer` with `issuerKey` (itself when both are null),
// valid from `fromDays` to `toDays` around now.
CertPtr newCertificate(const QString& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, Use use,
                       long fromDays, long toDays)
{
    CertPtr certificate(X509_new(), &X509_free);
    X509* c = certificate.get();
    // Version numbers count from zero, so 2 means X.509 v3, the first version that allows
    // extensions.
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the number fits its 16 bytes in DER; otherwise the encoding would
    // need a leading zero byte to stay positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c));
    BN_free(number);
    // The offsets are in days from now and may be negative: -400 and -30 give a certificate that
    // ended a month ago.
    X509_time_adj_ex(X509_getm_notBefore(c), int(fromDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(c), int(toDays), 0, nullptr);
    X509_NAME* subject = X509_get_subject_name(c);
    const QByteArray utf8 = name.toUtf8();
    X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()), -1,
                               0);
    // The subject has to be complete by now, because a self-issued certificate takes it over as
    // its issuer name.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(c, key);
    X509* signingCert = issuer ? issuer : c;
    // The order matters: the public key is set above because the subject key identifier is a hash
    // of it. A leaf's authority key identifier is copied from the issuer, and "always" makes that
    // fail if the issuer has none, so authorities get their own identifier too.
    const bool extended =
        addExtension(c, signingCert, NID_subject_key_identifier, "hash") &&
        (use == Use::Authority
             ? addExtension(c, signingCert, NID_basic_constraints, "critical,CA:TRUE") &&
                   addExtension(c, signingCert, NID_key_usage, "critical,keyCertSign,cRLSign")
             : addExtension(c, signingCert, NID_basic_constraints, "CA:FALSE") &&
                   addExtension(c, signingCert, NID_key_usage, "critical,digitalSignature") &&
                   addExtension(c, signingCert, NID_ext_key_usage, extendedUsage(use)) &&
                   addExtension(c, signingCert, NID_authority_key_identifier, "keyid:always"));
    // Signing comes last since the signature covers all fields and extensions set before.
    // X509_sign returns the signature's length, or zero on failure; the caller then gets a null
    // pointer.
    if (!extended || X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return CertPtr(nullptr, &X509_free);
    return certificate;
}

// Writes the certificate if there is one, else the private key; the argument not used is passed as
// null. The key is written without a passphrase, so osslsigncode can read it unattended.
bool writePem(const QString& path, X509* certificate, EVP_PKEY* key)
{
    BIO* out = BIO_new_file(QFile::encodeName(path).constData(), "w");
    if (!out)
        return false;
    const bool written = certificate
                             ? PEM_write_bio_X509(out, certificate) == 1
                             : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(out);
    return written;
}

// The file name, without ".pem", under which make() stores a signer's certificate and sign() finds
// it again. Each signer needs a stem of its own, or one certificate would overwrite another.
QString signerStem(SignedPe::Signer signer)
{
    switch (signer) {
    case SignedPe::Signer::Publisher:
        return QStringLiteral("publisher");
    case SignedPe::Signer::OtherPublisher:
        return QStringLiteral("other");
    case SignedPe::Signer::Untrusted:
        return QStringLiteral("untrusted");
    case SignedPe::Signer::Expired:
        return QStringLiteral("expired");
    case SignedPe::Signer::NameContainingPublisher:
        return QStringLiteral("containing");
    case SignedPe::Signer::NameStartingWithPublisher:
        return QStringLiteral("starting");
    case SignedPe::Signer::NameEndingWithPublisher:
        return QStringLiteral("ending");
    case SignedPe::Signer::PublisherInOtherCase:
        return QStringLiteral("other-case");
    case SignedPe::Signer::PublisherNameCutShort:
        return QStringLiteral("cut-short");
    case SignedPe::Signer::ServerCertificate:
        return QStringLiteral("server");
    }
    return {};
}

// Whether the certificate in the PEM file `path` is readable and still valid tomorrow.
bool validTomorrow(const QString& path)
{
    BIO* in = BIO_new_file(QFile::encodeName(path).constData(), "r");
    if (!in)
        return false;
    // A file that is not a certificate gives a null pointer, which counts as not valid, so the
    // constructor makes a new set.
    CertPtr certificate(PEM_read_bio_X509(in, nullptr, nullptr, nullptr), &X509_free);
    BIO_free(in);
    if (!certificate)
        return false;
    time_t tomorrow = time(nullptr) + 24 * 3600;
    // X509_cmp_time gives 1 for an end date after tomorrow, -1 for an earlier one and 0 when the
    // date cannot be read, so an unreadable date is refused as well.
    return X509_cmp_time(X509_get0_notAfter(certificate.get()), &tomorrow) > 0;
}

} // namespace

// The entry point is the section's first byte, so the code goes there and zeros fill the rest.
// sectionBytes must be at least the three bytes of the code, or the section would outgrow the size
// in its header.
QByteArray SignedPe::program(bool pe32Plus, qint64 sectionBytes)
{
    QByteArray section(sectionBytes, '\0');
    section.replace(0, code.size(), code);
    return headers(pe32Plus, sectionBytes) + section;
}

// Appends a second section holding a version resource and returns the new image. It expects an
// image from program(), not yet signed: the place after the first section header must be free, and
// appended bytes would follow a signature.
QByteArray SignedPe::withVersion(const QByteArray& program, const QString& productVersion)
{
    QByteArray fixed(52, '\0'); // VS_FIXEDFILEINFO: its signature and structure version
    put32(fixed, 0, 0xFEEF04BD);
    put32(fixed, 4, 0x00010000);
    // Language and code page as two numbers. The string table's key below is the same pair in
    // hexadecimal, 0409 and 04b0 (1200), and the two have to match for a reader that looks strings
    // up by translation.
    QByteArray translation(4, '\0');
    put16(translation, 0, 0x0409);
    put16(translation, 2, 1200);
    // The product version is stored here as text only; the numeric version fields of the fixed
    // block stay zero.
    const QByteArray strings = versionBlock(
        QStringLiteral("StringFileInfo"), {}, true,
        {versionBlock(
            QStringLiteral("040904b0"), {}, true,
            {versionBlock(QStringLiteral("ProductName"), utf16z(QStringLiteral("Quorvane test")), true, {}),
             versionBlock(QStringLiteral("ProductVersion"), utf16z(productVersion), true, {})})});
    const QByteArray variables =
        versionBlock(QStringLiteral("VarFileInfo"), {}, true,
                     {versionBlock(QStringLiteral("Translation"), translation, false, {})});
    const QByteArray info =
        versionBlock(QStringLiteral("VS_VERSION_INFO"), fixed, false, {strings, variables});

    QByteArray image = program;
    const qint64 pe = u32At(image, 0x3C);
    const qint64 optional = pe + 24;
    // The optional header starts with its magic number, 0x20B for PE32+, stored as 0B 02. It
    // decides where the directory entries begin further down.
    const bool pe32Plus = quint8(image[optional]) == 0x0B && quint8(image[optional + 1]) == 0x02;
    // Skips the optional header by the size recorded in the file header. The mask keeps the lower
    // half of the four bytes read, as that field has 16 bits.
    const qint64 firstSection = optional + (u32At(image, pe + 20) & 0xFFFF);
    // The new section begins where the image ended.
    const quint32 address = u32At(image, optional + 56);
    // The resource tree: type 16 (version), name 1, language 0x0409, then the data entry and the data.
    QByteArray tree(0x58, '\0');
    // Writes a directory with a single numbered entry: a 16-byte header whose count of numbered
    // entries is at offset 14, then 8 bytes for id and target. That makes 24 bytes, so the three
    // levels start at 0x00, 0x18 and 0x30.
    const auto directory = [&tree](qint64 at, quint32 id, quint32 target) {
        put16(tree, at + 14, 1);
        put32(tree, at + 16, id);
        put32(tree, at + 20, target);
    };
    // The high bit of a target says that it leads to another directory. The last level leaves it
    // clear, so 0x48 is the offset of a data entry.
    directory(0x00, 16, 0x80000018);
    directory(0x18, 1, 0x80000030);
    directory(0x30, 0x0409, 0x48);
    // Targets in the tree count from the section's start, but the data entry holds an address
    // relative to the image, hence the added section address. The entry is 16 bytes long, so the
    // version data follows at 0x48 + 0x10 = 0x58.
    put32(tree, 0x48, address + 0x58);
    put32(tree, 0x4C, quint32(info.size()));
    tree += info;
    // Rounds up to the file alignment: a tree of 0x3F0 bytes takes 0x400 in the file. Once the
    // tree is resized, the sizes written below include this padding.
    const qint64 rawSize = (tree.size() + fileAlignment - 1) / fileAlignment * fileAlignment;
    const qint64 rawOffset = image.size();
    tree.resize(rawSize, '\0');

    put16(image, pe + 6, 2);
    // Section headers are 40 bytes each. The second fits into the padding of the first 512 bytes,
    // so the size of headers and the first section's offset stay as they were.
    const qint64 section = firstSection + 40;
    image.replace(section, 5, QByteArray(".rsrc"));
    put32(image, section + 8, quint32(tree.size()));
    put32(image, section + 12, address);
    put32(image, section + 16, quint32(rawSize));
    put32(image, section + 20, quint32(rawOffset));
    put32(image, section + 36, 0x40000040); // initialised data, read
    // The image now ends after the new section, rounded up to whole pages: starting at 0x2000, a
    // tree of up to 0x1000 bytes gives 0x3000.
    put32(image, optional + 56,
          address + quint32((tree.size() + sectionAlignment - 1) / sectionAlignment * sectionAlignment));
    // The resource table is directory entry 2, at 8 bytes an entry.
    const qint64 resourceEntry = optional + (pe32Plus ? 112 : 96) + 2 * 8;
    put32(image, resourceEntry, address);
    put32(image, resourceEntry + 4, quint32(tree.size()));
    return image + tree;
}

// Writes a program of the same layout straight to disk in blocks, so a very large one needs little
// memory. Its filler is 0x90, not the zeros of program(), so the two do not give equal bytes.
// False when opening or writing fails.
bool SignedPe::writeProgram(const QString& path, qint64 sectionBytes, bool pe32Plus)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool written =
        file.write(headers(pe32Plus, sectionBytes)) == headerBytes && file.write(code) == code.size();
    QByteArray block(1024 * 1024, '\x90');
    // After the three code bytes a 0x200-byte section has 509 left; one write of 509 brings `left`
    // below zero and ends the loop. A failed write ends it through `written`.
    for (qint64 left = sectionBytes - code.size(); written && left > 0; left -= block.size())
        written = file.write(block.constData(), std::min<qint64>(left, block.size())) > 0;
    // The loop accepts any write of more than zero bytes, so the final size is what shows a short
    // one.
    return written && file.size() == headerBytes + sectionBytes;
}

// With an empty argument the certificates live in a temporary folder that goes with the object;
// with a directory they are kept there and used again by the next Pki.
SignedPe::Pki::Pki(const QString& directory)
{
    if (directory.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        if (!temporary->isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        root = temporary->path();
    } else {
        root = directory;
        // It keeps the signing key: the owner's alone.
        if (!QDir().mkpath(root) ||
            !QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner)) {
            error = QStringLiteral("cannot make ") + root;
            return;
        }
    }
    const QDir dir(root);
    // The expired signer's certificate is written last; the others live as long as the CA.
    const QStringList kept{QStringLiteral("tsa.pem"), QStringLiteral("rogue-tsa.pem"),
                           QStringLiteral("signer.key"),
                           signerStem(Signer::Expired) + QStringLiteral(".pem")};
    // Asking for tomorrow leaves a margin, so the CA does not run out in the middle of a test run.
    // If it is too old or one of the kept files is missing, make() replaces the whole set, since
    // certificates from different CAs would not fit together.
    const bool usable = validTomorrow(dir.filePath(QStringLiteral("ca.pem"))) &&
                        std::all_of(kept.begin(), kept.end(),
                                    [&](const QString& name) { return QFile::exists(dir.filePath(name)); });
    if (!usable)
        make();
}

// Makes all keys and certificates anew and writes them over those in `root`. The private keys of
// both roots stay in memory and are gone afterwards, so nothing can be issued later from a kept
// directory.
void SignedPe::Pki::make()
{
    const QDir dir(root);
    KeyPtr caKey = newKey();
    KeyPtr rogueKey = newKey();
    // One key serves all signers and both time-stamp authorities; only the certificates differ.
    // That is why a single signer.key is enough for sign().
    KeyPtr signerKey = newKey();
    // The roots and the time-stamp authorities reach back far enough for a time-stamp from the past.
    CertPtr ca = newCertificate(QStringLiteral("Quorvane Test Root"), caKey.get(), nullptr, nullptr,
                                Use::Authority, -1000, 30);
    // Has the same name as the real root but another key, so a chain to it can only be refused by
    // checking keys and signatures. It is not written to disk, and ca.pem does not contain it.
    CertPtr rogue = newCertificate(QStringLiteral("Quorvane Test Root"), rogueKey.get(), nullptr, nullptr,
                                   Use::Authority, -1000, 30);
    CertPtr tsa = newCertificate(QStringLiteral("Quorvane Test Time-Stamp Authority"), signerKey.get(),
                                 ca.get(), caKey.get(), Use::TimeStamping, -1000, 30);
    CertPtr rogueTsa = newCertificate(QStringLiteral("Quorvane Test Time-Stamp Authority"), signerKey.get(),
                                      rogue.get(), rogueKey.get(), Use::TimeStamping, -1000, 30);
    // One check after all four is enough: newCertificate() takes a null issuer as self-issued, so
    // an earlier failure does not break the calls after it.
    if (!ca || !rogue || !tsa || !rogueTsa) {
        error = QStringLiteral("cannot make the test CAs");
        return;
    }
    // One certificate to issue. The pointers are borrowed from `ca`, `rogue` and their keys, which
    // live until make() returns.
    struct Made
    {
        Signer signer;
        X509* issuer;
        EVP_PKEY* issuerKey;
        long from;
        long to;
        Use use = Use::CodeSigning;
    };
    // Apart from the expired one, validity starts a day back, so a clock slightly behind does not
    // find a certificate not yet valid. Time-stamp ages in Variants depend on the expired signer's
    // range.
    const Made made[] = {
        {Signer::Publisher, ca.get(), caKey.get(), -1, 30},
        {Signer::OtherPublisher, ca.get(), caKey.get(), -1, 30},
        {Signer::Untrusted, rogue.get(), rogueKey.get(), -1, 30},
        {Signer::Expired, ca.get(), caKey.get(), -400, -30},
        {Signer::NameContainingPublisher, ca.get(), caKey.get(), -1, 30},
        {Signer::NameStartingWithPublisher, ca.get(), caKey.get(), -1, 30},
        {Signer::NameEndingWithPublisher, ca.get(), caKey.get(), -1, 30},
        {Signer::PublisherInOtherCase, ca.get(), caKey.get(), -1, 30},
        {Signer::PublisherNameCutShort, ca.get(), caKey.get(), -1, 30},
        {Signer::ServerCertificate, ca.get(), caKey.get(), -1, 30, Use::ServerAuthentication},
    };
    bool written = writePem(dir.filePath(QStringLiteral("ca.pem")), ca.get(), nullptr) &&
                   writePem(dir.filePath(QStringLiteral("tsa.pem")), tsa.get(), nullptr) &&
                   writePem(dir.filePath(QStringLiteral("rogue-tsa.pem")), rogueTsa.get(), nullptr) &&
                   writePem(dir.filePath(QStringLiteral("signer.key")), nullptr, signerKey.get());
    // Once something has failed, the remaining certificates are still made but no longer written.
    for (const Made& m : made) {
        CertPtr certificate =
            newCertificate(signerName(m.signer), signerKey.get(), m.issuer, m.issuerKey, m.use, m.from, m.to);
        written =
            written && certificate &&
            writePem(dir.filePath(signerStem(m.signer) + QStringLiteral(".pem")), certificate.get(), nullptr);
    }
    if (!written)
        error = QStringLiteral("cannot write the test certificates");
}

// Destroying `temporary` needs the complete QTemporaryDir type, which is included here; it deletes
// the folder with the key in it.
SignedPe::Pki::~Pki() = default;

QString SignedPe::Pki::publisher() const
{
    return publisherName;
}

// The only root to trust in a check: it vouches for the signers issued by the real CA and for
// tsa.pem, not for the rogue chain.
QString SignedPe::Pki::caFile() const
{
    return QDir(root).filePath(QStringLiteral("ca.pem"));
}

QString SignedPe::Pki::directory() const
{
    return root;
}

// Signs `input` into `output` as the given signer, with a time-stamp if one is asked for. False
// leaves the reason in `error`, including what the tool printed.
bool SignedPe::Pki::sign(const QString& input, const QString& output, Signer signer,
                         std::optional<Stamp> stamp)
{
    const QDir dir(root);
    // Takes away an earlier result, so a failed run cannot leave an old file that looks like its
    // own.
    QFile::remove(output);
    QStringList arguments{QStringLiteral("sign"),
                          QStringLiteral("-certs"),
                          dir.filePath(signerStem(signer) + QStringLiteral(".pem")),
                          QStringLiteral("-key"),
                          dir.filePath(QStringLiteral("signer.key")),
                          QStringLiteral("-h"),
                          QStringLiteral("sha256"),
                          QStringLiteral("-n"),
                          QStringLiteral("Quorvane"),
                          QStringLiteral("-in"),
                          input,
                          QStringLiteral("-out"),
                          output};
    // The stamp comes from a time-stamp authority of our own over loopback HTTP (-ts), which every
    // osslsigncode speaks; its built-in authority options (-TSA-*) are missing from older releases.
    std::unique_ptr<TimeStampAuthority> authority;
    // Declared outside the block so that the authority is still there while the tool runs and asks
    // it for the stamp.
    if (stamp) {
        // The stamp's time is counted back from now: 60 days are 5,184,000 seconds. The imprint
        // choice lets the authority answer with a stamp that belongs to a different signature.
        authority = std::make_unique<TimeStampAuthority>(
            dir.filePath(stamp->trustedAuthority ? QStringLiteral("tsa.pem")
                                                 : QStringLiteral("rogue-tsa.pem")),
            dir.filePath(QStringLiteral("signer.key")),
            QDateTime::currentSecsSinceEpoch() - stamp->daysAgo * 24 * 3600,
            stamp->forOtherSignature ? TimeStampAuthority::Imprint::OtherSignature
                                     : TimeStampAuthority::Imprint::Asked);
        if (!authority->ready()) {
            error = authority->errorString();
            return false;
        }
        arguments << QStringLiteral("-ts") << authority->url();
    }
    QProcess tool;
    // A proxy from the environment must not carry the loopback request away.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Programs differ in which spelling they read, so both are set; the rest of the environment is
    // passed on.
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("osslsigncode"), arguments);
    // A tool that cannot be started also ends up here, as waitForFinished then returns false. The
    // same goes for one that takes longer than two minutes.
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        // When the tool never ran, its output is empty and errorString() is the part that tells
        // why.
        error = QStringLiteral("osslsigncode sign failed: ") +
                QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError()) +
                tool.errorString();
        return false;
    }
    return true;
}

// A second opinion from a separate implementation: true only if the tool accepts the file and the
// signer's name is exactly `publisher`. The same CA file is given for the signer's chain and the
// time-stamp's.
bool SignedPe::Pki::osslsigncodeAccepts(const QString& path, const QString& publisher)
{
    QProcess tool;
    tool.start(QStringLiteral("osslsigncode"),
               {QStringLiteral("verify"), QStringLiteral("-in"), path, QStringLiteral("-CAfile"), caFile(),
                QStringLiteral("-TSA-CAfile"), caFile()});
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit)
        return false;
    const QString output = QString::fromUtf8(tool.readAllStandardOutput());
    // The first "Subject:" after "Signer's certificate:" is the signer's.
    const qsizetype signerSection = output.indexOf(QStringLiteral("Signer's certificate:"));
    const qsizetype subject = output.indexOf(QStringLiteral("Subject: "), signerSection);
    // Skips the 9 characters of "Subject: " and takes the rest of that line, or nothing when no
    // subject was found.
    const QString subjectLine =
        subject < 0 ? QString() : output.mid(subject + 9).section(QLatin1Char('\n'), 0, 0).trimmed();
    // Compares the whole line, so a longer name or a further name part after the common name is
    // refused.
    return tool.exitCode() == 0 && signerSection >= 0 && subjectLine == QStringLiteral("/CN=") + publisher;
}

namespace {

// Offset of the certificate table's directory entry in a PE made by SignedPe.
qint64 certEntryOffset(const QByteArray& bytes)
{
    // The certificate table is directory entry 4. In a PE32+ made here that is 0x58 + 112 + 32 =
    // 0xE8, in a PE32 it is 0xD8.
    const qint64 optional = u32At(bytes, 0x3C) + 24;
    const bool pe32Plus = quint8(bytes[optional]) == 0x0B && quint8(bytes[optional + 1]) == 0x02;
    return optional + (pe32Plus ? 112 : 96) + 4 * 8;
}

} // namespace

// Counts through the enumerators, which therefore have to be consecutive with Signed first and
// NotAProgram last. A new variant belongs between those two.
QList<SignedPe::Variant> SignedPe::allVariants()
{
    QList<Variant> variants;
    for (int v = int(Variant::Signed); v <= int(Variant::NotAProgram); ++v)
        variants.append(Variant(v));
    return variants;
}

// Fills a Qt Test data table; it has to be called from a test's _data function. The variant
// travels as an int, so the enum need not be registered as a metatype.
void SignedPe::addVerdictRows()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("withCaFile");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sameOnWindows");
    QTest::addColumn<QString>("reason");

    // The values must be streamed in the order and with the types of the columns above, as Qt Test
    // checks them against each other. The defaults leave `message` and `reason` empty for rows
    // that expect none.
    const auto row = [](const char* name, Variant variant, bool withCaFile, bool trusted,
                        const QString& message = {}, bool sameOnWindows = false, const QString& reason = {}) {
        QTest::newRow(name) << int(variant) << withCaFile << trusted << message << sameOnWindows << reason;
    };
    // The expected text takes the signer's name from signerName(), the function that named the
    // certificate, so the two cannot drift apart. For OtherPublisher the first quoted name is
    // "Someone Else Ltd".
    const auto wrongPublisher = [&row](const char* name, Variant variant, Signer signer) {
        row(name, variant, true, false,
            QStringLiteral("发布者“%1”不是“%2”").arg(signerName(signer), publisherName), true);
    };
    row("signed PE32+", Variant::Signed, true, true);
    row("signed PE32", Variant::Signed32, true, true);
    // Authenticode leaves the checksum field out of its hash, so changing it must not spoil the
    // signature.
    row("checksum is not covered", Variant::ChecksumChanged, true, true);
    // Uses the same file as the first row; only the missing CA turns the verdict.
    row("test CA not given", Variant::Signed, false, false, QStringLiteral("不受信任"));
    row("unsigned", Variant::Unsigned, true, false, QStringLiteral("没有签名"));
    row("empty table entry", Variant::EmptyTableEntry, true, false, QStringLiteral("没有签名"));
    wrongPublisher("another publisher", Variant::OtherPublisher, Signer::OtherPublisher);
    wrongPublisher("name containing the publisher's", Variant::NameContainingPublisher,
                   Signer::NameContainingPublisher);
    wrongPublisher("name starting with the publisher's", Variant::NameStartingWithPublisher,
                   Signer::NameStartingWithPublisher);
    wrongPublisher("name ending with the publisher's", Variant::NameEndingWithPublisher,
                   Signer::NameEndingWithPublisher);
    wrongPublisher("publisher's name in other case", Variant::PublisherInOtherCase,
                   Signer::PublisherInOtherCase);
    wrongPublisher("publisher's name cut short", Variant::PublisherNameCutShort,
                   Signer::PublisherNameCutShort);
    row("publisher's certificate for servers only", Variant::ServerCertificate, true, false,
        QStringLiteral("不是代码签名证书"));
    row("byte changed after signing", Variant::ByteChanged, true, false, QStringLiteral("改动"));
    row("truncated", Variant::Truncated, true, false, QStringLiteral("超出文件末尾"));
    row("data after the table", Variant::DataAfterTable, true, false, QStringLiteral("不在文件末尾"));
    row("garbled signature", Variant::GarbledSignature, true, false, QStringLiteral("无法解析"));
    row("untrusted CA", Variant::UntrustedCa, true, false, QStringLiteral("不受信任"));
    row("expired signer", Variant::Expired, true, false, QStringLiteral("过期"));
    row("time-stamped", Variant::StampedInValidity, true, true);
    // The stamp proves the signature was made while the certificate was valid, so its later expiry
    // does not count. The row after it has a stamp from today, which proves nothing of the kind.
    row("expired, time-stamped while valid", Variant::ExpiredStampedInValidity, true, true);
    row("expired, time-stamped after expiry", Variant::ExpiredStampedNow, true, false,
        QStringLiteral("时间戳的时间已过期"));
    // The two refusals of a time-stamp read alike; the debug line says which check failed.
    row("expired, time-stamp from an untrusted authority", Variant::ExpiredStampedByUntrusted, true, false,
        QStringLiteral("时间戳无效"), false, QStringLiteral("certificate verify error"));
    row("expired, time-stamp made for another signature", Variant::ExpiredStampedForOtherSignature, true,
        false, QStringLiteral("时间戳无效"), false, QStringLiteral("message imprint mismatch"));
    row("empty file", Variant::Empty, true, false, QStringLiteral("不是有效的 Windows 程序"));
    row("not a program", Variant::NotAProgram, true, false, QStringLiteral("不是有效的 Windows 程序"));
}

// Writes and signs all programs that need a signature of their own; variants that are merely
// damaged are derived later in file(). It stops at the first failure.
SignedPe::Variants::Variants() : folder(std::make_unique<QTemporaryDir>()), authority(std::make_unique<Pki>())
{
    if (!folder->isValid()) {
        error = QStringLiteral("no temporary folder");
        return;
    }
    if (!authority->ready()) {
        error = authority->errorString();
        return;
    }
    using Stamp = Pki::Stamp;
    struct Signed
    {
        bool pe32Plus;
        Signer signer;
        QString name;
        std::optional<Stamp> stamp;
    };
    // The file names are repeated in file(), so a change has to be made in both places. A Stamp
    // gives the trusted authority, the age in days and, if set, the imprint of another signature;
    // 60 days lies between the expired signer's 400 and 30.
    const Signed programs[] = {
        {true, Signer::Publisher, QStringLiteral("signed.exe"), {}},
        {false, Signer::Publisher, QStringLiteral("signed32.exe"), {}},
        {true, Signer::OtherPublisher, QStringLiteral("other.exe"), {}},
        {true, Signer::NameContainingPublisher, QStringLiteral("containing.exe"), {}},
        {true, Signer::NameStartingWithPublisher, QStringLiteral("starting.exe"), {}},
        {true, Signer::NameEndingWithPublisher, QStringLiteral("ending.exe"), {}},
        {true, Signer::PublisherInOtherCase, QStringLiteral("other-case.exe"), {}},
        {true, Signer::PublisherNameCutShort, QStringLiteral("cut-short.exe"), {}},
        {true, Signer::ServerCertificate, QStringLiteral("server.exe"), {}},
        {true, Signer::Untrusted, QStringLiteral("untrusted.exe"), {}},
        {true, Signer::Expired, QStringLiteral("expired.exe"), {}},
        {true, Signer::Publisher, QStringLiteral("stamped.exe"), Stamp{true, 0}},
        // The expired signer was valid from 400 to 30 days ago.
        {true, Signer::Expired, QStringLiteral("expired-stamped.exe"), Stamp{true, 60}},
        {true, Signer::Expired, QStringLiteral("expired-stamped-now.exe"), Stamp{true, 0}},
        {true, Signer::Expired, QStringLiteral("expired-stamped-untrusted.exe"), Stamp{false, 60}},
        {true, Signer::Expired, QStringLiteral("expired-stamped-other.exe"), Stamp{true, 60, true}},
    };
    for (const Signed& program : programs) {
        // The unsigned input stays beside the result, as signed.exe.unsigned for instance, since
        // sign() needs separate input and output files.
        const QString input =
            write(program.name + QStringLiteral(".unsigned"), SignedPe::program(program.pe32Plus));
        if (input.isEmpty() || !authority->sign(input, path(program.name), program.signer, program.stamp)) {
            error = authority->errorString().isEmpty() ? QStringLiteral("cannot write ") + input
                                                       : authority->errorString();
            return;
        }
    }
}

SignedPe::Variants::~Variants() = default;

QString SignedPe::Variants::path(const QString& name) const
{
    return QDir(folder->path()).filePath(name);
}

// Returns the full path, or an empty string with `error` set when the file cannot be opened or
// takes fewer bytes than given.
QString SignedPe::Variants::write(const QString& name, const QByteArray& bytes)
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        error = QStringLiteral("cannot write ") + file.fileName();
        return {};
    }
    return file.fileName();
}

// Gives the path of a file for the variant. The signed ones exist already; the others are written
// on each call, overwriting their earlier copy. An empty path means that signed.exe could not be
// read or the new file not written.
QString SignedPe::Variants::file(Variant variant)
{
    QFile signedFile(path(QStringLiteral("signed.exe")));
    if (!signedFile.open(QIODevice::ReadOnly))
        return {};
    // Changes below are made to this copy in memory and saved under another name, so signed.exe
    // stays intact for the other variants.
    QByteArray bytes = signedFile.readAll();
    const qint64 entry = certEntryOffset(bytes);
    // Unlike the other directory entries, this one holds a file offset and not an address in the
    // loaded image, so it can index the bytes directly.
    const qint64 table = u32At(bytes, entry);
    switch (variant) {
    case Variant::Signed:
        return path(QStringLiteral("signed.exe"));
    case Variant::Signed32:
        return path(QStringLiteral("signed32.exe"));
    case Variant::OtherPublisher:
        return path(QStringLiteral("other.exe"));
    case Variant::NameContainingPublisher:
        return path(QStringLiteral("containing.exe"));
    case Variant::NameStartingWithPublisher:
        return path(QStringLiteral("starting.exe"));
    case Variant::NameEndingWithPublisher:
        return path(QStringLiteral("ending.exe"));
    case Variant::PublisherInOtherCase:
        return path(QStringLiteral("other-case.exe"));
    case Variant::PublisherNameCutShort:
        return path(QStringLiteral("cut-short.exe"));
    case Variant::ServerCertificate:
        return path(QStringLiteral("server.exe"));
    case Variant::UntrustedCa:
        return path(QStringLiteral("untrusted.exe"));
    case Variant::Expired:
        return path(QStringLiteral("expired.exe"));
    case Variant::StampedInValidity:
        return path(QStringLiteral("stamped.exe"));
    case Variant::ExpiredStampedInValidity:
        return path(QStringLiteral("expired-stamped.exe"));
    case Variant::ExpiredStampedNow:
        return path(QStringLiteral("expired-stamped-now.exe"));
    case Variant::ExpiredStampedByUntrusted:
        return path(QStringLiteral("expired-stamped-untrusted.exe"));
    case Variant::ExpiredStampedForOtherSignature:
        return path(QStringLiteral("expired-stamped-other.exe"));
    case Variant::Unsigned:
        return write(QStringLiteral("unsigned.exe"), SignedPe::program());
    case Variant::ByteChanged:
        // Lies in the section's filler, well past the three code bytes, so the headers stay well
        // formed and only the hash no longer matches.
        bytes[0x200 + 100] = char(bytes[0x200 + 100] ^ 0x01);
        return write(QStringLiteral("changed.exe"), bytes);
    case Variant::ChecksumChanged:
        // The checksum sits 64 bytes into the optional header in both formats.
        bytes[u32At(bytes, 0x3C) + 24 + 64] = char(bytes[u32At(bytes, 0x3C) + 24 + 64] ^ 0x5A);
        return write(QStringLiteral("checksum.exe"), bytes);
    case Variant::Truncated:
        // The table entry still claims the full size, so the table now runs 100 bytes past the end
        // of the file.
        return write(QStringLiteral("truncated.exe"), bytes.left(bytes.size() - 100));
    case Variant::DataAfterTable:
        // The table itself is untouched but no longer reaches the end of the file. These bytes lie
        // outside the table's recorded size.
        return write(QStringLiteral("appended.exe"), bytes + QByteArray(8, 'x'));
    case Variant::GarbledSignature:
        // Keeps the table entry's header (length, revision, type); the DER after it becomes noise.
        for (qint64 i = table + 8; i < bytes.size(); ++i)
            bytes[i] = char(0xA5 ^ i);
        return write(QStringLiteral("garbled.exe"), bytes);
    case Variant::EmptyTableEntry:
        // Clears the offset and size of the entry, which declares that there is no signature,
        // while the signature's bytes remain at the end of the file.
        for (int i = 0; i < 8; ++i)
            bytes[entry + i] = 0;
        return write(QStringLiteral("emptyentry.exe"), bytes);
    case Variant::Empty:
        return write(QStringLiteral("empty.exe"), QByteArray());
    case Variant::NotAProgram:
        // Long enough to hold the headers, so it is refused for its content, which lacks the "MZ"
        // at the start, and not for its length.
        return write(QStringLiteral("text.exe"), QByteArray(4096, 'a'));
    }
    return {};
}
