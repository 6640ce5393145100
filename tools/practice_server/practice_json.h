#pragma once

// JSON as the simulator reads and writes it on the wire and in its data dir, in one place.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using PracticeJson = nlohmann::ordered_json;

namespace PracticeWire {

inline std::string str(const QString& text)
{
    return text.toStdString();
}

// A text value as QString; anything else gives the empty text.
inline QString text(const PracticeJson& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The text member `key` of an object; empty when absent or not text.
inline QString textMember(const PracticeJson& object, const char* key)
{
    return object.is_object() && object.contains(key) ? text(object[key]) : QString();
}

// The integer member `key` of an object; none when absent or not an integer.
inline std::optional<int> intMember(const PracticeJson& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_number_integer())
        return std::nullopt;
    return object[key].get<int>();
}

// Discarded (is_discarded()) when the bytes are not JSON.
inline PracticeJson parse(const QByteArray& bytes)
{
    return PracticeJson::parse(bytes.toStdString(), nullptr, false);
}

inline PracticeJson parse(const QString& text)
{
    return parse(text.toUtf8());
}

// Compact, keys in insertion order; invalid UTF-8 becomes U+FFFD rather than throwing.
inline QByteArray dump(const PracticeJson& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, PracticeJson::error_handler_t::replace));
}

inline QString dumpText(const PracticeJson& value)
{
    return QString::fromUtf8(dump(value));
}

} // namespace PracticeWire
