/*
 * Decides whether a Windows program file carries an acceptable Authenticode signature, using only
 * file reads and OpenSSL. The check is a chain of links: the file's bytes must hash to the digest
 * in the signed content, that content must match the PKCS#7 signature, the signing certificate
 * must lead to a trusted root, and its common name must be the expected publisher. Each helper
 * either returns its result or throws a Refusal, which verify turns into the verdict's message.
 * The order matters: later helpers rely on bounds, on the single signer and on the parsed
 * SignedData that earlier ones established. Pointers to the signer and to the signed content are
 * borrowed from that SignedData, so it has to outlive them.
 */
#include "platform/authenticode.h"

#include "base/utf8.h"
#include "framework/log.h"
#include "platform/utc_time.h"

#include <QFile>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Makes an OpenSSL free function part of the deleter's type, so each alias below releases its
// object on every way out, including a thrown Refusal. BioChainPtr uses BIO_free_all because it
// may hold a filter with a source pushed behind it.
template <auto Free> struct FreeWith
{
    template <class T> void operator()(T* pointer) const { Free(pointer); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreeWith<PKCS7_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, FreeWith<X509_SIG_free>>;
using BioChainPtr = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, FreeWith<TS_TST_INFO_free>>;
using TsVerifyContextPtr = std::unique_ptr<TS_VERIFY_CTX, FreeWith<TS_VERIFY_CTX_free>>;

// Thrown inside the check; the verdict carries its message.
struct Refusal
{
    QString message;
};

// Ends the check from any depth. Callers use the values they have just tested without another
// branch, so this must not return, and it may be called only beneath the try block in verify.
[[noreturn]] void refuse(const QString& message)
{
    throw Refusal{message};
}

// Where the parts of a PE file that the Authenticode digest skips lie.
struct PeLayout
{
    qint64 checksumOffset = 0;  // 4 bytes
    qint64 certEntryOffset = 0; // 8 bytes: the certificate table's data-directory entry
    qint64 tableOffset = 0;     // the certificate table, which must end the file
    qint64 tableSize = 0;
};

// A certificate table holds a few signatures of a few kilobytes; anything near this is not one.
constexpr qint64 maxTableSize = 8 * 1024 * 1024;
// The digest reads the file in pieces of this size, so memory use does not grow with the
// installer.
constexpr qint64 chunkSize = 1024 * 1024;

constexpr quint16 winCertRevision = 0x0200;
constexpr quint16 winCertTypePkcsSignedData = 0x0002;
const char* const indirectDataOid = "1.3.6.1.4.1.311.2.1.4";     // SpcIndirectDataContent
const char* const peImageDataOid = "1.3.6.1.4.1.311.2.1.15";     // SpcPeImageData
const char* const rfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1"; // unsigned attribute of the signer

// PE fields are little-endian. The bytes are taken as unsigned first, since a plain char of 0x80
// or more could be sign-extended and spoil the result. There is no bounds check: the caller must
// have read at least offset + 2 bytes.
quint16 u16At(const QByteArray& bytes, qint64 offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return quint16(p[0] | p[1] << 8);
}

// Each byte is widened before it is shifted, because shifting a promoted int by 24 could reach its
// sign bit. The caller guarantees offset + 4 bytes.
quint32 u32At(const QByteArray& bytes, qint64 offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Returns exactly `length` bytes or refuses. The range is tested before the read, so a false size
// in a header never leads to a large allocation. The sum cannot overflow: offsets and lengths come
// from fields of at most 32 bits and are added as 64-bit numbers.
QByteArray readExactly(QFile& file, qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || offset + length > file.size() || !file.seek(offset))
        refuse(QStringLiteral("安装包不是有效的 Windows 程序：文件头不完整"));
    QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        refuse(QStringLiteral("无法读取安装包：%1").arg(file.errorString()));
    return bytes;
}

// Walks from the DOS header through the PE signature and COFF header to the optional header, and
// returns file offsets fit for hashing. It ensures that the checksum, the directory entry and the
// table lie in ascending order without overlap, which fileDigest needs for its three ranges.
PeLayout parseLayout(QFile& file)
{
    const qint64 fileSize = file.size();
    if (fileSize < 64)
        refuse(QStringLiteral("安装包不是有效的 Windows 程序：文件过短"));
    const QByteArray dos = readExactly(file, 0, 64);
    if (dos[0] != 'M' || dos[1] != 'Z')
        refuse(QStringLiteral("安装包不是有效的 Windows 程序：缺少 MZ 文件头"));
    // The DOS header stores the position of the PE signature at 0x3C. The 24 bytes read there are
    // the 4-byte signature and the 20-byte COFF header, hence the 4 + n offsets below.
    const qint64 pe = u32At(dos, 0x3C);
    const QByteArray coff = readExactly(file, pe, 24);
    if (!coff.startsWith(QByteArray("PE\0\0", 4)))
        refuse(QStringLiteral("安装包不是有效的 Windows 程序：缺少 PE 签名"));
    const qint64 sections = u16At(coff, 4 + 2);
    const qint64 optionalSize = u16At(coff, 4 + 16);
    const qint64 optional = pe + 24;
    const QByteArray header = readExactly(file, optional, optionalSize);
    // A zero size passes readExactly with an empty result, so this test has to come before the two
    // magic bytes are read.
    if (optionalSize < 2)
        refuse(QStringLiteral("安装包不是有效的 Windows 程序：可选头缺失"));

    const quint16 magic = u16At(header, 0);
    qint64 directories = 0; // offset of the data directories inside the optional header
    qint64 directoryCountAt = 0;
    if (magic == 0x10B) { // PE32
        directories = 96;
        directoryCountAt = 92;
    } else if (magic == 0x20B) { // PE32+
        directories = 112;
        directoryCountAt = 108;
    } else {
        refuse(QStringLiteral("安装包不是有效的 Windows 程序：未知的可选头类型"));
    }
    // Each directory entry has 8 bytes, an offset and a size. For PE32+ the fifth starts at 112 +
    // 32 = 144, so the optional header needs at least 152 bytes; for PE32 it starts at 128 and
    // needs 136. The stored directory count must reach five as well, or the entry does not exist.
    const qint64 certEntry = directories + 4 * 8; // the fifth entry: the certificate table
    if (optionalSize < certEntry + 8 || u32At(header, directoryCountAt) < 5)
        refuse(QStringLiteral("安装包没有签名：缺少证书表目录项"));

    PeLayout layout;
    // The checksum sits 64 bytes into the optional header in both formats, because the wider PE32+
    // image base takes the place of a field that only PE32 has.
    layout.checksumOffset = optional + 64;
    layout.certEntryOffset = optional + certEntry;
    // Unlike the other directory entries, this one holds a file offset and not an address in the
    // loaded image, so no section lookup is needed.
    layout.tableOffset = u32At(header, certEntry);
    layout.tableSize = u32At(header, certEntry + 4);
    if (layout.tableOffset == 0 || layout.tableSize == 0)
        refuse(QStringLiteral("安装包没有签名"));
    // Each section header takes 40 bytes. A table that began before this point could cover fields
    // already parsed, and would put the end of the last digest range inside the headers.
    const qint64 headersEnd = optional + optionalSize + sections * 40;
    if (layout.tableOffset < headersEnd)
        refuse(QStringLiteral("安装包的证书表与文件头重叠"));
    if (layout.tableOffset + layout.tableSize > fileSize)
        refuse(QStringLiteral("安装包不完整：证书表超出文件末尾"));
    // The digest stops where the table starts, so bytes after the table would be covered by
    // nothing. The table must therefore reach exactly to the end of the file.
    if (layout.tableOffset + layout.tableSize != fileSize)
        refuse(QStringLiteral("安装包的证书表不在文件末尾"));
    if (layout.tableSize < 8 || layout.tableSize > maxTableSize)
        refuse(QStringLiteral("安装包的证书表大小无效"));
    return layout;
}

// The DER of the PKCS#7 SignedData in the first entry (WIN_CERTIFICATE) of the certificate table.
QByteArray signedDataBytes(QFile& file, const PeLayout& layout)
{
    const QByteArray table = readExactly(file, layout.tableOffset, layout.tableSize);
    // The entry's length counts its own 8-byte header: 0x1008 means 0x1000 bytes of DER from
    // offset 8. parseLayout has ensured a table of at least 8 bytes, so the header fields can be
    // read, and the upper bound keeps the entry inside the table.
    const qint64 length = u32At(table, 0);
    if (length <= 8 || length > layout.tableSize)
        refuse(QStringLiteral("安装包的证书表项长度无效"));
    if (u16At(table, 4) != winCertRevision || u16At(table, 6) != winCertTypePkcsSignedData)
        refuse(QStringLiteral("安装包的证书表项不是 PKCS#7 签名"));
    return table.mid(8, length - 8);
}

// The final argument 1 asks for dotted numbers even when OpenSSL has a name for the object, so the
// result compares with the constants above. A failure gives an empty text, which equals none of
// them.
QString oidText(const ASN1_OBJECT* object)
{
    std::array<char, 128> text{};
    if (OBJ_obj2txt(text.data(), int(text.size()), object, 1) <= 0)
        return {};
    return QString::fromLatin1(text.data());
}

// What the signature covers: the SpcIndirectDataContent, and in it the digest of the file.
struct IndirectData
{
    // Points into the parsed SignedData and is valid only as long as that object lives; `digest`,
    // in contrast, is a copy.
    const unsigned char* content = nullptr; // the SEQUENCE's contents, without its tag and length (signed)
    long contentLength = 0;
    const EVP_MD* digestType = nullptr;
    QByteArray digest;
};

IndirectData parseIndirectData(PKCS7* signedData, X509SigPtr& digestInfo)
{
    if (!PKCS7_type_is_signed(signedData) || !signedData->d.sign || !signedData->d.sign->contents)
        refuse(QStringLiteral("安装包的签名不是 PKCS#7 SignedData"));
    PKCS7* contents = signedData->d.sign->contents;
    if (oidText(contents->type) != QLatin1String(indirectDataOid))
        refuse(QStringLiteral("安装包的签名内容不是 Authenticode 数据"));
    const ASN1_TYPE* other = contents->d.other;
    if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence)
        refuse(QStringLiteral("安装包的签名内容无法解析"));

    const unsigned char* cursor = other->value.sequence->data;
    const long available = other->value.sequence->length;
    long length = 0;
    int tag = 0;
    int asnClass = 0;
    // 0x80: an error; 0x01: indefinite length, which DER does not allow.
    if (ASN1_get_object(&cursor, &length, &tag, &asnClass, available) != V_ASN1_CONSTRUCTED ||
        tag != V_ASN1_SEQUENCE)
        refuse(QStringLiteral("安装包的签名内容无法解析"));
    IndirectData data;
    data.content = cursor;
    data.contentLength = length;
    const unsigned char* end = cursor + length;

    // data: SpcAttributeTypeAndOptionalValue { type OBJECT IDENTIFIER, value ANY }
    const unsigned char* element = cursor;
    long elementLength = 0;
    if (ASN1_get_object(&element, &elementLength, &tag, &asnClass, end - cursor) != V_ASN1_CONSTRUCTED ||
        tag != V_ASN1_SEQUENCE)
        refuse(QStringLiteral("安装包的签名内容无法解析"));
    const unsigned char* typeCursor = element;
    // A failed parse gives null, which ends as an empty OID and is refused below; ASN1_OBJECT_free
    // accepts null.
    ASN1_OBJECT* type = d2i_ASN1_OBJECT(nullptr, &typeCursor, elementLength);
    const QString typeOid = type ? oidText(type) : QString();
    ASN1_OBJECT_free(type);
    if (typeOid != QLatin1String(peImageDataOid))
        refuse(QStringLiteral("安装包的签名不是为 PE 程序做的"));
    cursor = element + elementLength;

    // messageDigest: DigestInfo { digestAlgorithm, digest OCTET STRING }, the shape of X509_SIG.
    digestInfo.reset(d2i_X509_SIG(nullptr, &cursor, end - cursor));
    if (!digestInfo || cursor != end)
        refuse(QStringLiteral("安装包的签名内容无法解析"));
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &digest);
    const ASN1_OBJECT* algorithmOid = nullptr;
    X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
    // SHA-1 and MD5 no longer protect against a made-up file with the same digest.
    switch (OBJ_obj2nid(algorithmOid)) {
    case NID_sha256:
        data.digestType = EVP_sha256();
        break;
    case NID_sha384:
        data.digestType = EVP_sha384();
        break;
    case NID_sha512:
        data.digestType = EVP_sha512();
        break;
    default:
        refuse(QStringLiteral("安装包的签名使用了不接受的摘要算法"));
    }
    data.digest =
        QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)), ASN1_STRING_length(digest));
    return data;
}

