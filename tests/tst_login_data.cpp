/*
 * Checks how a login record is saved, read back, expired and cleared, using a virtual clock and
 * the settings store behind Preferences. The helpers at the top turn coroutine calls into plain
 * blocking ones and reach the stored JSON text directly, so a test can compare what the store
 * holds with what LoginData returns. The clock and the store are shared: init() puts the clock
 * back to one fixed instant and removes the stored record, so a test has to build the record it
 * needs. Where log output matters, a LogCapture is created before the calls whose lines are
 * wanted.
 */
#include "base/failure.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "framework/clock.h"
#include "platform/secret_protection.h"
#include "support/test_app.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QString storeKey = QStringLiteral("teacher_data");

// QCoro::waitFor never returns when the task throws, so failures come back as text.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        co_return failureText(error);
    }
    co_return std::nullopt;
}

// QFAIL records the failure and returns from this helper only; the calling test function carries
// on with its next statement.
void run(QCoro::Task<> task)
{
    const std::optional<QString> failure = QCoro::waitFor(failureOf(std::move(task)));
    if (failure)
        QFAIL(qPrintable(QStringLiteral("unexpected failure: ") + *failure));
}

LoginData readRecord()
{
    return QCoro::waitFor(LoginData::read());
}

std::optional<QString> storedText()
{
    // An absent key gives an invalid QVariant and so nullopt, which keeps "no record" apart from a
    // record whose text is empty.
    const QVariant value = Preferences::store().value(storeKey);
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

void storeText(const QString& text)
{
    Preferences::store().setValue(storeKey, text);
}

// Leaves the theme and the expiry alone, so those come from the caller or from the save. The id is
// above 2147483647 and would not survive a signed 32-bit field, and the name is non-ASCII to
// exercise the text conversions.
void login(LoginData& record)
{
    record.token = QStringLiteral("tok-7f3a9c51e2");
    record.user = QStringLiteral("王老师");
    record.examCode = QStringLiteral("A1B2C3");
    record.id = 4200000001;
}

// Clears two fields only; what else the record held must come through the save untouched.
void logout(LoginData& record)
{
    record.token.clear();
    record.user.clear();
}

void expectEmpty(const LoginData& record)
{
    QVERIFY(record.token.isEmpty());
    QVERIFY(record.themeName.isEmpty());
    QVERIFY(record.user.isEmpty());
    QVERIFY(record.examCode.isEmpty());
    QCOMPARE(record.id, Q_INT64_C(0));
    QVERIFY(!record.expiryDate);
}

} // namespace

class TestLoginData : public QObject
{
    Q_OBJECT

    const QDateTime start{QDate(2024, 3, 5), QTime(10, 0, 0)};

    // A valid record with a theme, saved by hand (no operation of the client sets the theme).
    void storeRecordWithTheme()
    {
        LoginData record;
        login(record);
        record.themeName = QStringLiteral("Dark");
        // A stored token without an expiry reads back as an empty record, so the expiry has to be
        // set before saving by hand.
        record.setExpiryToTomorrow();
        run(record.save());
    }

private Q_SLOTS:
    void initTestCase() { Clock::instance().setVirtual(true, start); }

    void init()
    {
        // Qt Test calls init() before every data row as well as every test function, so rows
        // cannot see each other's record or clock.
        Clock::instance().setVirtualNow(start);
        Preferences::store().remove(storeKey);
    }

    void nothingStored()
    {
        LogCapture log;
        expectEmpty(readRecord());
        QCOMPARE(log.lines(), QStringList({"Stored login data: null", "Data is null or invalid"}));
        // Comparing the whole text pins the order of the keys and shows that a missing expiry is
        // written as null, not left out.
        QCOMPARE(toQString(LoginData().toJson()),
                 QStringLiteral(
                     R"({"token":"","user":"","id":0,"themeName":"","examCode":"","expiryDate":null})"));
    }

    // Offsets count from 10:00:00.000 on 5 March; 24 hours are 86400000 ms.
    void expiryBoundary_data()
    {
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one second before") << qint64(86399000) << true;
        QTest::newRow("one millisecond before") << qint64(86399999) << true;
        QTest::newRow("exactly at expiry") << qint64(86400000) << false;
        QTest::newRow("after expiry") << qint64(86401000) << false;
    }

