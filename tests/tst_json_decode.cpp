// The bounded decode of JSON from outside: depth and size limits, failures that never quote the input.
#include "support/test_app.h"

#include "base/failure.h"
#include "base/json_decode.h"

namespace {
QByteArray nestedArrays(int depth, const QByteArray& inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// {"a":{"a":...}} with `depth` objects.
QByteArray nestedObjects(int depth)
{
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += "1";
    text += QByteArray(depth, '}');
    return text;
}

// Depth alternating between objects and arrays, as a real answer nests.
QByteArray nestedMixed(int depth)
{
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? R"({"k":)" : "[";
        close.prepend(i % 2 == 0 ? '}' : ']');
    }
    return open + "null" + close;
}

// The failure text of decoding, or none when it decodes.
std::optional<QString> failureOf(const QByteArray& text, std::size_t maxBytes = JsonDecode::defaultMaxBytes)
{
    try {
        JsonDecode::decode(text, maxBytes);
    } catch (const Failure& failure) {
        return failure.text();
    }
    return std::nullopt;
}

// Kept out of the test class: moc cannot read some of these literals.
void addLimitRows()
{
    constexpr int limit = JsonDecode::maxDepth;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("failure"); // start of the failure text; empty: decodes
    const QString tooDeep = QStringLiteral("JSON nested deeper than %1 levels").arg(limit);
    QTest::newRow("arrays at the limit") << nestedArrays(limit) << QString();
    QTest::newRow("arrays one over") << nestedArrays(limit + 1) << tooDeep;
    QTest::newRow("objects at the limit") << nestedObjects(limit) << QString();
    QTest::newRow("objects one over") << nestedObjects(limit + 1) << tooDeep;
    QTest::newRow("the reported answer")
        << QByteArray(R"({"code":7,"msg":)") + nestedArrays(5000) + R"(,"data":null})" << tooDeep;
    QTest::newRow("deep member last")
        << QByteArray(R"({"code":7,"data":null,"msg":)") + nestedArrays(5000) + "}" << tooDeep;
    QTest::newRow("unclosed depth is still depth") << QByteArray(100000, '[') << tooDeep;
    QTest::newRow("brackets inside a string")
        << QByteArray("{\"msg\":\"") + QByteArray(10000, '[') + "\"}" << QString();
    QTest::newRow("escaped quote keeps the string open")
        << QByteArray("{\"msg\":\"\\\"") + QByteArray(1000, '[') + "\\\\\"}" << QString();
    QTest::newRow("closings do not pay for openings")
        << QByteArray("[") + QByteArray(limit, ']') + nestedArrays(limit) << "not valid JSON (at byte";
    QTest::newRow("not JSON") << QByteArray("<html>") << "not valid JSON (at byte 1)";
    QTest::newRow("empty") << QByteArray() << "not valid JSON (at byte 1)";
    QTest::newRow("two values") << QByteArray("{} {}") << "not valid JSON (at byte";
    QTest::newRow("number out of range") << QByteArray("[-1e807]") << "not valid JSON (a value out of range)";
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("[\"\xff\"]") << "not valid JSON (at byte";
}
} // namespace

class JsonDecodeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void limits_data() { addLimitRows(); }
    void limits()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, failure);
        const std::optional<QString> outcome = failureOf(text);
        if (failure.isEmpty())
            QVERIFY2(!outcome, qPrintable(outcome.value_or(QString())));
        else
            QVERIFY2(outcome && outcome->startsWith(failure), qPrintable(outcome.value_or("decoded")));
    }

    void sizeLimit()
    {
        const QByteArray text = "{\"msg\":\"" + QByteArray(1000, 'x') + "\"}";
        QVERIFY(!failureOf(text, text.size()));
        QCOMPARE(failureOf(text, text.size() - 1),
                 QStringLiteral("JSON text longer than %1 bytes").arg(text.size() - 1));
        // Counted in UTF-8 bytes, also for a text given as UTF-16.
        const QString chinese = QStringLiteral("[\"班级\"]");
        QVERIFY_THROWS_EXCEPTION(Failure, JsonDecode::decode(chinese, chinese.size() + 1));
        QCOMPARE(JsonDecode::decode(chinese, chinese.toUtf8().size()).at(0).get<std::string>(), "班级");
    }

    // The deepest value that decodes can be copied, compared and written out again: every recursive walk of
    // nlohmann's stays within the stack.
    void deepestAcceptedValueIsUsable()
    {
        const QByteArray text = nestedMixed(JsonDecode::maxDepth);
        const Json decoded = JsonDecode::decode(text);
        const Json copy = decoded;
        QVERIFY(copy == decoded);
        QCOMPARE(QByteArray::fromStdString(copy.dump()), text);
        QCOMPARE(toQString(decoded).toUtf8(), text);
    }

    void keyOrderKept()
    {
        const Json decoded = JsonDecode::decode(QByteArray(R"({"z":1,"a":{"y":2,"b":3}})"));
        QCOMPARE(QByteArray::fromStdString(decoded.dump()), QByteArray(R"({"z":1,"a":{"y":2,"b":3}})"));
    }

    // The failure can reach a debug line: it names a position, never what was read there.
    void failureNeverQuotesTheInput_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("cut inside the token") << QByteArray("{\"token\":\"s3cr3t-t0ken");
        QTest::newRow("junk after the token") << QByteArray(R"({"token":"s3cr3t-t0ken"} s3cr3t-t0ken)");
        QTest::newRow("token as a number out of range") << QByteArray(R"({"token":98765432109e999})");
        QTest::newRow("bad escape in the token") << QByteArray("{\"token\":\"s3cr3t-t0ken\\q\"}");
    }
    void failureNeverQuotesTheInput()
    {
        QFETCH(QByteArray, text);
        const std::optional<QString> failure = failureOf(text);
        QVERIFY(failure);
        QVERIFY2(!failure->contains(QStringLiteral("s3cr3t")), qPrintable(*failure));
        QVERIFY2(!failure->contains(QStringLiteral("t0ken")), qPrintable(*failure));
        QVERIFY2(!failure->contains(QStringLiteral("98765")), qPrintable(*failure));
    }
};

QUORVANE_TEST_MAIN(JsonDecodeTest)
#include "tst_json_decode.moc"