// The Authenticode digest: the whole file up to the certificate table, without the checksum and without
// the certificate table's directory entry.
QByteArray fileDigest(QFile& file, const PeLayout& layout, const EVP_MD* type)
{
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1)
        refuse(QStringLiteral("签名检查失败：无法计算摘要"));
    // Ranges are half-open. With the PE signature at 128 and a PE32+ header at 152, the checksum
    // is at 216 and the entry at 296; a table at 10000 then gives 0-216, 220-296 and 304-10000.
    const std::array<std::pair<qint64, qint64>, 3> ranges{{
        {0, layout.checksumOffset},
        {layout.checksumOffset + 4, layout.certEntryOffset},
        {layout.certEntryOffset + 8, layout.tableOffset},
    }};
    std::vector<char> buffer(chunkSize);
    for (const auto& [begin, end] : ranges) {
        if (!file.seek(begin))
            refuse(QStringLiteral("无法读取安装包：%1").arg(file.errorString()));
        for (qint64 at = begin; at < end;) {
            const qint64 wanted = std::min<qint64>(chunkSize, end - at);
            const qint64 got = file.read(buffer.data(), wanted);
            // A short read would yield the digest of another file, so it ends the check at once,
            // even when the file has merely shrunk since parseLayout measured it.
            if (got != wanted)
                refuse(QStringLiteral("无法读取安装包：%1").arg(file.errorString()));
            EVP_DigestUpdate(context.get(), buffer.data(), size_t(got));
            at += got;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength) != 1)
        refuse(QStringLiteral("签名检查失败：无法计算摘要"));
    return QByteArray(reinterpret_cast<const char*>(digest.data()), int(digestLength));
}

