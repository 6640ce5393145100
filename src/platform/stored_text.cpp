/*
 * Decodes stored Base64 text strictly, giving none instead of partly decoded bytes.
 */
#include "platform/stored_text.h"

std::optional<QByteArray> StoredText::decodeBase64(const QString& stored)
{
    // Empty text would decode without an error, to zero bytes.
    if (stored.isEmpty())
        return std::nullopt;
    // Checked before toLatin1, which does not report characters it cannot hold.
    for (const QChar c : stored)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        stored.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}