    void expiryBoundary()
    {
        QFETCH(qint64, laterMs);
        QFETCH(bool, valid);

        // Saved at 10:00:00.750: the stored expiry drops the fraction, so the record lapses at 10:00:00.
        Clock::instance().setVirtualNow(start.addMSecs(750));
        // The login modifier sets no expiry, so the one checked below comes from easySave itself:
        // 10:00:00.750 plus 24 hours, written without the 750 ms.
        run(LoginData::easySave(login));
        const Json stored = Json::parse(toStd(storedText().value()));
        QCOMPARE(stored["expiryDate"].get<std::string>(), std::string("2024-03-06 10:00:00"));
        QStringList keys;
        for (const auto& item : stored.items())
            keys << QString::fromStdString(item.key());
        // This order is not alphabetical, so it holds only while Json keeps keys in insertion
        // order.
        QCOMPARE(keys, QStringList({"token", "user", "id", "themeName", "examCode", "expiryDate"}));

        // Measured from start, not from the save 750 ms later. At 86400000 only 86399250 ms have
        // passed since the save, yet the record has lapsed, because the stored second is what
        // counts.
        Clock::instance().setVirtualNow(start.addMSecs(laterMs));
        const LoginData record = readRecord();
        if (valid) {
            QCOMPARE(record.token, QStringLiteral("tok-7f3a9c51e2"));
            QCOMPARE(record.user, QStringLiteral("王老师"));
            QCOMPARE(record.examCode, QStringLiteral("A1B2C3"));
            QCOMPARE(record.id, Q_INT64_C(4200000001));
            QCOMPARE(record.expiryDate.value(), QDateTime(QDate(2024, 3, 6), QTime(10, 0, 0)));
        } else {
            expectEmpty(record);
        }
    }

    // A save puts the expiry 24 hours ahead; one further ahead was made while the clock was ahead, and is
    // treated as expired once the clock is right.
    void expiryAheadOfTheClock_data()
    {
        // The read happens at 10:00:00 on 5 March, so exactly 24 hours ahead is the last expiry
        // accepted.
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("24 hours ahead") << "2024-03-06 10:00:00" << true;
        QTest::newRow("a second more") << "2024-03-06 10:00:01" << false;
        QTest::newRow("two years ahead") << "2026-03-05 10:00:00" << false;
    }

    void expiryAheadOfTheClock()
    {
        QFETCH(QString, expiry);
        QFETCH(bool, valid);
        Json stored = LoginData().toJson();
        stored["token"] = "plain.token-123";
        stored["expiryDate"] = toStd(expiry);
        storeText(toQString(stored));
        QCOMPARE(readRecord().token, valid ? QStringLiteral("plain.token-123") : QString());
    }