// Returns the subject's common name, or an empty text when there is not exactly one or it cannot
// be converted. verifyPurposeAndPublisher counts on empty never matching.
QString commonName(X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // No name or two names: nothing to compare with one publisher.
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0)
        return {};
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0)
        return {};
    // ASN1_STRING_to_UTF8 allocates the buffer, so it is released here, after the name has been
    // decoded from it.
    const QString name = Utf8::decode(QByteArrayView(utf8, length));
    OPENSSL_free(utf8);
    return name;
}

// Takes the entries off this thread's OpenSSL error queue, oldest first, and leaves it empty, so a
// later log line shows only later errors.
QString openSslErrors()
{
    QStringList errors;
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        errors.append(QString::fromLatin1(text.data()));
    }
    return errors.join(QStringLiteral("; "));
}

// Requires one signer, so that the certificate checked afterwards is surely the one whose
// signature was verified; timestampTime also reads signer 0 on the strength of this. The result is
// borrowed from `signedData` and must not be freed.
X509* theSigner(PKCS7* signedData)
{
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(signedData)) != 1)
        refuse(QStringLiteral("安装包的签名应当恰好有一个签名者"));
    STACK_OF(X509)* signers = PKCS7_get0_signers(signedData, nullptr, 0);
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        refuse(QStringLiteral("安装包的签名中缺少签名者证书"));
    }
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers); // the certificates themselves belong to the SignedData
    return signer;
}

