// Question decryption: the reference AES vectors, every failure, the two caches of the server half on the
// virtual clock (against the practice simulator over TLS), and the key bytes wiped after each decryption.
#include "support/secret_traces.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"

#include "base/json.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/cache_manager.h"
#include "common/encr_util.h"
#include "framework/clock.h"
#include "platform/secret_protection.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <openssl/crypto.h>

using namespace std::chrono_literals;

namespace {

const QString cachedK2Key = QStringLiteral("cachedK2");
const QString expirationKey = QStringLiteral("k2CacheExpirationTimestamp");
const QString encrPath = QStringLiteral("/admin/config/config/encr");

// ---- Every block OpenSSL's allocator hands back is searched for the AES key. The key lives only in
// OpenSSL-allocated memory (KeyBytes and the cipher context), so a key left in memory after a decryption
// shows up here when the block is freed.
namespace HeapWatch {
constexpr std::size_t header = 16; // keeps malloc's alignment
unsigned char pattern[32];
std::atomic<bool> armed{false};
std::atomic<int> blocksWithKey{0};
std::atomic<const void*> tracked{nullptr};
std::atomic<int> trackedFreedWiped{-1}; // -1: not freed yet; 0: freed with bytes left; 1: freed all zero

void inspect(const unsigned char* block, std::size_t size)
{
    if (!armed.load())
        return;
    if (block == tracked.load()) {
        bool zero = true;
        for (std::size_t i = 0; i < size; ++i)
            zero = zero && block[i] == 0;
        trackedFreedWiped.store(zero ? 1 : 0);
    }
    for (std::size_t i = 0; i + sizeof(pattern) <= size; ++i)
        if (block[i] == pattern[0] && std::memcmp(block + i, pattern, sizeof(pattern)) == 0) {
            ++blocksWithKey;
            return;
        }
}

void* allocate(std::size_t size, const char*, int)
{
    auto* base = static_cast<unsigned char*>(std::malloc(size + header));
    if (!base)
        return nullptr;
    std::memcpy(base, &size, sizeof size);
    return base + header;
}

void release(void* pointer, const char*, int)
{
    if (!pointer)
        return;
    auto* base = static_cast<unsigned char*>(pointer) - header;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    inspect(static_cast<unsigned char*>(pointer), size);
    std::free(base);
}

void* reallocate(void* pointer, std::size_t size, const char* file, int line)
{
    if (!pointer)
        return allocate(size, file, line);
    auto* base = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(pointer) - header, size + header));
    if (!base)
        return nullptr;
    std::memcpy(base, &size, sizeof size);
    return base + header;
}

// Must run before OpenSSL allocates anything.
bool install()
{
    return CRYPTO_set_mem_functions(&allocate, &reallocate, &release) == 1;
}
bool installed = false;
} // namespace HeapWatch

struct Vectors
{
    QString clientHalf;
    QString serverHalf;
    QByteArray aesKey;
    QList<Json> cases;
};

