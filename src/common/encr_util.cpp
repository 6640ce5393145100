#include "common/encr_util.h"

// The one include from common/ up into api/ (api/ builds on common/'s HTTP client): the question key's
// server half is fetched through ConfigApi when the cached one has expired (fetchK2FromServer).
#include "api/config_api.h"
#include "base/failure.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "framework/clock.h"
#include "framework/log.h"
#include "platform/secret_protection.h"

#include <QByteArray>
#include <QSettings>
#include <algorithm>
#include <array>
#include <coroutine>
#include <cstring>
#include <exception>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <utility>
#include <vector>

// The outcome of the K2 request under way, and the decryptions waiting for it.
struct EncryptionUtil::PendingK2
{
    QString k2;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiting;

    // Suspends the awaiting coroutine until settle().
    struct Settled
    {
        PendingK2& pending;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { pending.waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    void settle()
    {
        for (const std::coroutine_handle<> handle : std::exchange(waiting, {}))
            handle.resume();
    }
    QString result() const
    {
        if (failure)
            std::rethrow_exception(failure);
        return k2;
    }
};

namespace {
const QString cachedK2Key = QStringLiteral("cachedK2");
const QString expirationKey = QStringLiteral("k2CacheExpirationTimestamp");
constexpr int ivBytes = 16;

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// The reason OpenSSL gives for the last failure of this thread, clearing its error queue.
QString cipherFailure()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return QStringLiteral("AES decryption failed: ") +
           (reason ? QString::fromLatin1(reason) : QStringLiteral("unknown error"));
}

// Strict standard Base64, as QByteArray::fromBase64Encoding with AbortOnBase64DecodingErrors reads it. The
// form the server sends (a multiple of four characters of the alphabet, at most two '=' at the end) goes
// through OpenSSL's block decoder, which is several times faster than Qt's on a unit's texts; any other form
// through Qt's, which decides whether it is valid.
std::optional<QByteArray> decodeBase64(const QByteArray& text)
{
    static constexpr auto alphabet = [] {
        std::array<bool, 256> in{};
        for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"; *c; ++c)
            in[static_cast<unsigned char>(*c)] = true;
        return in;
    }();
    const qsizetype size = text.size();
    qsizetype padding = 0;
    while (size > 0 && padding < 2 && text[size - 1 - padding] == '=')
        ++padding;
    const bool canonical = size > 0 && size % 4 == 0 &&
                           std::all_of(text.cbegin(), text.cend() - padding,
                                       [](char c) { return alphabet[static_cast<unsigned char>(c)]; });
    if (canonical) {
        QByteArray decoded(size / 4 * 3, Qt::Uninitialized);
        const int length =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                            reinterpret_cast<const unsigned char*>(text.constData()), int(size));
        if (length >= padding) {
            decoded.truncate(length - padding);
            return decoded;
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(decoded.decoded);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher looked up in OpenSSL's providers once, not at every decryption as EVP_aes_256_cbc() has it.
const EVP_CIPHER* aes256Cbc()
{
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return fetched ? fetched : EVP_aes_256_cbc();
    }();
    return cipher;
}

// AES-256-CBC with PKCS#7 padding. EVP_CIPHER_CTX_free wipes the key schedule.
QByteArray decryptCbc(const KeyBytes& key, const unsigned char* iv, const unsigned char* cipher, int length)
{
    QByteArray plain(length + ivBytes, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    int finalWritten = 0;
    const bool ok = context && EVP_DecryptInit_ex(context.get(), aes256Cbc(), nullptr, key.data(), iv) == 1 &&
                    EVP_DecryptUpdate(context.get(), out, &written, cipher, length) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) == 1;
    if (!ok)
        throw Failure(cipherFailure());
    plain.truncate(written + finalWritten);
    return plain;
}
} // namespace

// ---- KeyBytes ---------------------------------------------------------------------------------------------

KeyBytes::KeyBytes(std::size_t size) : length(size)
{
    if (size == 0)
        return;
    bytes = static_cast<unsigned char*>(OPENSSL_zalloc(size));
    if (!bytes)
        throw std::bad_alloc();
}

KeyBytes::~KeyBytes()
{
    release();
}

KeyBytes::KeyBytes(KeyBytes&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0))
{
}

KeyBytes& KeyBytes::operator=(KeyBytes&& other) noexcept
{
    if (this != &other) {
        release();
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
    }
    return *this;
}

void KeyBytes::release()
{
    if (bytes)
        OPENSSL_clear_free(bytes, length);
    bytes = nullptr;
    length = 0;
}

KeyBytes KeyBytes::fromBase64(const QString& text)
{
    // Anything outside Latin-1 becomes '?', which the strict decoder rejects.
    QByteArray encoded = text.toLatin1();
    auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    wipe(encoded);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        wipe(result.decoded);
        throw Failure(QStringLiteral("Invalid Base64 text"));
    }
    KeyBytes key(std::size_t(result.decoded.size()));
    if (key.size() > 0)
        std::memcpy(key.data(), result.decoded.constData(), key.size());
    wipe(result.decoded);
    return key;
}

// ---- EncryptionUtil ---------------------------------------------------------------------------------------

EncryptionUtil& EncryptionUtil::instance()
{
    static EncryptionUtil util;
    return util;
}

