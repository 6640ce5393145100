// UTF-8 from outside: each maximal ill-formed subsequence becomes one U+FFFD (the Unicode Standard's
// "substitution of maximal subparts", which the WHATWG decoder and most others follow).
#include "support/test_app.h"

#include "base/utf8.h"

namespace {
// Expected texts are built from this, so the number of copies in a row is the number of separate
// replacements the decoder must make.
const QString bad = QStringLiteral("\uFFFD");
} // namespace

class Utf8Test : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        // Spaces in the hex only group the bytes for the reader; QByteArray::fromHex skips them.
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("valid: ASCII, 2, 3 and 4 bytes")
            << QByteArray("41 c3a9 e4b8ad f09f8e93") << QStringLiteral("Aé中🎓");
        // U+D7FF and U+E000 sit just outside the surrogate range, and U+10FFFF is the last code
        // point.
        QTest::newRow("valid: the edges (U+D7FF, U+E000, U+10FFFF)")
            << QByteArray("ed9fbf ee8080 f48fbfbf") << QStringLiteral("\uD7FF\uE000\U0010FFFF");
        QTest::newRow("3-byte sequence cut after 1 byte") << QByteArray("e4 41") << bad + u'A';
        // e4 b8 could still begin a valid character, so both bytes share one replacement, and the
        // 41 that breaks the sequence must survive as A.
        QTest::newRow("3-byte sequence cut after 2 bytes") << QByteArray("e4b8 41") << bad + u'A';
        QTest::newRow("3-byte sequence cut after 2 bytes at the end: 中 and a cut one")
            << QByteArray("e4b8ad e696") << QStringLiteral("中") + bad;
        QTest::newRow("4-byte sequence cut after 3 bytes") << QByteArray("f09f98") << bad;
        QTest::newRow("4-byte sequence cut after 3 bytes, then ASCII")
            << QByteArray("f09f98 41") << bad + u'A';
        QTest::newRow("lone continuation byte") << QByteArray("41 80 42") << u'A' + bad + u'B';
        QTest::newRow("two continuation bytes") << QByteArray("80bf") << bad.repeated(2);
        QTest::newRow("overlong c0 af") << QByteArray("c0af") << bad.repeated(2);
        // After e0 the second byte must be a0..bf, so 80 cannot join it: e0, 80 and af are
        // replaced one by one.
        QTest::newRow("overlong e0 80 af") << QByteArray("e080af") << bad.repeated(3);
        QTest::newRow("overlong f0 80 80 af") << QByteArray("f08080af") << bad.repeated(4);
        // ed allows only 80..9f next, which shuts out the surrogates; a0 therefore leaves three
        // single errors.
        QTest::newRow("encoded surrogate ed a0 80") << QByteArray("eda080") << bad.repeated(3);
        // f4 allows only 80..8f next, so 90 already breaks the sequence.
        QTest::newRow("above U+10FFFF: f4 90 80 80") << QByteArray("f4908080") << bad.repeated(4);
        QTest::newRow("bytes f5..ff") << QByteArray("f5 f6 f7 f8 f9 fa fb fc fd fe ff") << bad.repeated(11);
        QTest::newRow("f5 before continuation bytes") << QByteArray("f5808080") << bad.repeated(4);
        QTest::newRow("valid after an invalid lead") << QByteArray("ff c3a9") << bad + QStringLiteral("é");
        QTest::newRow("valid after a cut sequence")
            << QByteArray("e4b8 e4b8ad") << bad + QStringLiteral("中");
        QTest::newRow("valid 4 bytes after a cut one")
            << QByteArray("f09f98 f09f8e93") << bad + QStringLiteral("🎓");
        // f1 80 80, e1 80 and c2 are three cut sequences, giving three replacements before b; the
        // later 80, 80 and bf count singly.
        QTest::newRow("the standard's own example")
            << QByteArray("61 f18080 e180 c2 62 80 63 80 bf 64")
            << QStringLiteral("a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
    }
    void decode()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, text);
        QCOMPARE(Utf8::decode(QByteArray::fromHex(hex)), text);
    }
};

QUORVANE_TEST_MAIN(Utf8Test)
#include "tst_utf8.moc"