Vectors readVectors()
{
    QFile file(QStringLiteral(QUORVANE_TESTDATA_DIR "/aes_vectors.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("aes_vectors.json not readable");
    const Json json = Json::parse(file.readAll().toStdString());
    Vectors vectors;
    vectors.clientHalf = QString::fromStdString(json["client_key_half"].get<std::string>());
    vectors.serverHalf = QString::fromStdString(json["server_key_half"].get<std::string>());
    vectors.aesKey = QByteArray::fromHex(QByteArray::fromStdString(json["aes_key_hex"].get<std::string>()));
    for (const Json& item : json["cases"])
        vectors.cases.append(item);
    return vectors;
}

const Vectors& vectors()
{
    static const Vectors loaded = readVectors();
    return loaded;
}

QByteArray cipherOf(const QString& caseName)
{
    for (const Json& item : vectors().cases)
        if (QString::fromStdString(item["name"].get<std::string>()) == caseName)
            return QByteArray::fromBase64(QByteArray::fromStdString(item["cipher_b64"].get<std::string>()));
    qFatal("no such AES case");
}

// The text of valid UTF-8 bytes; none for malformed ones (their replacement is tested on its own).
std::optional<QString> validText(const QByteArray& plain)
{
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = strict(plain);
    return strict.hasError() ? std::nullopt : std::optional<QString>(text);
}

void storeK2(const QString& stored, std::optional<qint64> expiresAt)
{
    Preferences::store().setValue(cachedK2Key, stored);
    if (expiresAt)
        Preferences::store().setValue(expirationKey, *expiresAt);
    else
        Preferences::store().remove(expirationKey);
}

// K2 written the way the client writes it: protected, valid for seven days from now.
void cacheK2(const QString& k2)
{
    auto done = startTask(EncryptionUtil::instance().cacheK2(k2));
    QVERIFY(done->wait());
    QVERIFY(!done->failure);
}

std::shared_ptr<TaskOutcome<QString>> decrypt(const QString& text)
{
    return startTask(EncryptionUtil::instance().decryptAES256(text));
}

qint64 nowMs()
{
    return Clock::instance().currentMSecsSinceEpoch();
}

QString storedValue(const QString& key)
{
    return Preferences::store().value(key).toString();
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addCipherFailureRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("serverHalf"); // empty: the reference half
    QTest::addColumn<QString>("failure");    // expected text, or its beginning when it ends in "*"
    const QByteArray block = cipherOf(QStringLiteral("fifteen bytes")); // IV + one block
    QTest::newRow("15 bytes") << QString::fromLatin1(block.left(15).toBase64()) << QString()
                              << QStringLiteral("Cipher text is too short");
    QTest::newRow("16 bytes: IV only") << QString::fromLatin1(block.left(16).toBase64()) << QString()
                                       << QStringLiteral("AES decryption failed: *");
    QTest::newRow("cipher part not a multiple of 16")
        << QString::fromLatin1(block.left(16 + 10).toBase64()) << QString()
        << QStringLiteral("AES decryption failed: *");
    QTest::newRow("not Base64") << QStringLiteral("@@@@") << QString()
                                << QStringLiteral("Invalid Base64 text");
    QTest::newRow("Chinese text") << QStringLiteral("题目") << QString()
                                  << QStringLiteral("Invalid Base64 text");
    QByteArray otherHalf = QByteArray::fromBase64(vectors().serverHalf.toLatin1());
    otherHalf[0] = char(otherHalf[0] ^ 0x01);
    QTest::newRow("wrong key: bad padding")
        << QString::fromLatin1(cipherOf(QStringLiteral("chinese question")).toBase64())
        << QString::fromLatin1(otherHalf.toBase64()) << QStringLiteral("AES decryption failed: bad decrypt");
    QTest::newRow("empty server half") << QString::fromLatin1(block.toBase64()) << QStringLiteral("")
                                       << QStringLiteral("Lists must have the same length for XOR");
    QTest::newRow("server half of 16 bytes")
        << QString::fromLatin1(block.toBase64()) << QString::fromLatin1(QByteArray(16, 'k').toBase64())
        << QStringLiteral("Lists must have the same length for XOR");
    // The reference half and more: combined over the client half's length it would make the reference key.
    QTest::newRow("server half of 48 bytes")
        << QString::fromLatin1(cipherOf(QStringLiteral("fifteen bytes")).toBase64())
        << QString::fromLatin1(
               (QByteArray::fromBase64(vectors().serverHalf.toLatin1()) + QByteArray(16, 's')).toBase64())
        << QStringLiteral("Lists must have the same length for XOR");
    QTest::newRow("server half not Base64")
        << QString::fromLatin1(block.toBase64()) << QStringLiteral("*not*")
        << QStringLiteral("Invalid Base64 text");
}

void addWrongKeyLengthRows()
{
    QTest::addColumn<QString>("clientHalf");
    QTest::addColumn<QString>("serverHalf");
    QTest::addColumn<int>("length"); // of each half, and so of the key
    // AES-256 would read 32 key bytes from a shorter buffer.
    const QString short16 = QString::fromLatin1(QByteArray(16, 'h').toBase64());
    QTest::newRow("16 bytes") << short16 << short16 << 16;
    // Longer halves that begin with the reference ones: a key cut to 32 bytes would decrypt.
    const QByteArray client = QByteArray::fromBase64(vectors().clientHalf.toLatin1());
    const QByteArray server = QByteArray::fromBase64(vectors().serverHalf.toLatin1());
    for (const int extra : {1, 16, 32}) {
        QTest::addRow("%d bytes", int(client.size()) + extra)
            << QString::fromLatin1((client + QByteArray(extra, 'c')).toBase64())
            << QString::fromLatin1((server + QByteArray(extra, 's')).toBase64())
            << int(client.size()) + extra;
    }
}

// The reference ciphers' Base64 as the server sends it and in the forms around it, each with whether Qt's
// strict decoder takes it.
void addBase64ShapeRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain"); // what the reference cipher decrypts to
    QTest::addColumn<bool>("valid");
    const std::pair<const char*, std::function<QString(QString)>> shapes[] = {
        {"as sent", [](QString text) { return text; }},
        {"padding dropped", [](QString text) { return text.remove(QLatin1Char('=')); }},
        {"one '=' more", [](QString text) { return text + QLatin1Char('='); }},
        {"'=' inside", [](QString text) { return text.insert(4, QLatin1Char('=')); }},
        {"a line break at the end", [](QString text) { return text + QLatin1Char('\n'); }},
        {"a space inside", [](QString text) { return text.insert(8, QLatin1Char(' ')); }},
        {"URL-safe alphabet", [](QString text) { return text.replace(u'+', u'-').replace(u'/', u'_'); }},
        {"a character past Latin-1", [](QString text) { return text.insert(4, QChar(0x0141)); }},
    };
    for (const Json& item : vectors().cases) {
        const auto plain = validText(
            QByteArray::fromHex(QByteArray::fromStdString(item["plain_utf8_hex"].get<std::string>())));
        const QString sent = QString::fromStdString(item["cipher_b64"].get<std::string>());
        if (!plain)
            continue;
        for (const auto& [shape, make] : shapes) {
            const QString text = make(sent);
            const auto decoded = QByteArray::fromBase64Encoding(
                text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
            // Equal bytes decrypt to the reference text; other valid bytes are left to the cipher checks.
            const bool same = decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
                              decoded.decoded == QByteArray::fromBase64(sent.toLatin1());
            if (decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && !same)
                continue;
            QTest::addRow("%s, %s", item["name"].get<std::string>().c_str(), shape) << text << *plain << same;
        }
    }
}

void compareFailure(const std::optional<QString>& actual, const QString& expected)
{
    QVERIFY2(actual, "the call did not fail");
    if (expected.endsWith(QLatin1Char('*')))
        QVERIFY2(actual->startsWith(expected.chopped(1)), qPrintable(*actual));
    else
        QCOMPARE(*actual, expected);
}

} // namespace

class EncryptionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(HeapWatch::installed, "OpenSSL allocated before the heap watch could be installed");
        Clock::instance().setVirtual(true);
    }

    void init()
    {
        Preferences::store().clear();
        CacheManager::instance().clear();
        InstallationSettings::current().clientKeyHalf = vectors().clientHalf;
    }

    // ---- without a server: K2 already cached

    void referenceVectors_data()
    {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<QString>("plain");
        for (const Json& item : vectors().cases) {
            const auto text = validText(
                QByteArray::fromHex(QByteArray::fromStdString(item["plain_utf8_hex"].get<std::string>())));
            if (text)
                QTest::newRow(item["name"].get<std::string>().c_str())
                    << QString::fromStdString(item["cipher_b64"].get<std::string>()) << *text;
        }
    }
    void referenceVectors()
    {
        QFETCH(QString, cipher);
        QFETCH(QString, plain);
        cacheK2(vectors().serverHalf);
        auto result = decrypt(cipher);
        QVERIFY(result->wait());
        QVERIFY2(!result->failure, qPrintable(result->failure.value_or(QString())));
        QCOMPARE(*result->value, plain);
    }

    // "ok ", FF FE, " end": neither byte starts a sequence, so each is one maximal ill-formed subsequence.
    void malformedUtf8BecomesReplacementCharacters()
    {
        cacheK2(vectors().serverHalf);
        auto result =
            decrypt(QString::fromLatin1(cipherOf(QStringLiteral("invalid utf-8 inside")).toBase64()));
        QVERIFY(result->wait());
        QVERIFY(result->value);
        QCOMPARE(*result->value, QStringLiteral("ok \uFFFD\uFFFD end"));
    }

    // The cipher text's Base64 is read exactly as Qt's strict decoder reads it, the form the server sends
    // (which a faster decoder takes) and every form around it.
    void base64ReadAsTheStrictDecoderReadsIt_data() { addBase64ShapeRows(); }
    void base64ReadAsTheStrictDecoderReadsIt()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QFETCH(bool, valid);
        cacheK2(vectors().serverHalf);
        auto result = decrypt(text);
        QVERIFY(result->wait());
        if (valid)
            QCOMPARE(result->value.value_or(
                         QStringLiteral("(failed: %1)").arg(result->failure.value_or(QString()))),
                     plain);
        else
            QCOMPARE(result->failure.value_or(QString()), QStringLiteral("Invalid Base64 text"));
    }

    void cipherFailures_data() { addCipherFailureRows(); }
    void cipherFailures()
    {
        QFETCH(QString, text);
        QFETCH(QString, serverHalf);
        QFETCH(QString, failure);
        const QString k2 = serverHalf.isNull() ? vectors().serverHalf : serverHalf;
        cacheK2(k2);
        const QString storedBefore = storedValue(cachedK2Key);
        const QString expiryBefore = storedValue(expirationKey);

        auto result = decrypt(text);
        QVERIFY(result->wait());
        compareFailure(result->failure, failure);
        // A half that fails decryptions stays cached (no server here: a fetch would fail differently).
        QCOMPARE(storedValue(cachedK2Key), storedBefore);
        QCOMPARE(storedValue(expirationKey), expiryBefore);
        auto again = startTask(EncryptionUtil::instance().getK2());
        QVERIFY(again->wait());
        QCOMPARE(again->value.value_or(QString()), k2);
    }

    void halvesOfEqualButWrongLengthMakeNoKey_data() { addWrongKeyLengthRows(); }
    void halvesOfEqualButWrongLengthMakeNoKey()
    {
        QFETCH(QString, clientHalf);
        QFETCH(QString, serverHalf);
        QFETCH(int, length);
        InstallationSettings::current().clientKeyHalf = clientHalf;
        cacheK2(serverHalf);
        auto result = decrypt(QString::fromLatin1(cipherOf(QStringLiteral("fifteen bytes")).toBase64()));
        QVERIFY(result->wait());
        QCOMPARE(result->failure.value_or(QString()),
                 QStringLiteral("AES decryption failed: invalid key length %1").arg(length));
    }

    void combineKeyIsTheXorOfTheHalves()
    {
        const KeyBytes key = EncryptionUtil::instance().combineKey(vectors().serverHalf);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())),
                 vectors().aesKey);
        const KeyBytes a = KeyBytes::fromBase64(QStringLiteral("AAEC"));
        const KeyBytes b = KeyBytes::fromBase64(QStringLiteral("AQEB"));
        const KeyBytes both = EncryptionUtil::xorBytes(a, b);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(both.data()), 3), QByteArray("\x01\x00\x03", 3));
        try {
            EncryptionUtil::xorBytes(a, KeyBytes::fromBase64(QStringLiteral("AQ==")));
            QFAIL("halves of different lengths were combined");
        } catch (const Failure& error) {
            QCOMPARE(error.text(), QStringLiteral("Lists must have the same length for XOR"));
        }
    }

    void keyBytesAreWipedAfterEachDecryption()
    {
        // The watch itself: a block freed with the key in it is seen.
        HeapWatch::blocksWithKey = 0;
        std::memcpy(HeapWatch::pattern, vectors().aesKey.constData(), sizeof HeapWatch::pattern);
        HeapWatch::armed = true;
        void* leak = OPENSSL_malloc(64);
        std::memcpy(static_cast<char*>(leak) + 7, HeapWatch::pattern, sizeof HeapWatch::pattern);
        OPENSSL_free(leak);
        QCOMPARE(HeapWatch::blocksWithKey.load(), 1);

        // combineKey's buffer holds the key until it goes, and is all zero when it is freed.
        HeapWatch::blocksWithKey = 0;
        {
            const KeyBytes key = EncryptionUtil::instance().combineKey(vectors().serverHalf);
            QCOMPARE(std::memcmp(key.data(), HeapWatch::pattern, key.size()), 0);
            HeapWatch::tracked = key.data();
            HeapWatch::trackedFreedWiped = -1;
        }
        QCOMPARE(HeapWatch::trackedFreedWiped.load(), 1);

        // Whole decryptions, the cipher context's key schedule included.
        cacheK2(vectors().serverHalf);
        for (const Json& item : vectors().cases) {
            auto result = decrypt(QString::fromStdString(item["cipher_b64"].get<std::string>()));
            QVERIFY(result->wait());
            QVERIFY(result->value);
        }
        auto failed =
            decrypt(QString::fromLatin1(cipherOf(QStringLiteral("fifteen bytes")).left(20).toBase64()));
        QVERIFY(failed->wait());
        QVERIFY(failed->failure);
        HeapWatch::armed = false;
        HeapWatch::tracked = nullptr;
        QCOMPARE(HeapWatch::blocksWithKey.load(), 0);
    }

    // ---- the caches, against the simulator

    void cacheExpiry_data()
    {
        QTest::addColumn<qint64>("offsetMs"); // stored moment - now
        QTest::addColumn<bool>("hasMoment");  // "k2CacheExpirationTimestamp" present
        QTest::addColumn<bool>("fetches");
        QTest::newRow("moment equals now: cached") << qint64(0) << true << false;
        QTest::newRow("moment a day ahead: cached") << qint64(86400000) << true << false;
        QTest::newRow("moment one ms before now: fetched") << qint64(-1) << true << true;
        QTest::newRow("moment missing: fetched") << qint64(0) << false << true;
    }
    void cacheExpiry()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, hasMoment);
        QFETCH(bool, fetches);
        ServerFixture fixture;
        QVERIFY2(fixture.started(), qPrintable(fixture.server().errorString()));
        fixture.signIn();
        PracticeServer& server = fixture.server();
        // The stored half is a wrong one: only a fetch makes the decryption succeed.
        QByteArray wrong = QByteArray::fromBase64(server.serverKeyHalf().toLatin1());
        wrong[5] = char(wrong[5] ^ 0x40);
        cacheK2(QString::fromLatin1(wrong.toBase64()));
        storeK2(storedValue(cachedK2Key),
                hasMoment ? std::optional<qint64>(nowMs() + offsetMs) : std::nullopt);

        LogCapture log;
        auto result = decrypt(server.encrypt(QStringLiteral("请谈谈你的优势")));
        QVERIFY(result->wait());
        QCOMPARE(server.requests(encrPath).size(), fetches ? 1 : 0);
        QCOMPARE(log.contains(QStringLiteral("Fetching K2 from server")), fetches);
        if (fetches) {
            QCOMPARE(result->value.value_or(QString()), QStringLiteral("请谈谈你的优势"));
            QCOMPARE(Preferences::store().value(expirationKey).toLongLong(),
                     nowMs() + EncryptionUtil::cacheLifetimeMs);
            auto cached = startTask(EncryptionUtil::instance().getCachedK2());
            QVERIFY(cached->wait());
            QCOMPARE(cached->value.value_or(std::nullopt).value_or(QString()), server.serverKeyHalf());
        } else {
            QVERIFY2(result->failure && result->failure->startsWith(QStringLiteral("AES decryption failed")),
                     qPrintable(result->failure.value_or(QString())));
        }
    }

    void fetchedHalfIsStoredOnlyInProtectedForm()
    {
        ServerFixture fixture;
        QVERIFY(fixture.started());
        fixture.signIn();
        const QString k2 = fixture.server().serverKeyHalf();
        auto result = decrypt(fixture.server().encrypt(QStringLiteral("答案")));
        QVERIFY(result->wait());
        QCOMPARE(result->value.value_or(QString()), QStringLiteral("答案"));

        Preferences::store().sync();
        QFile file(Preferences::store().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY(stored.contains("cachedK2"));
        QVERIFY(!stored.contains(k2.toLatin1()));
        QVERIFY(!stored.contains(QByteArray::fromBase64(k2.toLatin1())));
        QVERIFY(storedValue(cachedK2Key) != k2);
    }

    void halfStoredInClearIsUsedUnchanged()
    {
        ServerFixture fixture;
        QVERIFY(fixture.started());
        storeK2(fixture.server().serverKeyHalf(), nowMs() + 1000);
        auto result = decrypt(fixture.server().encrypt(QStringLiteral("题目一")));
        QVERIFY(result->wait());
        QCOMPARE(result->value.value_or(QString()), QStringLiteral("题目一"));
        QVERIFY(fixture.server().requests(encrPath).isEmpty());
    }

    // A stored half that does not open is no half: it is dropped, fetched again and stored anew, and the
    // question decrypts; without that every question failed for up to seven days.
    void halfThatDoesNotOpenIsFetchedAgain_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::newRow("the key file lost") << QStringLiteral("key lost");
        QTest::newRow("changed in the store") << QStringLiteral("changed");
    }
    void halfThatDoesNotOpenIsFetchedAgain()
    {
        QFETCH(QString, spoil);
        ServerFixture fixture;
        QVERIFY(fixture.started());
        PracticeServer& server = fixture.server();
        cacheK2(server.serverKeyHalf());
        // The teacher signs in after the key went (the stored token went with it): the token is kept under
        // the new key, the half still under the lost one.
        if (spoil == QLatin1String("key lost")) {
            const QString keyFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                        .filePath(QStringLiteral("secret-protection.key"));
            QVERIFY(QFile::remove(keyFile));
            SecretProtection::forgetKeyForTests();
        } else {
            QByteArray stored = QByteArray::fromBase64(storedValue(cachedK2Key).toLatin1());
            stored[stored.size() - 1] = char(stored[stored.size() - 1] ^ 0x01);
            storeK2(QString::fromLatin1(stored.toBase64()), nowMs() + 1000);
        }
        fixture.signIn();
        const QString storedBefore = storedValue(cachedK2Key);

        LogCapture log;
        auto result = decrypt(server.encrypt(QStringLiteral("题目一")));
        QVERIFY(result->wait());
        QCOMPARE(result->value.value_or(result->failure.value_or(QString())), QStringLiteral("题目一"));
        QVERIFY(log.contains(QStringLiteral("cached K2 does not open: dropped")));
        QCOMPARE(server.requests(encrPath).size(), 1);
        // Stored again, in protected form under the key in use now.
        QVERIFY(storedValue(cachedK2Key) != storedBefore);
        QVERIFY(storedValue(cachedK2Key) != server.serverKeyHalf());
        auto cached = startTask(EncryptionUtil::instance().getCachedK2());
        QVERIFY(cached->wait());
        QCOMPARE(cached->value.value_or(std::nullopt).value_or(QString()), server.serverKeyHalf());
    }

    void answerWithoutServerKeyIsHeldForAnHour()
    {
        ServerFixture fixture;
        QVERIFY(fixture.started());
        fixture.signIn();
        PracticeServer& server = fixture.server();
        const QString text = server.encrypt(QStringLiteral("题目"));
        server.injectFault(PracticeFault::json({{"code", 0}, {"msg", "ok"}, {"data", {{"other", 1}}}}), 1,
                           encrPath);
        const QString failure =
            QStringLiteral("Error fetching K2: Failed to fetch K2: Invalid response format");

        auto first = decrypt(text);
        QVERIFY(first->wait());
        QCOMPARE(first->failure.value_or(QString()), failure);
        QVERIFY(!Preferences::store().contains(cachedK2Key));

        Clock::instance().advance(3600s);
        auto within = decrypt(text);
        QVERIFY(within->wait());
        QCOMPARE(within->failure.value_or(QString()), failure);
        QCOMPARE(server.requests(encrPath).size(), 1);
        QVERIFY(!Preferences::store().contains(cachedK2Key));

        Clock::instance().advance(1ms);
        auto after = decrypt(text);
        QVERIFY(after->wait());
        QCOMPARE(after->value.value_or(QString()), QStringLiteral("题目"));
        QCOMPARE(server.requests(encrPath).size(), 2);
    }

    void memoryHitRewritesTheStore()
    {
        ServerFixture fixture;
        QVERIFY(fixture.started());
        fixture.signIn();
        PracticeServer& server = fixture.server();
        auto first = decrypt(server.encrypt(QStringLiteral("一")));
        QVERIFY(first->wait());
        QVERIFY(first->value);

        Preferences::store().remove(cachedK2Key);
        Clock::instance().advance(30min);
        auto second = decrypt(server.encrypt(QStringLiteral("二")));
        QVERIFY(second->wait());
        QCOMPARE(second->value.value_or(QString()), QStringLiteral("二"));
        QCOMPARE(server.requests(encrPath).size(), 1);
        QVERIFY(Preferences::store().contains(cachedK2Key));
        QCOMPARE(Preferences::store().value(expirationKey).toLongLong(),
                 nowMs() + EncryptionUtil::cacheLifetimeMs);
    }

    void failedFetchStoresNothing()
    {
        ServerFixture fixture;
        QVERIFY(fixture.started());
        fixture.signIn();
        fixture.server().injectFault(PracticeFault::httpStatus(500), 1, encrPath);
        LogCapture log;
        auto result = decrypt(fixture.server().encrypt(QStringLiteral("题")));
        QVERIFY(result->wait());
        QVERIFY2(result->failure && result->failure->startsWith(QStringLiteral("Error fetching K2: ")),
                 qPrintable(result->failure.value_or(QString())));
        QVERIFY(log.contains(QStringLiteral("Error in configEncr: ")));
        QVERIFY(!Preferences::store().contains(cachedK2Key));
        QVERIFY(!Preferences::store().contains(expirationKey));
        QVERIFY(!CacheManager::instance().get(QStringLiteral("config_encr")));
    }

    // When the platform cannot protect K2 it is kept only in memory: questions still decrypt in this run (the
    // server's answer is held for an hour), and neither K2, nor its bytes, nor the key made from it is in any
    // file or debug line.
    void halfIsKeptOnlyInMemoryWhenProtectionFails()
    {
        ServerFixture fixture;
        QVERIFY(fixture.started());
        PracticeServer& server = fixture.server();
        // A token in clear (as an older client stored it) is sent as it is: the requests need no key.
        LoginData record;
        record.token = server.issueToken();
        record.setExpiryToTomorrow();
        Preferences::store().setValue(QStringLiteral("teacher_data"), toQString(record.toJson()));
        LogCapture log;
        FailingSecretProtection failing;
        QVERIFY(failing.ready());

        auto first = decrypt(server.encrypt(QStringLiteral("题目一")));
        QVERIFY(first->wait());
        QCOMPARE(first->value.value_or(QString()), QStringLiteral("题目一"));
        QVERIFY(log.contains(QStringLiteral("K2 not cached: Cannot create the folder of the key file")));
        Clock::instance().advance(59min);
        auto second = decrypt(server.encrypt(QStringLiteral("题目二")));
        QVERIFY(second->wait());
        QCOMPARE(second->value.value_or(QString()), QStringLiteral("题目二"));
        QCOMPARE(server.requests(encrPath).size(), 1);

        const QString k2 = server.serverKeyHalf();
        const KeyBytes key = EncryptionUtil::instance().combineKey(k2);
        const QList<QByteArray> secrets =
            formsOf(k2.toLatin1()) + formsOf(QByteArray::fromBase64(k2.toLatin1())) +
            formsOf(QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())));
        const QStringList places = placesHolding(secrets, log.lines());
        QVERIFY2(places.isEmpty(), qPrintable(places.join(QLatin1Char('\n'))));
        QVERIFY(!Preferences::store().contains(cachedK2Key));
        QVERIFY(!Preferences::store().contains(expirationKey));
    }

    // Decryptions that start while the key half is being fetched wait for that one answer, a failure too;
    // once it has come, the cache rules hold as before (a failure is not cached, so the next one asks again).
    void decryptionsUnderWayShareOneFetch_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("answered") << false;
        QTest::newRow("failed") << true;
    }
    void decryptionsUnderWayShareOneFetch()
    {
        QFETCH(bool, fails);
        ServerFixture fixture;
        QVERIFY(fixture.started());
        fixture.signIn();
        PracticeServer& server = fixture.server();
        if (fails)
            server.injectFault(PracticeFault::httpStatus(500), 1, encrPath);
        LogCapture log;
        QList<std::shared_ptr<TaskOutcome<QString>>> results;
        for (int i = 0; i < 3; ++i)
            results.append(decrypt(server.encrypt(QString::number(i))));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(results[i]->wait());
            if (fails)
                QVERIFY2(results[i]->failure &&
                             results[i]->failure->startsWith(QStringLiteral("Error fetching K2: ")),
                         qPrintable(results[i]->failure.value_or(QString())));
            else
                QCOMPARE(results[i]->value.value_or(QString()), QString::number(i));
        }
        QCOMPARE(server.requests(encrPath).size(), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("Fetching K2 from server")).size(), 1);

        auto later = decrypt(server.encrypt(QStringLiteral("后")));
        QVERIFY(later->wait());
        QCOMPARE(later->value.value_or(QString()), QStringLiteral("后"));
        QCOMPARE(server.requests(encrPath).size(), fails ? 2 : 1);
    }
};

int main(int argc, char** argv)
{
    HeapWatch::installed = HeapWatch::install();
    // The per-user key file stands in for the Secret Service, which has tests of its own.
    qputenv("QUORVANE_SECRET_BACKEND", "file");
    prepareTestEnvironment();
    TestApplication app(argc, argv);
    EncryptionTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_encryption.moc"
