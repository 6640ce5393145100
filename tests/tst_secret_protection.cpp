/*
 * Checks that SecretProtection turns bytes into Base64 text which it can open again, and that it
 * gives none for text it cannot open. The key comes from the Secret Service or from a file of the
 * user's; useKeyFile chooses between them through the environment and drops the key held in
 * memory, so the next call loads it anew. The tests run the coroutines to their end through
 * protectNow and unprotectNow. The environment, the key in memory and the key folder outlive a
 * single test, so each test first selects its source, and those that inspect the key file also
 * empty the folder.
 */
#include "base/failure.h"
#include "platform/secret_protection.h"
#include "support/test_app.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>
#include <unistd.h>

// After Qt: glib's headers use the name `signals`.
#include <libsecret/secret.h>

namespace {

// QCoro::waitFor never returns when the task throws, so a failure comes back as none (and a warning).
template <typename T> QCoro::Task<std::optional<T>> settle(QCoro::Task<T> task)
{
    try {
        // The task is taken by value and so lives in this coroutine's frame until it has finished,
        // whatever the caller does with its own copy of the handle.
        co_return co_await std::move(task);
    } catch (const std::exception& error) {
        qWarning("failed: %s", qPrintable(failureText(error)));
    }
    co_return std::nullopt;
}

// None means that protect threw; the tests check for it before they dereference.
std::optional<QString> protectNow(const QByteArray& plain)
{
    return QCoro::waitFor(settle(SecretProtection::protect(plain)));
}

// What unprotect gives, with "<none>" for none.
QByteArray unprotectNow(const QString& stored)
{
    // No settle() here: unprotect reports text it cannot open as none and is not expected to
    // throw. The marker keeps none apart from an empty secret, which is a valid result.
    return QCoro::waitFor(SecretProtection::unprotect(stored)).value_or(QByteArrayLiteral("<none>"));
}

// A mask for the nine owner, group and other bits. QFileInfo also reports what the current user
// may do in separate flags, which would upset an exact comparison.
const QFileDevice::Permissions anyone =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;

// Counts lines, because the tests need to know that the fallback was announced exactly once, or
// not at all.
int linesContaining(const LogCapture& log, const QString& fragment)
{
    int count = 0;
    for (const QString& line : log.lines())
        count += line.contains(fragment) ? 1 : 0;
    return count;
}

const QString fallbackLine = QStringLiteral("using the per-user key file");

// Where the client keeps its key in the Secret Service; looked up directly to prove the key is really there.
const SecretSchema* keySchema()
{
    // Made once and kept for the life of the process. The name and the attribute have to match
    // those the client stores its key under, or the lookup and the clearing would find nothing.
    // The null pointer ends the attribute list.
    static const SecretSchema* schema =
        secret_schema_new("org.quorvane.teacher.ProtectionKey", SECRET_SCHEMA_NONE, "purpose",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

// Asks the bus whether the service's name has an owner, which does not start the service. On each
// path that returns false, `why` gets the reason for the skip or failure message.
bool secretServiceReachable(QString* why)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        *why = QStringLiteral("no D-Bus session bus");
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A gboolean and not a bool: g_variant_get writes a whole int through the pointer.
    gboolean owned = false;
    if (bus) {
        // `error` is still null here, as GLib requires, because the call is made only when the
        // connection succeeded. The expected type "(b)" turns any other reply into an error, and
        // the call gives up after 2000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            2000, nullptr, &error);
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    if (error) {
        *why = QString::fromUtf8(error->message);
        g_error_free(error);
        return false;
    }
    if (!owned)
        *why = QStringLiteral("nothing owns org.freedesktop.secrets on the session bus");
    return owned;
}

// The key in memory has to be forgotten after the switch, or the next call would go on using the
// one from the previous source.
void useKeyFile(bool enabled)
{
    if (enabled)
        qputenv("QUORVANE_SECRET_BACKEND", "file");
    else
        qunsetenv("QUORVANE_SECRET_BACKEND");
    SecretProtection::forgetKeyForTests();
}

QString keyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

class TestSecretProtection : public QObject
{
    Q_OBJECT

public:
    // The order matters: from PrefixChanged on, the test alters the decoded bytes and encodes them
    // again, while the values before it set the text directly. A new value belongs on the matching
    // side.
    enum Change
    {
        TextInClear,
        EmptyText,
        NotBase64,
        Base64WithoutPrefix,
        PrefixChanged,
        NonceChanged,
        CipherTextChanged,
        TagChanged,
        TagCutOff,
    };
    Q_ENUM(Change)

private Q_SLOTS:
    void secretServiceRoundTrip()
    {
        useKeyFile(false);
        QString why;
        if (!secretServiceReachable(&why)) {
            // Where the variable is 1, an unreachable service fails the test, so that a run meant
            // to cover it cannot pass by skipping.
            if (qEnvironmentVariable("QUORVANE_REQUIRE_SECRET_SERVICE") == QLatin1String("1"))
                QFAIL(qPrintable(QStringLiteral("No Secret Service reachable: ") + why));
            QSKIP(qPrintable(
                QStringLiteral("No Secret Service reachable (%1); run under scripts/keyring-session.sh")
                    .arg(why)));
        }
        // In the throw-away keyring of scripts/keyring-session.sh, start without a key so that the calls
        // below are the first ones and create it. Never done to a user's own keyring.
        if (qEnvironmentVariable("QUORVANE_KEYRING_SESSION") == QLatin1String("1"))
            secret_password_clear_sync(keySchema(), nullptr, nullptr, "purpose", "secret-protection",
                                       nullptr);

        // Captures from before the first call, since that is when a fallback to the key file would
        // be logged.
        LogCapture log;
        // Two first calls at once: the second waits for the first one's key instead of making its own.
        auto firstTask = settle(SecretProtection::protect("alpha-secret"));
        auto secondTask = settle(SecretProtection::protect("beta-secret"));
        const std::optional<QString> first = QCoro::waitFor(std::move(firstTask));
        const std::optional<QString> second = QCoro::waitFor(std::move(secondTask));
        QVERIFY(first && second);
        QVERIFY(!first->contains(QStringLiteral("alpha")));
        // Without this check a silent change to the key file could let the round trip pass without
        // the Secret Service.
        QCOMPARE(linesContaining(log, fallbackLine), 0);

        // The service holds text, so the key is kept there as Base64 and decoded before its 32
        // bytes are counted. The lookup gives null when nothing is found, hence the check before
        // decoding.
        gchar* stored = secret_password_lookup_sync(keySchema(), nullptr, nullptr, "purpose",
                                                    "secret-protection", nullptr);
        QVERIFY2(stored, "no key in the Secret Service");
        const QByteArray storedKey = QByteArray::fromBase64(stored);
        secret_password_free(stored);
        QCOMPARE(storedKey.size(), 32);

        // A fresh load from the Secret Service opens both: one key, kept there.
        SecretProtection::forgetKeyForTests();
        QCOMPARE(unprotectNow(*first), QByteArray("alpha-secret"));
        QCOMPARE(unprotectNow(*second), QByteArray("beta-secret"));
        QCOMPARE(linesContaining(log, fallbackLine), 0);
        // No key file may have been made on the side. This holds because QtTest runs the slots in
        // the order of their declaration, and those that write key files come later.
        QVERIFY(!QFileInfo::exists(keyFolder()) || QDir(keyFolder()).isEmpty());
    }

    void keyFileFallback()
    {
        // Starts without a folder, so that its permissions and its single file below are the
        // client's own doing.
        QDir(keyFolder()).removeRecursively();
        useKeyFile(true);
        LogCapture log;

        const std::optional<QString> gamma = protectNow("gamma-secret");
        const std::optional<QString> delta = protectNow("delta-secret");
        QVERIFY(gamma && delta);
        QCOMPARE(unprotectNow(*gamma), QByteArray("gamma-secret"));
        // Three calls but one line: the key is loaded once and then kept in memory.
        QCOMPARE(linesContaining(log, fallbackLine), 1);

        const QFileInfo folder(keyFolder());
        QCOMPARE(folder.permissions() & anyone,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Hidden files are listed too, so a temporary file left beside the key would be noticed.
        const QFileInfoList files = QDir(keyFolder()).entryInfoList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        // The file holds the 32 bytes as they are, not as Base64.
        QCOMPARE(files.first().size(), 32);
        QCOMPARE(files.first().permissions() & anyone, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The key outlives the process's memory of it.
        SecretProtection::forgetKeyForTests();
        QCOMPARE(unprotectNow(*delta), QByteArray("delta-secret"));

        // Another key (another user, another machine) cannot open it.
        QVERIFY(QFile::remove(files.first().filePath()));
        // Removing the file is not enough, as the key in memory would still open the text. The
        // call to protect below then creates a new key, so the refusal comes from a wrong key and
        // not from having none.
        SecretProtection::forgetKeyForTests();
        QVERIFY(protectNow("epsilon"));
        QCOMPARE(unprotectNow(*delta), QByteArray("<none>"));
    }

    // A link or a file of another user in the key file's place is never used: what it points to keeps its
    // permissions and its bytes, and a key file of this user's own takes the place.
    void keyFileNotFollowed_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("symbolic link") << true;
        QTest::newRow("file of another user") << false;
    }
    void keyFileNotFollowed()
    {
        QFETCH(bool, link);
        if (!link && ::geteuid() != 0)
            QSKIP("only root can make a file of another user");
        QDir(keyFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(keyFolder()));
        useKeyFile(true);
        const QString keyPath = QDir(keyFolder()).filePath(QStringLiteral("secret-protection.key"));
        const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // As long as a real key, so its size cannot be the reason for turning it down; only the
        // link or the owner can.
        const QByteArray planted(32, 'k');

        QTemporaryDir elsewhere;
        // For a link the bytes lie in another folder and the key path points to them; otherwise
        // they lie at the key path itself and are given to another user below.
        const QString target = link ? elsewhere.filePath(QStringLiteral("target")) : keyPath;
        QFile plantedFile(target);
        QVERIFY(plantedFile.open(QIODevice::WriteOnly) && plantedFile.write(planted) == planted.size());
        plantedFile.close();
        QVERIFY(plantedFile.setPermissions(readable));
        if (link)
            QVERIFY(QFile::link(target, keyPath));
        else
            QCOMPARE(::chown(QFile::encodeName(keyPath).constData(), 65534, 65534), 0);

        LogCapture log;
        const std::optional<QString> zeta = protectNow("zeta-secret");
        QVERIFY(zeta);

        const QFileInfo key(keyPath);
        // isFile() follows links, so the path itself is checked for being one first.
        QVERIFY(!key.isSymLink());
        QVERIFY(key.isFile());
        QCOMPARE(key.ownerId(), uint(::geteuid()));
        QCOMPARE(key.permissions() & anyone, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray keyBytes = keyFile.readAll();
        QCOMPARE(keyBytes.size(), 32);
        // New bytes show that the planted file was replaced and not merely given another owner and
        // other permissions.
        QVERIFY(keyBytes != planted);
        if (link) {
            QCOMPARE(QFileInfo(target).permissions() & anyone, readable);
            QFile targetFile(target);
            QVERIFY(targetFile.open(QIODevice::ReadOnly));
            QCOMPARE(targetFile.readAll(), planted);
        }

        QVERIFY(log.contains(QStringLiteral("it is not used")));

        // The new key is the one kept.
        SecretProtection::forgetKeyForTests();
        QCOMPARE(unprotectNow(*zeta), QByteArray("zeta-secret"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the bytes begin with a zero, at which a plain C string would
        // end.
        QTest::newRow("binary") << QByteArray("\0\x01\xff\x80zero", 8);
        QTest::newRow("UTF-8") << QStringLiteral("令牌-token").toUtf8();
        QTest::newRow("long") << QByteArray(10000, 'x');
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        useKeyFile(true);
        const std::optional<QString> once = protectNow(plain);
        const std::optional<QString> twice = protectNow(plain);
        QVERIFY(once && twice);
        // Both calls use the same key and the same plain text, so only the nonce can make the
        // results differ.
        QVERIFY2(*once != *twice, "the nonce must differ per call");
        // fromBase64 skips foreign characters by default; encoding again and comparing shows that
        // the text holds none.
        QCOMPARE(QString::fromLatin1(QByteArray::fromBase64(once->toLatin1()).toBase64()), *once);
        QCOMPARE(unprotectNow(*once), plain);
        QCOMPARE(unprotectNow(*twice), plain);
    }

    void notProtectedGivesNone_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("text in clear") << TextInClear;
        QTest::newRow("empty text") << EmptyText;
        QTest::newRow("not Base64") << NotBase64;
        QTest::newRow("Base64 without the prefix") << Base64WithoutPrefix;
        QTest::newRow("prefix changed") << PrefixChanged;
        QTest::newRow("nonce changed") << NonceChanged;
        QTest::newRow("cipher text changed") << CipherTextChanged;
        QTest::newRow("tag changed") << TagChanged;
        QTest::newRow("tag cut off") << TagCutOff;
    }

    void notProtectedGivesNone()
    {
        QFETCH(Change, change);
        useKeyFile(true);
        const std::optional<QString> original = protectNow("a token worth stealing");
        QVERIFY(original);
        // The offsets used below follow the layout of these bytes: a prefix of 4, the nonce, the
        // cipher text, and a tag of 16 at the end. They have to move with the format.
        QByteArray bytes = QByteArray::fromBase64(original->toLatin1());

        QString text;
        switch (change) {
        case TextInClear:
            text = QStringLiteral("a token worth stealing");
            break;
        case EmptyText:
            break;
        case NotBase64:
            // A lenient decoder would skip the asterisk and open the original, so this needs
            // strict decoding.
            text = *original + QStringLiteral("*");
            break;
        case Base64WithoutPrefix:
            text = QString::fromLatin1(bytes.mid(4).toBase64());
            break;
        case PrefixChanged:
            // Flips a single bit, which leaves the length and all other bytes as they were; the
            // cases below do the same elsewhere.
            bytes[0] = char(bytes[0] ^ 0x01);
            break;
        case NonceChanged:
            bytes[6] = char(bytes[6] ^ 0x01);
            break;
        case CipherTextChanged:
            bytes[20] = char(bytes[20] ^ 0x01);
            break;
        case TagChanged:
            bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x01);
            break;
        case TagCutOff:
            // The prefix, the nonce and the whole cipher text remain, so the text must be refused
            // for lacking its tag and not be decrypted unchecked.
            bytes.chop(16);
            break;
        }
        if (change >= PrefixChanged)
            text = QString::fromLatin1(bytes.toBase64());
        QCOMPARE(unprotectNow(text), QByteArray("<none>"));
        // The untouched text still opens, which shows that the refusal came from the change and
        // not from a lost key.
        QCOMPARE(unprotectNow(*original), QByteArray("a token worth stealing"));
    }
};

QUORVANE_TEST_MAIN(TestSecretProtection)
#include "tst_secret_protection.moc"
