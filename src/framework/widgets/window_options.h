#pragma once

#include <QSize>

class QWidget;

namespace WindowOptions {
// Brings the window back to a normal one, fixes it at `size`, centres it (with its frame, as far as that is
// known now) in the available area of its screen (the primary one unless it was given another), then shows
// and focuses it.
void apply(QWidget& window, QSize size);
} // namespace WindowOptions