// Proves that the signer signed the content holding the file digest. Without this step anyone
// could put a matching digest into an altered file. PKCS7_NOVERIFY leaves out only the certificate
// chain; the signature and its message digest are still checked.
void verifySignature(PKCS7* signedData, const IndirectData& data)
{
    // PKCS7_verify copies a bare memory BIO into one of its own and loses the copy when the SignedData names
    // a digest it cannot set up (OpenSSL 3.0); a buffer filter in front of the memory keeps it from copying.
    BioChainPtr content(BIO_new(BIO_f_buffer()));
    // The memory BIO reads the signed bytes in place, without copying them. The length fits an int
    // because the whole table is limited to 8 MiB.
    BIO* memory = BIO_new_mem_buf(data.content, int(data.contentLength));
    if (content && memory)
        BIO_push(content.get(), memory);
    else
        BIO_free(memory);
    // The chain is checked on its own below, for a precise message.
    if (!content || !memory ||
        PKCS7_verify(signedData, nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) !=
            1) {
        qCDebug(lcPlatform).noquote() << "signature does not verify:" << openSslErrors();
        refuse(QStringLiteral("安装包的签名无效"));
    }
}

// The system's roots and the extra CA file's.
StorePtr trustedRoots(const QString& extraCaFile)
{
    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        refuse(QStringLiteral("签名检查失败：无法读取系统的根证书"));
    // An extra file that cannot be read only costs its roots: the check goes on with the system's,
    // and a signer that needed the missing root is refused later.
    if (!extraCaFile.isEmpty() &&
        X509_STORE_load_file(store.get(), QFile::encodeName(extraCaFile).constData()) != 1)
        qCWarning(lcPlatform).noquote() << "no CA certificates read from" << extraCaFile << openSslErrors();
    return store;
}

