#include "framework/window_fit.h"

#include <algorithm>
#include <cmath>

std::optional<double> WindowFit::scaleFactor(QSize available, QSize window, QMargins frame)
{
    if (window.isEmpty() || available.isEmpty() ||
        (available.width() >= window.width() && available.height() >= window.height()))
        return std::nullopt;
    const double across = double(available.width() - frame.left() - frame.right()) / window.width();
    const double down = double(available.height() - frame.top() - frame.bottom()) / window.height();
    const double factor = std::floor(std::min(across, down) * 100) / 100;
    if (factor >= 1)
        return std::nullopt;
    // A screen too small for any sensible size still gets a window, if a cramped one.
    return std::max(factor, 0.25);
}
