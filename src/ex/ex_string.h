#pragma once

#include <QColor>
#include <QString>

namespace ExString {
// "#RRGGBB" (or without "#") to an opaque colour: the hexadecimal number plus FF000000, low 32 bits taken as
// ARGB. Fewer digits give leading zero channels ("#fff" is FF000FFF); eight digits carry into alpha.
// Throws Failure when the text, after one leading "#", is not a hexadecimal number.
QColor toColor(const QString& text);
} // namespace ExString
