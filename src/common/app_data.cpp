#include "common/app_data.h"

#include "base/failure.h"
#include "base/json_decode.h"
#include "base/json_members.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "framework/clock.h"
#include "framework/log.h"
#include "platform/secret_protection.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

const QString storeKey = QStringLiteral("teacher_data");
const QString datePattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
constexpr qint64 secondsPerDay = 86400;

// A record is a few hundred bytes; the preference store itself sets no limit.
constexpr std::size_t maxStoredBytes = 64 * 1024;

// The record of this run while the stored one waits for a later run: the stored record's token was protected
// with a key this run does not have (a keyring left locked), so it is neither opened nor overwritten, and
// what this run saves or clears stays in memory.
std::optional<LoginData>& heldRecord()
{
    static std::optional<LoginData> record;
    return record;
}

Json parseStored(const QString& text)
{
    return JsonDecode::decode(text, maxStoredBytes);
}

// The stored text for the debug log, with the token's value replaced by three asterisks.
QString withoutToken(const QString& text)
{
    try {
        Json json = parseStored(text);
        if (json.is_object()) {
            if (json.contains("token"))
                json["token"] = "***";
            return toQString(json);
        }
    } catch (const Failure&) {
    }
    // Not a JSON object: still hide whatever follows a "token" key.
    static const QRegularExpression tokenValue(
        QStringLiteral(R"(("token"\s*:\s*)("(?:[^"\\]|\\.)*"?|[^,}\s]*))"));
    QString masked = text;
    masked.replace(tokenValue, QStringLiteral("\\1\"***\""));
    return masked;
}

QString textField(const Json& object, const char* key)
{
    return JsonMembers::optionalText(object, key).value_or(QString());
}

std::optional<QDateTime> expiryField(const Json& object)
{
    const std::optional<QString> stored = JsonMembers::optionalText(object, "expiryDate");
    if (!stored)
        return std::nullopt;
    const QString text = *stored;
    const QDateTime moment = QDateTime::fromString(text, datePattern);
    // The round trip rejects what the parser would let through: missing zeros, a moment the local clock
    // skips.
    if (!moment.isValid() || moment.toString(datePattern) != text)
        throw Failure(QStringLiteral("\"expiryDate\" does not match %1: %2").arg(datePattern, text));
    return moment;
}

} // namespace

LoginData LoginData::fromJson(const Json& json)
{
    if (!json.is_object())
        throw Failure(QStringLiteral("the stored value is not a JSON object"));
    LoginData record;
    record.token = textField(json, "token");
    record.themeName = textField(json, "themeName");
    record.user = textField(json, "user");
    record.examCode = textField(json, "examCode");
    record.id = JsonMembers::optionalInt64(json, "id").value_or(0);
    record.expiryDate = expiryField(json);
    return record;
}

Json LoginData::toJson() const
{
    Json json = Json::object();
    json["token"] = toStd(token);
    json["user"] = toStd(user);
    json["id"] = id;
    json["themeName"] = toStd(themeName);
    json["examCode"] = toStd(examCode);
    json["expiryDate"] =
        expiryDate ? Json(toStd(expiryDate->toLocalTime().toString(datePattern))) : Json(nullptr);
    return json;
}

bool LoginData::_isDataValid() const
{
    // A save sets the expiry 24 hours ahead: one further ahead was saved while the clock was ahead, and would
    // otherwise hold for years once the clock is right again.
    const QDateTime now = Clock::instance().now();
    return expiryDate && *expiryDate > now && *expiryDate <= now.addSecs(secondsPerDay);
}

void LoginData::setExpiryToTomorrow()
{
    // Whole seconds, so the record in memory is the one that is stored.
    expiryDate = QDateTime::fromSecsSinceEpoch(Clock::instance().now().toSecsSinceEpoch() + secondsPerDay);
}

LoginData LoginData::readStored()
{
    const QVariant value = Preferences::store().value(storeKey);
    const std::optional<QString> text =
        value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
    qCDebug(lcStore).noquote() << QStringLiteral("Stored login data: ") +
                                      (text ? withoutToken(*text) : QStringLiteral("null"));
    if (!text) {
        qCDebug(lcStore).noquote() << "Data is null or invalid";
        return LoginData{};
    }

    LoginData record;
    try {
        record = fromJson(parseStored(*text));
    } catch (const std::exception& error) {
        qCDebug(lcStore).noquote() << QStringLiteral("Error decoding JSON: ") + failureText(error);
        return LoginData{};
    }
    if (!record._isDataValid()) {
        qCDebug(lcStore).noquote() << "Data is null or invalid";
        return LoginData{};
    }
    return record;
}

QString LoginData::storedValidToken()
{
    const QVariant value = Preferences::store().value(storeKey);
    if (!value.isValid())
        return {};
    try {
        const LoginData record = fromJson(parseStored(value.toString()));
        return record._isDataValid() ? record.token : QString();
    } catch (const std::exception&) {
        return {};
    }
}

LoginData LoginData::readWithoutToken()
{
    LoginData record = readStored();
    record.token.clear();
    return record;
}

QCoro::Task<LoginData> LoginData::read()
{
    if (const std::optional<LoginData>& held = heldRecord())
        co_return held->_isDataValid() ? *held : LoginData{};
    LoginData record = readStored();
    // A token in clear (from before tokens were protected) is used as it is; a protected one that does not
    // open is never sent anywhere.
    if (SecretProtection::isProtected(record.token)) {
        const QString stored = record.token;
        record.token.clear();
        if (const auto plain = co_await SecretProtection::unprotect(stored))
            record.token = Utf8::decode(*plain);
        else
            record.tokenNotOpened = true;
    }
    co_return record;
}

QCoro::Task<> LoginData::save() const
{
    // Everything is taken from the record before the first wait.
    Json json = toJson();
    const LoginData copy = *this;
    const QByteArray plainToken = token.toUtf8();
    if (heldRecord()) {
        heldRecord() = copy;
        co_return;
    }
    const QString previous = storedValidToken();
    if (!plainToken.isEmpty() || SecretProtection::isProtected(previous)) {
        const std::optional<QString> protectedToken =
            co_await SecretProtection::protectReplacing(plainToken, previous);
        if (!protectedToken) {
            qCDebug(lcStore).noquote() << "The stored login is kept for a later start; this one is kept "
                                          "in memory until the client ends";
            heldRecord() = copy;
            co_return;
        }
        if (!plainToken.isEmpty())
            json["token"] = toStd(*protectedToken);
    }
    Preferences::store().setValue(storeKey, toQString(json));
}

QCoro::Task<> LoginData::easySave(std::function<void(LoginData&)> modifier)
{
    LoginData record = co_await read();
    modifier(record);
    record.setExpiryToTomorrow();
    co_await record.save();
}

void LoginData::clear()
{
    if (heldRecord())
        heldRecord() = LoginData{};
    else
        Preferences::store().remove(storeKey);
    qCDebug(lcStore).noquote() << "Login data cleared.";
}

void LoginData::forgetHeldForTests()
{
    heldRecord().reset();
}
