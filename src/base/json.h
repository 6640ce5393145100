#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// Every wire and store value keeps its key order.
using Json = nlohmann::ordered_json;

inline QString toQString(const Json& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

inline std::string toStd(const QString& text)
{
    return text.toStdString();
}
