#include "ex/ex_string.h"

#include "base/failure.h"

#include <algorithm>

namespace {
// Digits a 64-bit number holds; the sum with FF000000 then wraps harmlessly above the low 32 bits.
constexpr qsizetype kMaxHexDigits = 16;

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
} // namespace

QColor ExString::toColor(const QString& text)
{
    const QStringView digits = text.startsWith(u'#') ? QStringView(text).mid(1) : QStringView(text);
    // Checked by hand: the number parser would also take a sign, blanks or a "0x" prefix.
    if (digits.isEmpty() || digits.size() > kMaxHexDigits ||
        !std::all_of(digits.begin(), digits.end(), isHexDigit))
        throw Failure(QStringLiteral("Not a hexadecimal colour: \"%1\"").arg(text));
    const quint64 value = digits.toULongLong(nullptr, 16) + 0xFF000000ULL;
    return QColor::fromRgba(static_cast<QRgb>(value & 0xFFFFFFFFULL));
}
