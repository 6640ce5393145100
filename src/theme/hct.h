#pragma once

#include <QRgb>

// The HCT colour space of the Material colour system: hue and chroma from CAM16 (sRGB, D65, average
// surround, background L* 50), tone from CIE L*. Colours are opaque sRGB; alpha is ignored on input and
// always 255 on output.
struct Hct
{
    double hue = 0;    // degrees, [0, 360)
    double chroma = 0; // CAM16 chroma
    double tone = 0;   // L*, [0, 100]

    static Hct fromArgb(QRgb argb);

    // The sRGB colour with this hue and tone whose chroma comes closest to the requested chroma (the
    // requested one when sRGB can show it, otherwise the most colourful one of that hue and tone).
    static QRgb solve(double hue, double chroma, double tone);
};

namespace Lstar {
// Relative luminance Y in [0, 100] of an L* value, and the reverse.
double toY(double lstar);
double fromY(double y);
} // namespace Lstar
