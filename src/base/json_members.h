#pragma once

#include "base/json.h"

#include <QString>
#include <optional>

// Reading members of outside JSON objects. A value that is not an object has no members. The failures are
// Failure with the texts the system shows ("Missing required field: <member>", "\"<member>\" is not a text").
namespace JsonMembers {
// The member, or nullptr when `object` is not an object or has no such member.
const Json* find(const Json& object, const char* key);
// The member, present and not null.
const Json& required(const Json& object, const char* key);
// A required member that must be a text.
QString requiredText(const Json& object, const char* key);
// None when the member is missing or null; a value that is not a text fails.
std::optional<QString> optionalText(const Json& object, const char* key);
// None when the member is missing or null; a value that is not an integer within 64 bits (signed) fails.
std::optional<qint64> optionalInt64(const Json& object, const char* key);
// A required 64-bit id sent as a number or as decimal digits with an optional sign.
qint64 requiredDecimalId(const Json& object, const char* key);

// The display form of a value: a text as it is, anything else as JSON.
QString displayText(const Json& value);
// The display form of a member; "null" when it is missing.
QString memberText(const Json& object, const char* key);
} // namespace JsonMembers
