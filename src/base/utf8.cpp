#include "base/utf8.h"

namespace {
constexpr char16_t replacement = 0xFFFD;

// The bytes a lead byte needs after it and the range its first continuation byte must fall in (the later
// ones are always 80..BF). This excludes overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and
// values above U+10FFFF (F4 90..BF); C0, C1 and F5..FF start nothing.
struct Lead
{
    int following = -1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead leadOf(unsigned char byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return {1};
    if (byte == 0xE0)
        return {2, 0xA0, 0xBF};
    if (byte == 0xED)
        return {2, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {2};
    if (byte == 0xF0)
        return {3, 0x90, 0xBF};
    if (byte == 0xF4)
        return {3, 0x80, 0x8F};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {3};
    return {};
}
} // namespace

QString Utf8::decode(QByteArrayView bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    // Never more UTF-16 units than bytes: a character of four bytes takes two units, anything else one.
    QString text(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    qsizetype at = 0;
    while (at < size) {
        const unsigned char first = in[at];
        if (first < 0x80) {
            *out++ = first;
            ++at;
            continue;
        }
        // Most of a Chinese text: three bytes whose continuation bytes may be any of 80..BF.
        if (((first >= 0xE1 && first <= 0xEC) || first >= 0xEE) && first <= 0xEF && size - at >= 3 &&
            (in[at + 1] & 0xC0) == 0x80 && (in[at + 2] & 0xC0) == 0x80) {
            *out++ = char16_t(((first & 0x0F) << 12) | ((in[at + 1] & 0x3F) << 6) | (in[at + 2] & 0x3F));
            at += 3;
            continue;
        }
        const Lead lead = leadOf(first);
        ++at;
        if (lead.following < 0) {
            *out++ = replacement;
            continue;
        }
        char32_t value = first & (0x3F >> lead.following);
        bool whole = true;
        for (int i = 0; i < lead.following; ++i) {
            const unsigned char low = i == 0 ? lead.low : 0x80;
            const unsigned char high = i == 0 ? lead.high : 0xBF;
            // A byte that does not continue the sequence ends it unread: it starts the next one.
            if (at >= size || in[at] < low || in[at] > high) {
                whole = false;
                break;
            }
            value = (value << 6) | (in[at] & 0x3F);
            ++at;
        }
        if (!whole) {
            *out++ = replacement;
        } else if (value > 0xFFFF) {
            *out++ = char16_t(0xD800 + ((value - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            *out++ = char16_t(value);
        }
    }
    text.truncate(out - reinterpret_cast<const char16_t*>(text.constData()));
    return text;
}
