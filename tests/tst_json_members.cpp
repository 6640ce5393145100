// The readers of outside JSON members, shared by the endpoints, the stored record and the relay controller.
#include "support/test_app.h"

#include "base/failure.h"
#include "base/json_members.h"

#include <functional>

namespace {
using Reader = std::function<QString(const Json&)>;

// The prefix keeps an empty text apart from no text: {"m":""} gives "text:" while {"m":null} gives
// "none".
QString optionalTextOf(const Json& object)
{
    const std::optional<QString> text = JsonMembers::optionalText(object, "m");
    return text ? QStringLiteral("text:") + *text : QStringLiteral("none");
}

// "none" cannot be mistaken for a number, so an absent member stays distinct from 0.
QString optionalInt64Of(const Json& object)
{
    const std::optional<qint64> value = JsonMembers::optionalInt64(object, "m");
    return value ? QString::number(*value) : QStringLiteral("none");
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addReaderRows()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<int>("reader");
    QTest::addColumn<QString>("expected"); // the value read, or the failure's text
    // The values index the readers array in readers(), so both must keep the same order. They are
    // cast to int because the column has that type.
    enum
    {
        RequiredText,
        OptionalText,
        OptionalInt64,
        DecimalId,
        MemberText
    };
    const QString missing = QStringLiteral("Missing required field: m");
    const QString notText = QStringLiteral("\"m\" is not a text");
    const QString notInt = QStringLiteral("\"m\" is not a 64-bit integer");
    QTest::newRow("required text") << QByteArray(R"({"m":"王"})") << int(RequiredText) << "王";
    QTest::newRow("required text missing") << QByteArray("{}") << int(RequiredText) << missing;
    // For a required member null is the same as missing; only a value of another type gives the
    // "is not a text" failure.
    QTest::newRow("required text null") << QByteArray(R"({"m":null})") << int(RequiredText) << missing;
    QTest::newRow("required text a number") << QByteArray(R"({"m":7})") << int(RequiredText) << notText;
    // The array holds the text "m", but elements are not members. The result is a missing field,
    // not a type error.
    QTest::newRow("not an object has no members") << QByteArray(R"(["m"])") << int(RequiredText) << missing;
    QTest::newRow("optional text") << QByteArray(R"({"m":""})") << int(OptionalText) << "text:";
    QTest::newRow("optional text null") << QByteArray(R"({"m":null})") << int(OptionalText) << "none";
    QTest::newRow("optional text a list") << QByteArray(R"({"m":[]})") << int(OptionalText) << notText;
    // This row and the next are the two ends of the signed 64-bit range, and both must come
    // through digit for digit.
    QTest::newRow("int64 maximum") << QByteArray(R"({"m":9223372036854775807})") << int(OptionalInt64)
                                   << "9223372036854775807";
    QTest::newRow("int64 minimum") << QByteArray(R"({"m":-9223372036854775808})") << int(OptionalInt64)
                                   << "-9223372036854775808";
    // One above the maximum still fits an unsigned 64-bit number, so the JSON parser accepts it.
    // The reader must refuse it instead of wrapping it to a negative value.
    QTest::newRow("int64 beyond") << QByteArray(R"({"m":9223372036854775808})") << int(OptionalInt64)
                                  << notInt;
    // A fraction is refused, not cut down to 4.
    QTest::newRow("int64 a fraction") << QByteArray(R"({"m":4.5})") << int(OptionalInt64) << notInt;
    // This reader does not convert digits held in a text, whereas the decimal id reader below
    // takes both forms.
    QTest::newRow("int64 as text") << QByteArray(R"({"m":"42"})") << int(OptionalInt64) << notInt;
    QTest::newRow("int64 missing") << QByteArray("{}") << int(OptionalInt64) << "none";
    QTest::newRow("id as a number") << QByteArray(R"({"m":42})") << int(DecimalId) << "42";
    QTest::newRow("id as signed text") << QByteArray(R"({"m":"-42"})") << int(DecimalId) << "-42";
    // The digits are well formed but the value does not fit 64 bits. The failure repeats the text
    // that was read, as in the other refused ids.
    QTest::newRow("id beyond 64 bits") << QByteArray(R"({"m":"9223372036854775808"})") << int(DecimalId)
                                       << "\"m\" is not a decimal integer: 9223372036854775808";
    QTest::newRow("id with a letter")
        << QByteArray(R"({"m":"4x2"})") << int(DecimalId) << "\"m\" is not a decimal integer: 4x2";
    QTest::newRow("id a lone sign") << QByteArray(R"({"m":"+"})") << int(DecimalId)
                                    << "\"m\" is not a decimal integer: +";
    // Unicode counts these characters as digits, yet only ASCII digits make a valid id.
    QTest::newRow("id full-width digits")
        << QByteArray(R"({"m":"４２"})") << int(DecimalId) << "\"m\" is not a decimal integer: ４２";
    QTest::newRow("id missing") << QByteArray("{}") << int(DecimalId) << missing;
    QTest::newRow("display text") << QByteArray(R"({"m":"a b"})") << int(MemberText) << "a b";
    // An object is shown as its JSON text, with characters outside ASCII written as they are and
    // not escaped.
    QTest::newRow("display object") << QByteArray(R"({"m":{"k":"登录"}})") << int(MemberText)
                                    << R"({"k":"登录"})";
    QTest::newRow("display null") << QByteArray(R"({"m":null})") << int(MemberText) << "null";
    // For display, a missing member and a null one both read as "null", where the required readers
    // would fail.
    QTest::newRow("display missing") << QByteArray("{}") << int(MemberText) << "null";
}
} // namespace

