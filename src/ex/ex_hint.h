#pragma once

#include <QString>

namespace ExHint {
// Shows the text centred over the window for 2 seconds; returns at once.
void toHint(const QString& text);
} // namespace ExHint
