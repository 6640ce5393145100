#include "base/json_decode.h"

#include "base/failure.h"

namespace {
Failure tooLong(std::size_t maxBytes)
{
    return Failure(QStringLiteral("JSON text longer than %1 bytes").arg(maxBytes));
}

// The deepest nesting of arrays and objects, counted outside strings. Exact for valid JSON; for anything else
// the parser decides, so a miscount there cannot let a deep value through.
bool deeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}
} // namespace

Json JsonDecode::decode(std::string_view text, std::size_t maxBytes)
{
    if (text.size() > maxBytes)
        throw tooLong(maxBytes);
    if (deeperThan(text, maxDepth))
        throw Failure(QStringLiteral("JSON nested deeper than %1 levels").arg(maxDepth));
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        // Not nlohmann's own text: it quotes what it last read.
        throw Failure(QStringLiteral("not valid JSON (at byte %1)").arg(error.byte));
    } catch (const Json::exception&) {
        // A number beyond the range of a double, for one.
        throw Failure(QStringLiteral("not valid JSON (a value out of range)"));
    }
}

Json JsonDecode::decode(const QByteArray& utf8, std::size_t maxBytes)
{
    return decode(std::string_view(utf8.constData(), std::size_t(utf8.size())), maxBytes);
}

Json JsonDecode::decode(const QString& text, std::size_t maxBytes)
{
    // A text far over the limit is refused before it is converted.
    if (std::size_t(text.size()) > maxBytes)
        throw tooLong(maxBytes);
    return decode(text.toUtf8(), maxBytes);
}