// The time an RFC 3161 counter-signature vouches for, when the signer's signature carries one. A time-stamp
// that is there but does not verify (its signature, its authority's chain at its own time, or the imprint of
// the signature it stamps) refuses the file.
std::optional<time_t> timestampTime(PKCS7* signedData, const QString& extraCaFile)
{
    PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(signedData), 0);
    const STACK_OF(X509_ATTRIBUTE)* attributes = signerInfo->unauth_attr;
    const ASN1_TYPE* value = nullptr;
    // Without unsigned attributes the count is not positive and the loop does not run. If several
    // attributes match, the last one counts.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (oidText(X509_ATTRIBUTE_get0_object(attribute)) == QLatin1String(rfc3161TimestampOid))
            value = X509_ATTRIBUTE_get0_type(attribute, 0);
    }
    if (!value)
        return std::nullopt;
    if (value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        refuse(QStringLiteral("安装包签名的时间戳无法解析"));
    const unsigned char* cursor = value->value.sequence->data;
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &cursor, value->value.sequence->length));
    TstInfoPtr info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    std::tm moment{};
    if (!info || ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &moment) != 1)
        refuse(QStringLiteral("安装包签名的时间戳无法解析"));
    const std::optional<std::int64_t> seconds = UtcTime::secondsSinceEpoch(moment);
    if (!seconds)
        refuse(QStringLiteral("安装包签名的时间戳无法解析"));
    // At this point the time is only a claim by the token. It is needed already to check the
    // authority's chain as of that moment, and it is returned only after the token has verified.
    const time_t stamped = time_t(*seconds);

    StorePtr store = trustedRoots(extraCaFile);
    // Without this the authority's chain would be judged as of now, and old signatures would be
    // refused once the authority's certificate had expired.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), stamped);
    TsVerifyContextPtr context(TS_VERIFY_CTX_new());
    // The token stamps the signer's signature value, not the file. Hashing these bytes and
    // comparing them with the token's imprint stops a token taken from another signature from
    // being accepted here.
    const ASN1_OCTET_STRING* stampedSignature = signerInfo->enc_digest;
    BIO* data =
        BIO_new_mem_buf(ASN1_STRING_get0_data(stampedSignature), ASN1_STRING_length(stampedSignature));
    // Freeing the verify context drops a store reference, and so does `store`; the extra reference
    // gives each its own. Until the context takes over, `data` has to be freed by hand.
    if (!context || !data || X509_STORE_up_ref(store.get()) != 1) {
        BIO_free(data);
        refuse(QStringLiteral("签名检查失败：无法检查时间戳"));
    }
    // The context owns the store reference and the data from here on.
    TS_VERIFY_CTX_set_store(context.get(), store.get());
    TS_VERIFY_CTX_set_data(context.get(), data);
    // Only the version, the signature and the imprint are checked; with no time-stamp request at
    // hand, there is no nonce or policy to compare.
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(context.get(), token.get()) != 1) {
        qCDebug(lcPlatform).noquote() << "time-stamp does not verify:" << openSslErrors();
        refuse(QStringLiteral("安装包签名的时间戳无效"));
    }
    return stamped;
}

