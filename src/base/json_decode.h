#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string_view>

// The one way in for JSON from outside the program: server answers, relay frames, the stored record.
// nlohmann's copy and dump recurse once per level of nesting, so a short text nested thousands deep would
// overflow the stack long after it was parsed; here it fails at once, like any malformed input.
namespace JsonDecode {
// Far beyond any real message of the service, and shallow enough for every recursive walk over the value.
constexpr int maxDepth = 256;
// For sources that set no limit of their own.
constexpr std::size_t defaultMaxBytes = 8 * 1024 * 1024;

// Decodes one JSON text. Throws Failure when it is not JSON, nests deeper than maxDepth or is longer than
// maxBytes; the failure's text never quotes the input, which may hold a secret.
Json decode(std::string_view text, std::size_t maxBytes = defaultMaxBytes);
Json decode(const QByteArray& utf8, std::size_t maxBytes = defaultMaxBytes);
Json decode(const QString& text, std::size_t maxBytes = defaultMaxBytes);
} // namespace JsonDecode
