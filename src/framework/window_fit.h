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

// How the window is drawn smaller; either way every control is a widget of a real window, drawn as vectors
// at the screen's pixels. By the toolkit's own high-DPI scaling wherever the screen keeps at least one device
// pixel to a layout unit (at exactly one where more does not fit). Below that (a 100 % screen smaller than
// the window) by the interface's own zoom (UiScale), because Qt 6.4's painter never draws at a device pixel
// ratio below 1 (widgets would come out unscaled and cut).
struct Plan
{
    enum class Way
    {
        AsIs,
        Toolkit,
        Zoom
    };
    Way way = Way::AsIs;
    double factor = 1; // of the layout, in the screen's logical units before the plan
};

// The plan for `window` on an `available` area (logical units) of a screen with `devicePixelRatio`.
Plan plan(QSize available, double devicePixelRatio, QSize window, QMargins frame = frameAllowance);

// Before the first window exists: the plan for `window` on `screen`, with the toolkit's scale factor (on top
// of a QT_SCALE_FACTOR the user set) or the interface's zoom set for it.
Plan prepare(const QScreen& screen, QSize window);

} // namespace WindowFit
