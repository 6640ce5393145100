#pragma once

#include <QString>

// The two bundled faces, known to the screens by these family names only. load() registers the font files
// from the bundle and maps each name onto the face it brings; it runs once at start and may be called again.
namespace AppFonts {
// Large digits of the practice timer (Anton, SIL OFL).
QString antonRegular();
// Segment list of the practice timer: digits and Chinese (WenQuanYi Micro Hei, Apache 2.0).
QString oppoSans();

// The real family name of the segment list's face, which on Windows also closes the screens' text faces.
QString bundledTextFamily();

// True when both faces were registered.
bool load();
} // namespace AppFonts
