// The Windows signature check (WinVerifyTrust under Wine, through the cross-built test program) beside the
// portable check and osslsigncode, on every variant of the signed test program.
#include "support/signed_pe.h"
#include "support/test_app.h"

#include "platform/authenticode.h"

#include <QDir>
#include <QHash>
#include <QProcess>

namespace {

// The path as the Windows program sees it: Wine maps the root of this file system to drive Z.
QString windowsPath(const QString& path)
{
    return QStringLiteral("Z:") + QDir(path).absolutePath().replace(QLatin1Char('/'), QLatin1Char('\\'));
}

struct WindowsVerdict
{
    bool trusted = false;
    QString status; // the error code, "0x" and eight hex digits
    QString line;   // the whole output line, for the failure message
};

} // namespace

class WindowsSignatureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(variants.ready(), qPrintable(variants.errorString()));

        // Every variant, in one run of the Windows program: a fresh Wine prefix costs tens of seconds.
        QStringList arguments{QStringLiteral(QUORVANE_WINE_RUN), QStringLiteral(QUORVANE_WINDOWS_TESTS_EXE),
                              QStringLiteral("signatures"), variants.pki().publisher(),
                              windowsPath(variants.pki().caFile())};
        for (const SignedPe::Variant variant : SignedPe::allVariants()) {
            const QString file = variants.file(variant);
            QVERIFY2(!file.isEmpty(), qPrintable(variants.errorString()));
            indexOf.insert(int(variant), int(files.size()));
            files.append(file);
            arguments.append(windowsPath(file));
        }
        QProcess wine;
        wine.setProcessChannelMode(QProcess::SeparateChannels);
        wine.start(QStringLiteral("bash"), arguments);
        QVERIFY(wine.waitForFinished(10 * 60 * 1000));
        const QString output = QString::fromUtf8(wine.readAllStandardOutput());
        QVERIFY2(wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0,
                 qPrintable(output + QString::fromUtf8(wine.readAllStandardError())));

        // "<way> <index> <trusted> <status> <message>"
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.trimmed().split(QLatin1Char(' '));
            QVERIFY2(parts.size() >= 4, qPrintable(line));
            verdicts[parts[0]].insert(
                parts[1].toInt(), WindowsVerdict{parts[2] == QLatin1String("1"), parts[3], line.trimmed()});
        }
        for (const QString& way : {QStringLiteral("no-ca"), QStringLiteral("extra-ca-file"),
                                   QStringLiteral("unreadable-ca-file"), QStringLiteral("system-roots")})
            QVERIFY2(verdicts.value(way).size() == files.size(), qPrintable(output));
    }

    void verdictsAgree_data() { SignedPe::addVerdictRows(); }
    void verdictsAgree()
    {
        QFETCH(int, variant);
        QFETCH(bool, withCaFile);
        QFETCH(bool, trusted);
        QFETCH(QString, message);
        QFETCH(bool, sameOnWindows);

        const int index = indexOf.value(variant, -1);
        QVERIFY(index >= 0);
        const QString file = files[index];

        const CodeSignature::Verdict portable = Authenticode::verify(
            file, variants.pki().publisher(), withCaFile ? variants.pki().caFile() : QString());
        QCOMPARE(portable.trusted, trusted);

        if (withCaFile) {
            QCOMPARE(variants.pki().osslsigncodeAccepts(file, variants.pki().publisher()), trusted);
            for (const QString& way : {QStringLiteral("extra-ca-file"), QStringLiteral("system-roots")}) {
                const WindowsVerdict windows = verdicts[way][index];
                if (variant == int(SignedPe::Variant::ExpiredStampedInValidity)) {
                    // Wine 8 reads no RFC 3161 time-stamp (Windows does), so it judges the expired signer at
                    // the present time: refused as expired, never trusted on a time it could not check.
                    QVERIFY2(!windows.trusted && windows.status == QLatin1String("0x800B0101"),
                             qPrintable(windows.line));
                    continue;
                }
                QVERIFY2(windows.trusted == trusted, qPrintable(windows.line));
                if (sameOnWindows)
                    QVERIFY2(windows.line.contains(message), qPrintable(windows.line));
            }
        } else {
            const WindowsVerdict withoutCa = verdicts[QStringLiteral("no-ca")][index];
            QVERIFY2(withoutCa.trusted == trusted, qPrintable(withoutCa.line));
        }

        // A trusted-CA file that cannot be read adds no root: the same verdict as without the test CA.
        const WindowsVerdict unreadable = verdicts[QStringLiteral("unreadable-ca-file")][index];
        const WindowsVerdict withoutCa = verdicts[QStringLiteral("no-ca")][index];
        QVERIFY2(!unreadable.trusted && !withoutCa.trusted, qPrintable(unreadable.line));
    }

private:
    SignedPe::Variants variants;
    QStringList files;
    QHash<int, int> indexOf;                             // variant -> position in files
    QHash<QString, QHash<int, WindowsVerdict>> verdicts; // way -> position -> verdict
};

QUORVANE_TEST_MAIN(WindowsSignatureTest)
#include "tst_windows_signature.moc"