KeyBytes EncryptionUtil::xorBytes(const KeyBytes& a, const KeyBytes& b)
{
    if (a.size() != b.size())
        throw Failure(QStringLiteral("Lists must have the same length for XOR"));
    KeyBytes result(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        result.data()[i] = a.data()[i] ^ b.data()[i];
    return result;
}

KeyBytes EncryptionUtil::combineKey(const QString& k2) const
{
    const KeyBytes clientHalf = KeyBytes::fromBase64(InstallationSettings::current().clientKeyHalf);
    const KeyBytes serverHalf = KeyBytes::fromBase64(k2);
    return xorBytes(clientHalf, serverHalf);
}

QCoro::Task<QString> EncryptionUtil::decryptAES256(QString text)
{
    // The server half comes first, before the text is looked at.
    const QString k2 = co_await getK2();
    const KeyBytes key = combineKey(k2);
    // AES-256 takes exactly 32 key bytes; halves of another (equal) length cannot make a key.
    if (key.size() != 32)
        throw Failure(QStringLiteral("AES decryption failed: invalid key length %1").arg(key.size()));

    // Anything outside Latin-1 becomes '?', which no decoder takes.
    const std::optional<QByteArray> decoded = decodeBase64(text.toLatin1());
    if (!decoded)
        throw Failure(QStringLiteral("Invalid Base64 text"));
    const QByteArray& bytes = *decoded;
    if (bytes.size() < ivBytes)
        throw Failure(QStringLiteral("Cipher text is too short"));

    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    const QByteArray plain = decryptCbc(key, raw, raw + ivBytes, int(bytes.size() - ivBytes));
    co_return Utf8::decode(plain);
}

QCoro::Task<std::optional<QString>> EncryptionUtil::getCachedK2()
{
    QSettings& store = Preferences::store();
    const QVariant stored = store.value(cachedK2Key);
    const QVariant expiration = store.value(expirationKey);
    if (!stored.isValid() || !expiration.isValid())
        co_return std::nullopt;
    bool isNumber = false;
    const qint64 expiresAt = expiration.toLongLong(&isNumber);
    if (!isNumber || Clock::instance().currentMSecsSinceEpoch() > expiresAt)
        co_return std::nullopt;

    const QString text = stored.toString();
    // A value in clear (from before the cache was protected) is used as it is; a protected one that does not
    // open (its key lost or changed, the value damaged) is no half: it goes, and the caller fetches the half
    // again.
    if (!SecretProtection::isProtected(text))
        co_return text;
    if (const auto plain = co_await SecretProtection::unprotect(text))
        co_return Utf8::decode(*plain);
    qCDebug(lcCrypto).noquote() << "cached K2 does not open: dropped";
    store.remove(cachedK2Key);
    store.remove(expirationKey);
    co_return std::nullopt;
}

QCoro::Task<> EncryptionUtil::cacheK2(QString k2)
{
    QSettings& store = Preferences::store();
    std::optional<QString> protectedText;
    try {
        // With the key of the value it replaces: one whose key this run lacks stays for a later run.
        QCoro::Task<std::optional<QString>> protecting =
            SecretProtection::protectReplacing(k2.toUtf8(), store.value(cachedK2Key).toString());
        protectedText = co_await std::move(protecting);
    } catch (const std::exception& error) {
        // Never written in clear: without protection K2 is not kept (the memory cache still holds it).
        qCDebug(lcCrypto).noquote() << QStringLiteral("K2 not cached: ") + failureText(error);
        co_return;
    }
    if (!protectedText) {
        qCDebug(lcCrypto).noquote() << "K2 not cached: the cached one waits for its key";
        co_return;
    }
    store.setValue(cachedK2Key, *protectedText);
    store.setValue(expirationKey, Clock::instance().currentMSecsSinceEpoch() + cacheLifetimeMs);
}

QCoro::Task<QString> EncryptionUtil::getK2()
{
    if (auto cached = co_await getCachedK2())
        co_return *cached;
    // The questions of a unit are decrypted at once: one request serves them all.
    if (const std::shared_ptr<PendingK2> pending = k2InFlight) {
        co_await PendingK2::Settled{*pending};
        co_return pending->result();
    }
    const auto pending = std::make_shared<PendingK2>();
    k2InFlight = pending;
    try {
        qCDebug(lcCrypto).noquote() << "Fetching K2 from server";
        auto fetching = fetchK2FromServer();
        pending->k2 = co_await std::move(fetching);
        auto caching = cacheK2(pending->k2);
        co_await std::move(caching);
    } catch (...) {
        pending->failure = std::current_exception();
    }
    k2InFlight.reset();
    pending->settle();
    co_return pending->result();
}

QCoro::Task<QString> EncryptionUtil::fetchK2FromServer()
{
    try {
        const Json data = co_await ConfigApi::configEncr();
        const auto it = data.is_object() ? data.find("server_key") : data.end();
        if (it == data.end() || !it->is_string())
            throw Failure(QStringLiteral("Failed to fetch K2: Invalid response format"));
        co_return QString::fromStdString(it->get<std::string>());
    } catch (const std::exception& error) {
        throw Failure(QStringLiteral("Error fetching K2: ") + failureText(error));
    }
}
