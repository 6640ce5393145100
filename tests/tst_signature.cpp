// The portable Authenticode check on signed programs made at test time, its verdicts beside osslsigncode's.
#include "support/signed_pe.h"
#include "support/test_app.h"

#include "platform/authenticode.h"
#include "platform/program_launcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using SignedPe::Signer;

// How a row's file is made from the signed or unsigned program.
enum class Make
{
    Signed,
    Signed32,
    Unsigned,
    OtherPublisher,
    UntrustedCa,
    Expired,
    StampedInValidity,
    ExpiredStampedInValidity,
    ExpiredStampedNow,
    ExpiredStampedByUntrusted,
    ByteChanged,
    ChecksumChanged,
    Truncated,
    DataAfterTable,
    GarbledSignature,
    EmptyTableEntry,
    Empty,
    NotAProgram,
};

quint32 u32At(const QByteArray& bytes, qint64 at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// Offset of the certificate table's directory entry in a PE made by SignedPe.
qint64 certEntryOffset(const QByteArray& bytes)
{
    const qint64 optional = u32At(bytes, 0x3C) + 24;
    const bool pe32Plus = quint8(bytes[optional]) == 0x0B && quint8(bytes[optional + 1]) == 0x02;
    return optional + (pe32Plus ? 112 : 96) + 4 * 8;
}

void addRows()
{
    QTest::addColumn<int>("make");
    QTest::addColumn<bool>("withCaFile"); // the test CA given as the extra trusted CA file
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("message"); // a fragment of the refusal's message

    QTest::newRow("signed PE32+") << int(Make::Signed) << true << true << QString();
    QTest::newRow("signed PE32") << int(Make::Signed32) << true << true << QString();
    QTest::newRow("checksum is not covered") << int(Make::ChecksumChanged) << true << true << QString();
    QTest::newRow("test CA not given") << int(Make::Signed) << false << false << QStringLiteral("不受信任");
    QTest::newRow("unsigned") << int(Make::Unsigned) << true << false << QStringLiteral("没有签名");
    QTest::newRow("empty table entry")
        << int(Make::EmptyTableEntry) << true << false << QStringLiteral("没有签名");
    QTest::newRow("another publisher")
        << int(Make::OtherPublisher) << true << false << QStringLiteral("发布者");
    QTest::newRow("byte changed after signing")
        << int(Make::ByteChanged) << true << false << QStringLiteral("改动");
    QTest::newRow("truncated") << int(Make::Truncated) << true << false << QStringLiteral("超出文件末尾");
    QTest::newRow("data after the table")
        << int(Make::DataAfterTable) << true << false << QStringLiteral("不在文件末尾");
    QTest::newRow("garbled signature")
        << int(Make::GarbledSignature) << true << false << QStringLiteral("无法解析");
    QTest::newRow("untrusted CA") << int(Make::UntrustedCa) << true << false << QStringLiteral("不受信任");
    QTest::newRow("expired signer") << int(Make::Expired) << true << false << QStringLiteral("过期");
    QTest::newRow("time-stamped") << int(Make::StampedInValidity) << true << true << QString();
    QTest::newRow("expired, time-stamped while valid")
        << int(Make::ExpiredStampedInValidity) << true << true << QString();
    QTest::newRow("expired, time-stamped after expiry")
        << int(Make::ExpiredStampedNow) << true << false << QStringLiteral("时间戳的时间已过期");
    QTest::newRow("expired, time-stamp from an untrusted authority")
        << int(Make::ExpiredStampedByUntrusted) << true << false << QStringLiteral("时间戳无效");
    QTest::newRow("empty file") << int(Make::Empty) << true << false
                                << QStringLiteral("不是有效的 Windows 程序");
    QTest::newRow("not a program") << int(Make::NotAProgram) << true << false
                                   << QStringLiteral("不是有效的 Windows 程序");
}

} // namespace

class SignatureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY2(pki.ready(), qPrintable(pki.errorString()));
        using Stamp = SignedPe::Pki::Stamp;
        const auto signProgram = [this](bool pe32Plus, Signer signer, const QString& name,
                                        std::optional<Stamp> stamp = {}) {
            const QString input = path(name + QStringLiteral(".unsigned"));
            QFile file(input);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SignedPe::program(pe32Plus));
            file.close();
            QVERIFY2(pki.sign(input, path(name), signer, stamp), qPrintable(pki.errorString()));
        };
        signProgram(true, Signer::Publisher, QStringLiteral("signed.exe"));
        signProgram(false, Signer::Publisher, QStringLiteral("signed32.exe"));
        signProgram(true, Signer::OtherPublisher, QStringLiteral("other.exe"));
        signProgram(true, Signer::Untrusted, QStringLiteral("untrusted.exe"));
        signProgram(true, Signer::Expired, QStringLiteral("expired.exe"));
        signProgram(true, Signer::Publisher, QStringLiteral("stamped.exe"), Stamp{true, 0});
        // The expired signer was valid from 400 to 30 days ago.
        signProgram(true, Signer::Expired, QStringLiteral("expired-stamped.exe"), Stamp{true, 60});
        signProgram(true, Signer::Expired, QStringLiteral("expired-stamped-now.exe"), Stamp{true, 0});
        signProgram(true, Signer::Expired, QStringLiteral("expired-stamped-untrusted.exe"), Stamp{false, 60});
    }

    void verdicts_data() { addRows(); }
    void verdicts()
    {
        QFETCH(int, make);
        QFETCH(bool, withCaFile);
        QFETCH(bool, trusted);
        QFETCH(QString, message);

        const QString file = makeFile(Make(make));
        QVERIFY(!file.isEmpty());
        const CodeSignature::Verdict verdict =
            Authenticode::verify(file, pki.publisher(), withCaFile ? pki.caFile() : QString());
        QCOMPARE(verdict.trusted, trusted);
        if (trusted) {
            QVERIFY(verdict.message.isEmpty());
        } else {
            QVERIFY2(verdict.message.contains(message), qPrintable(verdict.message));
        }
        // osslsigncode knows only the CA it is given; without the test CA it is not asked.
        if (withCaFile)
            QCOMPARE(pki.osslsigncodeAccepts(file, pki.publisher()), trusted);
    }

    void noPublisherSettingTrustsNobody()
    {
        const CodeSignature::Verdict verdict =
            Authenticode::verify(path(QStringLiteral("signed.exe")), {}, pki.caFile());
        QVERIFY(!verdict.trusted);
        QVERIFY(verdict.message.contains(QStringLiteral("发布者")));
    }

    void missingFileIsRefused()
    {
        const CodeSignature::Verdict verdict =
            Authenticode::verify(path(QStringLiteral("nothing.exe")), pki.publisher(), pki.caFile());
        QVERIFY(!verdict.trusted);
        QVERIFY(verdict.message.contains(QStringLiteral("无法读取")));
    }

    void launcherRunsAndWaits()
    {
        const QString marker = path(QStringLiteral("ran"));
        const QString script = path(QStringLiteral("installer.sh"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sleeps a little before writing, so a launcher that does not wait would find no marker.
        file.write("#!/bin/sh\nsleep 0.2\necho \"$#:$PWD\" > '" + QFile::encodeName(marker) + "'\n");
        file.close();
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
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
        const std::optional<QString> failure = ProgramLauncher::runAndWait(plain);
        QVERIFY(failure);
        QVERIFY2(failure->contains(QStringLiteral("Cannot start")), qPrintable(*failure));
    }

private:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    QByteArray readAll(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString writeVariant(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        return file.fileName();
    }

    QString makeFile(Make make) const
    {
        const QByteArray signedBytes = readAll(QStringLiteral("signed.exe"));
        QByteArray bytes = signedBytes;
        const qint64 entry = certEntryOffset(bytes);
        const qint64 table = u32At(bytes, entry);
        switch (make) {
        case Make::Signed:
            return path(QStringLiteral("signed.exe"));
        case Make::Signed32:
            return path(QStringLiteral("signed32.exe"));
        case Make::OtherPublisher:
            return path(QStringLiteral("other.exe"));
        case Make::UntrustedCa:
            return path(QStringLiteral("untrusted.exe"));
        case Make::Expired:
            return path(QStringLiteral("expired.exe"));
        case Make::StampedInValidity:
            return path(QStringLiteral("stamped.exe"));
        case Make::ExpiredStampedInValidity:
            return path(QStringLiteral("expired-stamped.exe"));
        case Make::ExpiredStampedNow:
            return path(QStringLiteral("expired-stamped-now.exe"));
        case Make::ExpiredStampedByUntrusted:
            return path(QStringLiteral("expired-stamped-untrusted.exe"));
        case Make::Unsigned:
            return writeVariant(QStringLiteral("unsigned.exe"), SignedPe::program());
        case Make::ByteChanged:
            bytes[0x200 + 100] = char(bytes[0x200 + 100] ^ 0x01);
            return writeVariant(QStringLiteral("changed.exe"), bytes);
        case Make::ChecksumChanged:
            bytes[u32At(bytes, 0x3C) + 24 + 64] = char(bytes[u32At(bytes, 0x3C) + 24 + 64] ^ 0x5A);
            return writeVariant(QStringLiteral("checksum.exe"), bytes);
        case Make::Truncated:
            return writeVariant(QStringLiteral("truncated.exe"), bytes.left(bytes.size() - 100));
        case Make::DataAfterTable:
            return writeVariant(QStringLiteral("appended.exe"), bytes + QByteArray(8, 'x'));
        case Make::GarbledSignature:
            // Keeps the table entry's header (length, revision, type); the DER after it becomes noise.
            for (qint64 i = table + 8; i < bytes.size(); ++i)
                bytes[i] = char(0xA5 ^ i);
            return writeVariant(QStringLiteral("garbled.exe"), bytes);
        case Make::EmptyTableEntry:
            for (int i = 0; i < 8; ++i)
                bytes[entry + i] = 0;
            return writeVariant(QStringLiteral("emptyentry.exe"), bytes);
        case Make::Empty:
            return writeVariant(QStringLiteral("empty.exe"), QByteArray());
        case Make::NotAProgram:
            return writeVariant(QStringLiteral("text.exe"), QByteArray(4096, 'a'));
        }
        return {};
    }

    QTemporaryDir folder;
    SignedPe::Pki pki;
};

QUORVANE_TEST_MAIN(SignatureTest)
#include "tst_signature.moc"
