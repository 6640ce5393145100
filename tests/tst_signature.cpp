// The portable Authenticode check on signed programs made at test time, its verdicts beside osslsigncode's.
#include "support/signed_pe.h"
#include "support/test_app.h"
#include "support/utc_time_cases.h"

#include "platform/authenticode.h"
#include "platform/program_launcher.h"
#include "platform/utc_time.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <iterator>

// The tests share one temporary folder and one set of signed programs. The test CA and the
// publisher's name come from that set through pki(), so a program and the CA file it is checked
// against belong together.
class SignatureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the other tests, which could not work without the
        // folder and the signed programs.
        QVERIFY(folder.isValid());
        QVERIFY2(variants.ready(), qPrintable(variants.errorString()));
    }

    void verdicts_data() { SignedPe::addVerdictRows(); }
    void verdicts()
    {
        QFETCH(int, variant);
        QFETCH(bool, withCaFile);
        QFETCH(bool, trusted);
        QFETCH(QString, message);
        QFETCH(QString, reason);

        const QString file = variants.file(SignedPe::Variant(variant));
        QVERIFY2(!file.isEmpty(), qPrintable(variants.errorString()));
        // Has to exist before verify() runs: the row's message is looked for in the verdict, but
        // its reason in the lines logged during the check.
        LogCapture log;
        const CodeSignature::Verdict verdict =
            Authenticode::verify(file, pki().publisher(), withCaFile ? pki().caFile() : QString());
        QCOMPARE(verdict.trusted, trusted);
        if (trusted) {
            QVERIFY(verdict.message.isEmpty());
        } else {
            QVERIFY2(verdict.message.contains(message), qPrintable(verdict.message));
        }
        if (!reason.isEmpty())
            QVERIFY2(log.contains(reason), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // osslsigncode knows only the CA it is given; without the test CA it is not asked.
        if (withCaFile)
            QCOMPARE(pki().osslsigncodeAccepts(file, pki().publisher()), trusted);
    }

    // The time-stamp's time as seconds since 1970; the Windows cores' test program runs the same table.
    void utcTimeConversion_data()
    {
        QTest::addColumn<int>("index");
        for (int index = 0; index < int(std::size(utcTimeCases)); ++index)
            QTest::newRow(utcTimeCases[index].name) << index;
    }
    void utcTimeConversion()
    {
        QFETCH(int, index);
        const UtcTimeCase& expected = utcTimeCases[index];
        const std::optional<std::int64_t> seconds = UtcTime::secondsSinceEpoch(expected.brokenDown());
        // Compared first, so that both values are known to be there when they are dereferenced. A
        // case without seconds expects the conversion to refuse the time.
        QCOMPARE(seconds.has_value(), expected.seconds.has_value());
        if (seconds)
            QCOMPARE(*seconds, *expected.seconds);
    }

    // Uses the properly signed program and the right CA, so the empty publisher is what causes the
    // refusal.
    void noPublisherSettingTrustsNobody()
    {
        const CodeSignature::Verdict verdict =
            Authenticode::verify(variants.file(SignedPe::Variant::Signed), {}, pki().caFile());
        QVERIFY(!verdict.trusted);
        QVERIFY(verdict.message.contains(QStringLiteral("发布者")));
    }

    void missingFileIsRefused()
    {
        const CodeSignature::Verdict verdict =
            Authenticode::verify(path(QStringLiteral("nothing.exe")), pki().publisher(), pki().caFile());
        QVERIFY(!verdict.trusted);
        QVERIFY(verdict.message.contains(QStringLiteral("无法读取")));
    }

    void launcherRunsAndWaits()
    {
        const QString marker = path(QStringLiteral("ran"));
        const QString script = path(QStringLiteral("installer.sh"));
        QFile file(script);
        // The script writes the number of its arguments and its working directory. The expected
        // "0:" and current path thus show that the launcher passes no arguments and keeps the
        // directory.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sleeps a little before writing, so a launcher that does not wait would find no marker.
        file.write("#!/bin/sh\nsleep 0.2\necho \"$#:$PWD\" > '" + QFile::encodeName(marker) + "'\n");
        // Closing writes out the script, and Linux refuses to execute a file that is still open
        // for writing.
        file.close();
        // The shell has to read the script, so the right to execute it is not enough.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(ProgramLauncher::runAndWait(script), std::nullopt);
        QFile result(marker);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll().trimmed(), "0:" + QFile::encodeName(QDir::currentPath()));
    }

    void launcherReportsWhatCannotStart()
    {
        const QString plain = path(QStringLiteral("plain.exe"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(SignedPe::program());
        file.close();
        // Without the right to execute, the start itself fails. The launcher has to return that as
        // a text, where std::nullopt would mean success.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
        const std::optional<QString> failure = ProgramLauncher::runAndWait(plain);
        QVERIFY(failure);
        QVERIFY2(failure->contains(QStringLiteral("Cannot start")), qPrintable(*failure));
    }

private:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    SignedPe::Pki& pki() { return variants.pki(); }

    QTemporaryDir folder;
    SignedPe::Variants variants;
};

QUORVANE_TEST_MAIN(SignatureTest)
#include "tst_signature.moc"
