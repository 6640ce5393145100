#include "base/json_members.h"

#include "base/failure.h"

#include <limits>

namespace {
QString nameOf(const char* key)
{
    return QString::fromUtf8(key);
}

bool fitsInt64(const Json& value)
{
    return value.is_number_integer() && !(value.is_number_unsigned() &&
                                          value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()));
}
} // namespace

const Json* JsonMembers::find(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& JsonMembers::required(const Json& object, const char* key)
{
    const Json* member = find(object, key);
    if (!member || member->is_null())
        throw Failure::missingField(nameOf(key));
    return *member;
}

QString JsonMembers::requiredText(const Json& object, const char* key)
{
    const Json& value = required(object, key);
    if (!value.is_string())
        throw Failure::wrongKind(nameOf(key), QStringLiteral("a text"));
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> JsonMembers::optionalText(const Json& object, const char* key)
{
    const Json* member = find(object, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        throw Failure::wrongKind(nameOf(key), QStringLiteral("a text"));
    return QString::fromStdString(member->get<std::string>());
}

std::optional<qint64> JsonMembers::optionalInt64(const Json& object, const char* key)
{
    const Json* member = find(object, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!fitsInt64(*member))
        throw Failure::wrongKind(nameOf(key), QStringLiteral("a 64-bit integer"));
    return member->get<qint64>();
}

qint64 JsonMembers::requiredDecimalId(const Json& object, const char* key)
{
    const Json& value = required(object, key);
    if (fitsInt64(value))
        return value.get<qint64>();
    const QString text = displayText(value);
    bool digitsOnly = !text.isEmpty();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isDigit() && text[i].unicode() < 128) &&
            !(i == 0 && text.size() > 1 && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))))
            digitsOnly = false;
    bool ok = false;
    const qint64 id = digitsOnly ? text.toLongLong(&ok, 10) : 0;
    if (!ok)
        throw Failure(QStringLiteral("\"%1\" is not a decimal integer: %2").arg(nameOf(key), text));
    return id;
}

QString JsonMembers::displayText(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : toQString(value);
}

QString JsonMembers::memberText(const Json& object, const char* key)
{
    const Json* member = find(object, key);
    return member ? displayText(*member) : QStringLiteral("null");
}
