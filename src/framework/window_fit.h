#pragma once

#include <QMargins>
#include <QSize>
#include <optional>

class QScreen;

// A fixed-size window on a screen smaller than it: the whole window is drawn smaller by one scale factor, so
// its layout stays the same and it fits the available area.
namespace WindowFit {

// Room kept for the window manager's frame (title bar and borders), which the factor does not shrink.
inline constexpr QMargins frameAllowance{8, 40, 8, 8};

// The factor (below 1, two decimals, rounded down) that makes `window` and its frame fit `available`; none
// when `available` is at least as large as `window`.
std::optional<double> scaleFactor(QSize available, QSize window, QMargins frame = frameAllowance);

// Who draws a screen's own scale (Windows' 125 % or 150 %, Xft.dpi, QT_SCALE_FACTOR): the toolkit's high-DPI
// scaling, or the interface's zoom on a toolkit that draws one device pixel per logical unit.
enum class ScreenScale
{
    ByToolkit,
    ByZoom
};

// How the window is drawn at the screen's scale and smaller; either way every control is a widget of a real
// window, drawn as vectors at the screen's pixels.
// Where the toolkit draws the screen's scale: by the toolkit's own high-DPI scaling wherever the screen keeps
// at least one device pixel to a layout unit (at exactly one where more does not fit). Below that (a 100 %
// screen smaller than the window) by the interface's own zoom (UiScale), because Qt 6.4's painter never draws
// at a device pixel ratio below 1 (widgets would come out unscaled and cut).
// Where the zoom draws it: every scaled case by the zoom alone, at the device pixels per layout unit the
// toolkit would have drawn, on a toolkit whose scale on the screen is undone. Qt 6.4's AT-SPI bridge
// publishes the controls' places in logical units, so a screen reader's positions are where the controls are
// drawn only while a logical unit is a device pixel.
struct Plan
{
    enum class Way
    {
        AsIs,
        Toolkit,
        Zoom
    };
    Way way = Way::AsIs;
    // Toolkit: the factor on the toolkit's scale, of the layout in the screen's logical units before the
    // plan. Zoom: the interface's zoom, in the units the toolkit draws once the plan is in force.
    double factor = 1;
    // Zoom: the toolkit's scale of the screen is undone first (a logical unit is a device pixel), so the zoom
    // alone gives the device pixels per layout unit; it may then be above 1.
    bool devicePixels = false;
};

// The plan for `window` on an `available` area (logical units) of a screen with `devicePixelRatio`.
Plan plan(QSize available, double devicePixelRatio, QSize window, ScreenScale screenScale,
          QMargins frame = frameAllowance);

// Before the first window exists: the plan for `window` on `screen`, the screen's scale drawn as this
// platform's accessibility bridge needs it, with the toolkit's scale factor (on top of a QT_SCALE_FACTOR the
// user set) or the interface's zoom set for it.
Plan prepare(const QScreen& screen, QSize window);

} // namespace WindowFit
