#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace StoredText {
// The bytes of a protected value's stored text (standard Base64), or none when the text cannot be one (empty,
// not ASCII, not strict Base64).
std::optional<QByteArray> decodeBase64(const QString& stored);
} // namespace StoredText