// One table drives all five readers, with each outcome reduced to a single text: the value read or
// the text of the Failure thrown. The remaining tests cover a nested object and what a Failure
// reports about itself.
class JsonMembersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readers_data() { addReaderRows(); }
    void readers()
    {
        QFETCH(QByteArray, object);
        QFETCH(int, reader);
        QFETCH(QString, expected);
        // The order must match the enum in addReaderRows(), whose values are used as indexes
        // without a range check.
        const Reader readers[] = {
            [](const Json& o) { return JsonMembers::requiredText(o, "m"); },
            optionalTextOf,
            optionalInt64Of,
            [](const Json& o) { return QString::number(JsonMembers::requiredDecimalId(o, "m")); },
            [](const Json& o) { return JsonMembers::memberText(o, "m"); },
        };
        // Parsing stays outside the try block, so a malformed row cannot pass for a failure of the
        // reader.
        const Json json = Json::parse(object.toStdString());
        QString read;
        try {
            read = readers[reader](json);
        } catch (const Failure& failure) {
            read = failure.text();
        }
        QCOMPARE(read, expected);
    }

    void requiredGivesTheMemberItself()
    {
        // The nested object comes back unchanged: "42" stays a text and is not turned into a
        // number.
        const Json object = Json::parse(R"({"user":{"userName":"王","email":"42"}})");
        QCOMPARE(JsonMembers::required(object, "user"), Json::parse(R"({"userName":"王","email":"42"})"));
    }

    void transportFailureKeepsItsStatus()
    {
        const Failure failure = Failure::transport(QStringLiteral("status 500"), 500);
        QVERIFY(failure.transportError());
        // The status is kept as a number next to the text, so callers need not parse it out of
        // "status 500".
        QCOMPARE(failure.httpStatus(), std::optional<int>(500));
        QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("status 500"));
        const Failure plain(QStringLiteral("服务器响应格式错误"));
        QVERIFY(!plain.transportError());
        // A Failure built from a text alone has no status at all, which differs from a status of
        // 0.
        QCOMPARE(plain.httpStatus(), std::nullopt);
    }
};

QUORVANE_TEST_MAIN(JsonMembersTest)
#include "tst_json_members.moc"