    void malformedStoredText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedLine");
        const QString decoding = QStringLiteral("Error decoding JSON: ");
        const QString invalid = QStringLiteral("Data is null or invalid");
        // The text breaks off after a comma and cannot be parsed, yet it carries the token, so
        // masking it in the log cannot depend on a successful parse.
        QTest::newRow("not JSON") << R"({"token":"plain-secret-9","user":"x",)" << decoding;
        QTest::newRow("empty text") << "" << decoding;
        QTest::newRow("not an object") << R"(["not", "an", "object"])" << decoding;
        // The expiry in this and the next rows is 23 hours ahead and would be accepted, which
        // leaves the field named by the row as the only reason to reject the text.
        QTest::newRow("id as a string")
            << R"({"token":"plain-secret-9","id":"42","expiryDate":"2024-03-06 09:00:00"})" << decoding;
        QTest::newRow("id as a fraction")
            << R"({"token":"plain-secret-9","id":4.5,"expiryDate":"2024-03-06 09:00:00"})" << decoding;
        QTest::newRow("token as a number")
            << R"({"token":17,"expiryDate":"2024-03-06 09:00:00"})" << decoding;
        QTest::newRow("date in another pattern")
            << R"({"token":"plain-secret-9","expiryDate":"2024-03-06T09:00:00"})" << decoding;
        QTest::newRow("date without zeros")
            << R"({"token":"plain-secret-9","expiryDate":"2024-3-6 9:00:00"})" << decoding;
        // Matches the pattern digit for digit, but February 2024 has 29 days.
        QTest::newRow("impossible date")
            << R"({"token":"plain-secret-9","expiryDate":"2024-02-30 09:00:00"})" << decoding;
        // From here on the text decodes without error and is turned down by the validity check,
        // hence the other log line.
        QTest::newRow("expiry null with a token")
            << R"({"token":"plain-secret-9","expiryDate":null})" << invalid;
        QTest::newRow("expiry missing with a token") << R"({"token":"plain-secret-9","id":3})" << invalid;
        QTest::newRow("expired") << R"({"token":"plain-secret-9","expiryDate":"2024-03-05 09:59:59"})"
                                 << invalid;
    }

    void malformedStoredText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expectedLine);
        storeText(text);
        LogCapture log;
        expectEmpty(readRecord());
        QCOMPARE(log.lines().size(), 2);
        // Only the start is compared, since details may follow the prefix; the loop below makes
        // sure those details do not quote the token.
        QVERIFY2(log.lines().at(1).startsWith(expectedLine), qPrintable(log.lines().join('\n')));
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("plain-secret-9")), qPrintable(line));
        if (text.contains(QStringLiteral("plain-secret-9")))
            QVERIFY(log.lines().at(0).contains(QStringLiteral(R"("token":"***")")));
    }

    void logoutKeepsClassFields()
    {
        storeRecordWithTheme();
        // The first save expires at 10:00 on 6 March. Saving again at 13:00 must move that to
        // 13:00, which shows that easySave renews the expiry even on logout.
        Clock::instance().advance(3h);
        run(LoginData::easySave(logout));

        const LoginData record = readRecord();
        QVERIFY(record.token.isEmpty());
        QVERIFY(record.user.isEmpty());
        QCOMPARE(record.themeName, QStringLiteral("Dark"));
        QCOMPARE(record.examCode, QStringLiteral("A1B2C3"));
        QCOMPARE(record.id, Q_INT64_C(4200000001));
        QCOMPARE(record.expiryDate.value(), QDateTime(QDate(2024, 3, 6), QTime(13, 0, 0)));
        // An empty token is stored as the empty string, not protected.
        QCOMPARE(Json::parse(toStd(storedText().value()))["token"].get<std::string>(), std::string());

        LogCapture log;
        LoginData::clear();
        QVERIFY(!storedText());
        QCOMPARE(log.lines(), QStringList({"Login data cleared."}));
    }

    void easySaveOnExpiredRecordStartsEmpty()
    {
        storeRecordWithTheme();
        // One second past the expiry, so easySave hands the modifier an empty record and the old
        // theme, code and id are not carried into the new one.
        Clock::instance().advance(24h + 1s);
        run(LoginData::easySave([](LoginData& record) { record.token = QStringLiteral("tok-new"); }));

        const LoginData record = readRecord();
        QCOMPARE(record.token, QStringLiteral("tok-new"));
        QVERIFY(record.themeName.isEmpty());
        QVERIFY(record.examCode.isEmpty());
        QCOMPARE(record.id, Q_INT64_C(0));
    }

    void throwingModifierSavesNothing()
    {
        storeRecordWithTheme();
        const QString before = storedText().value();
        // Makes an unwanted save visible: it would move the expiry from 10:00 to 11:00 and so
        // change the stored text.
        Clock::instance().advance(1h);

        const auto failure = QCoro::waitFor(failureOf(LoginData::easySave([](LoginData& record) {
            record.token = QStringLiteral("tok-half-done");
            throw Failure(QStringLiteral("email is not a decimal integer"));
        })));
        QCOMPARE(failure.value_or(QString()), QStringLiteral("email is not a decimal integer"));
        QCOMPARE(storedText().value(), before);
    }

    void tokenNeverInClear()
    {
        const QString token = QStringLiteral("tok-7f3a9c51e2");
        LogCapture log;
        run(LoginData::easySave(login));
        QCOMPARE(readRecord().token, token);

        const QString stored = storedText().value();
        QVERIFY2(!stored.contains(token), qPrintable(stored));
        const QString protectedToken =
            QString::fromStdString(Json::parse(toStd(stored))["token"].get<std::string>());
        QVERIFY(!protectedToken.isEmpty());
        // fromBase64 skips characters outside the alphabet by default, so only encoding again and
        // comparing proves that the text is Base64. An empty text would pass this too, hence the
        // check before it.
        QCOMPARE(QString::fromLatin1(QByteArray::fromBase64(protectedToken.toLatin1()).toBase64()),
                 protectedToken);

        // QSettings may hold changes in memory; sync() writes them out before the file is read.
        Preferences::store().sync();
        QFile file(Preferences::store().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        // Shows that the record did reach this file; otherwise the next check could pass on a file
        // without it.
        QVERIFY(onDisk.contains("teacher_data"));
        QVERIFY(!onDisk.contains(token.toUtf8()));

        QVERIFY(!log.lines().isEmpty());
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(token), qPrintable(line));
            QVERIFY2(!line.contains(protectedToken), qPrintable(line));
        }
    }

    // Start-up takes the theme before anything is shown: nothing there may wait for the Secret Service.
    void readWithoutTokenOpensNoSecret()
    {
        const QByteArray backend = qgetenv("QUORVANE_SECRET_BACKEND");
        qputenv("QUORVANE_SECRET_BACKEND", "file");
        // The guard also runs when a failed check returns early. A null value means the variable
        // was unset, so it is unset again, and the key is dropped so that later tests load theirs
        // under the restored setting.
        const auto restore = qScopeGuard([backend] {
            if (backend.isNull())
                qunsetenv("QUORVANE_SECRET_BACKEND");
            else
                qputenv("QUORVANE_SECRET_BACKEND", backend);
            SecretProtection::forgetKeyForTests();
        });
        // Drops a key loaded earlier, so the record below is protected with the one from the file
        // backend.
        SecretProtection::forgetKeyForTests();
        storeRecordWithTheme();
        // The key is loaded afresh on the next opening, which leaves a debug line.
        SecretProtection::forgetKeyForTests();
        const QString keyLine = QStringLiteral("Protection key ready: ");
        LogCapture log;

        const LoginData record = LoginData::readWithoutToken();
        QVERIFY(record.token.isEmpty());
        QCOMPARE(record.themeName, QStringLiteral("Dark"));
        QCOMPARE(record.user, QStringLiteral("王老师"));
        QCOMPARE(record.examCode, QStringLiteral("A1B2C3"));
        QCOMPARE(record.id, Q_INT64_C(4200000001));
        QVERIFY(record.expiryDate);
        QVERIFY(!log.contains(keyLine));

        readRecord(); // what a request does: it opens the token
        // The counterpart of the check above: the line does appear once a token is opened, so its
        // absence there means something.
        QVERIFY(log.contains(keyLine));
    }

    // The store holds the class's login code and the teacher's name: only the user reads it, under a umask that
    // lets everyone read new files.
    void storeIsTheUsersAlone()
    {
        // With this mask, default creation modes would give 0644 for a file and 0755 for a
        // directory. The mask belongs to the whole process, so the guard puts it back.
        const mode_t previous = ::umask(022);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        run(LoginData::easySave(login));
        Preferences::store().sync();
        QCOMPARE(Preferences::store().status(), QSettings::NoError);
        const QFileInfo file(Preferences::store().fileName());
        QVERIFY(file.exists());
        // permissions() also reports flags for the current user; masking with these nine leaves
        // the plain mode bits, expected to be 0600 for the file and 0700 for its directory.
        const QFileDevice::Permissions anyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                QFileDevice::ExeOther;
        QCOMPARE(file.permissions() & anyone, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(file.absolutePath()).permissions() & anyone,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void plainTokenIsUsedUnchanged_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("plain text") << "plain.token-123";
        // Decodes as Base64 but was never protected, so being decodable must not be enough to
        // treat a token as protected.
        QTest::newRow("Base64, not protected") << QString::fromLatin1(QByteArray(40, 'A').toBase64());
        QTest::newRow("non-ASCII") << "令牌-1";
    }

    void plainTokenIsUsedUnchanged()
    {
        QFETCH(QString, token);
        Json stored = LoginData().toJson();
        stored["token"] = toStd(token);
        // Two hours ahead of the clock, inside the 24-hour window, so the token alone decides the
        // result.
        stored["expiryDate"] = "2024-03-05 12:00:00";
        storeText(toQString(stored));
        QCOMPARE(readRecord().token, token);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QUORVANE_TEST_MAIN(TestLoginData)
#include "tst_login_data.moc"
