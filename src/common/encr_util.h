#pragma once

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Bytes of key material in a buffer of their own: never copied, wiped (OPENSSL_cleanse) before the memory
// goes back to the allocator.
class KeyBytes
{
public:
    KeyBytes() = default;
    explicit KeyBytes(std::size_t size);
    ~KeyBytes();
    KeyBytes(KeyBytes&& other) noexcept;
    KeyBytes& operator=(KeyBytes&& other) noexcept;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;

    // The standard Base64 text decoded; throws Failure when it is not valid Base64.
    static KeyBytes fromBase64(const QString& text);

    unsigned char* data() { return bytes; }
    const unsigned char* data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    void release();

    unsigned char* bytes = nullptr;
    std::size_t length = 0;
};

// Turns the encrypted question texts back into plain text. The AES-256 key is the bytewise XOR of the client
// half (a setting) and the server half ("K2"); it is rebuilt for every decryption and wiped after it. K2 is
// cached for seven days in the preference store (in protected form) and for an hour in memory. While K2 is
// being fetched, every further decryption that finds no cached K2 waits for that one answer.
class EncryptionUtil
{
public:
    static EncryptionUtil& instance();

    // Base64 of IV (16 bytes) + AES-256-CBC cipher text with PKCS#7 padding. Gives the plain text (malformed
    // UTF-8 replaced as Utf8::decode does) or throws Failure.
    QCoro::Task<QString> decryptAES256(QString text);

    // The AES key: the client half XOR `k2` (both Base64).
    KeyBytes combineKey(const QString& k2) const;
    // Bytewise XOR of two buffers of equal length (named so: `xor` is an operator token in C++).
    static KeyBytes xorBytes(const KeyBytes& a, const KeyBytes& b);

    // K2 from the preference store while it is valid, else from the server (then cached), through the
    // request already under way when there is one.
    QCoro::Task<QString> getK2();
    // The stored K2 when both entries are present, the stored moment is not in the past and the value opens
    // (a value that does not open is removed).
    QCoro::Task<std::optional<QString>> getCachedK2();
    QCoro::Task<> cacheK2(QString k2);
    QCoro::Task<QString> fetchK2FromServer();

    static constexpr qint64 cacheLifetimeMs = 604800000; // seven days

private:
    struct PendingK2;

    EncryptionUtil() = default;

    std::shared_ptr<PendingK2> k2InFlight;
};