// Builds a path from the signer to a root in the store. The certificates shipped in the SignedData
// are passed as untrusted helpers: they may fill in intermediates but cannot become roots. With no
// time-stamp the chain is checked as of now.
void verifyChain(PKCS7* signedData, X509* signer, const QString& extraCaFile)
{
    const std::optional<time_t> stamped = timestampTime(signedData, extraCaFile);
    StorePtr store = trustedRoots(extraCaFile);
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, signedData->d.sign->cert) != 1)
        refuse(QStringLiteral("签名检查失败：无法建立证书链"));
    // A valid time-stamp shows the certificate was valid when it signed, even if it has expired since.
    if (stamped)
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), *stamped);
    if (X509_verify_cert(context.get()) == 1)
        return;
    const int error = X509_STORE_CTX_get_error(context.get());
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        refuse(stamped ? QStringLiteral("安装包的签名证书在时间戳的时间已过期")
                       : QStringLiteral("安装包的签名证书已过期，且没有有效的时间戳"));
    case X509_V_ERR_CERT_NOT_YET_VALID:
        refuse(QStringLiteral("安装包的签名证书尚未生效"));
    default:
        refuse(QStringLiteral("安装包的签名证书不受信任：%1")
                   .arg(QString::fromLatin1(X509_verify_cert_error_string(error))));
    }
}

void verifyPurposeAndPublisher(X509* signer, const QString& expectedPublisher)
{
    // A certificate that names its uses must name code signing; one without that extension may sign anything.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(signer) & (XKU_CODE_SIGN | XKU_ANYEKU)))
        refuse(QStringLiteral("安装包的签名证书不是代码签名证书"));
    const QString publisher = commonName(signer);
    // An empty expectation is refused outright. Otherwise it would equal the empty text commonName
    // returns for a certificate with no usable name.
    if (expectedPublisher.isEmpty() || publisher != expectedPublisher)
        refuse(QStringLiteral("安装包的发布者“%1”不是“%2”").arg(publisher, expectedPublisher));
}

} // namespace

// Runs the checks in dependency order and turns every Refusal into a message. `trusted` starts as
// false and is set only after the last check, so an exception at any step leaves the file refused.
CodeSignature::Verdict Authenticode::verify(const QString& path, const QString& expectedPublisher,
                                            const QString& extraCaFile)
{
    // Errors left on this thread by earlier OpenSSL calls would otherwise show up in this check's
    // log lines; the call at the end does the same for whoever uses OpenSSL next.
    ERR_clear_error();
    CodeSignature::Verdict verdict;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("无法读取安装包：%1").arg(file.errorString()));
        const PeLayout layout = parseLayout(file);
        const QByteArray der = signedDataBytes(file, layout);
        // d2i_PKCS7 advances the pointer it is given, hence a separate cursor. Padding after the
        // DER inside the entry is simply not read.
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
        Pkcs7Ptr signedData(d2i_PKCS7(nullptr, &cursor, der.size()));
        if (!signedData)
            refuse(QStringLiteral("安装包的签名无法解析"));
        X509SigPtr digestInfo;
        const IndirectData data = parseIndirectData(signedData.get(), digestInfo);
        // Ties the file to the signed content, while verifySignature ties that content to the
        // signer. Comparing first gives a changed file its own message.
        if (fileDigest(file, layout, data.digestType) != data.digest)
            refuse(QStringLiteral("安装包在签名后被改动过（摘要不符）"));
        verifySignature(signedData.get(), data);
        X509* signer = theSigner(signedData.get());
        verifyChain(signedData.get(), signer, extraCaFile);
        verifyPurposeAndPublisher(signer, expectedPublisher);
        verdict.trusted = true;
    } catch (const Refusal& refusal) {
        verdict.message = refusal.message;
    } catch (const std::exception& error) {
        // Fail closed on anything unforeseen.
        verdict.message = QStringLiteral("签名检查失败：%1").arg(QString::fromLocal8Bit(error.what()));
    }
    ERR_clear_error();
    return verdict;
}
