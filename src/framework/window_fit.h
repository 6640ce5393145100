#pragma once

#include <QMargins>
#include <QSize>
#include <optional>

// A fixed-size window on a screen smaller than it: the whole window is drawn smaller by one scale factor
// (through a scaled view), so its layout stays the same and it fits the available area.
namespace WindowFit {

// Room kept for the window manager's frame (title bar and borders), which the factor does not shrink.
inline constexpr QMargins frameAllowance{8, 40, 8, 8};

// The factor (below 1, two decimals, rounded down) that makes `window` and its frame fit `available`; none
// when `available` is at least as large as `window`.
std::optional<double> scaleFactor(QSize available, QSize window, QMargins frame = frameAllowance);

} // namespace WindowFit
