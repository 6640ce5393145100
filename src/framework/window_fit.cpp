#include "framework/window_fit.h"

#include "framework/log.h"
#include "framework/ui_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qhighdpiscaling_p.h>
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

namespace {
// Windows' UI Automation bridge in Qt converts what it publishes to native pixels, the AT-SPI bridge does
// not.
#ifdef Q_OS_WIN
constexpr WindowFit::ScreenScale platformScreenScale = WindowFit::ScreenScale::ByToolkit;
#else
constexpr WindowFit::ScreenScale platformScreenScale = WindowFit::ScreenScale::ByZoom;
#endif

// The global factor Qt took from QT_SCALE_FACTOR, read as Qt reads it (1 unless a positive number).
double userScaleFactor()
{
    bool set = false;
    const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
    return set && factor > 0 ? factor : 1.0;
}

// Qt's global factor, which only windows made after it follow; public API has no way to set it once the
// screens are known.
void setToolkitFactor(double factor)
{
    QHighDpiScaling::setGlobalFactor(factor);
    QGuiApplicationPrivate::resetCachedDevicePixelRatio();
}

WindowFit::Plan byToolkit(QSize available, double devicePixelRatio, QSize window, QMargins frame)
{
    using WindowFit::Plan;
    const std::optional<double> factor = WindowFit::scaleFactor(available, window, frame);
    if (!factor)
        return {};
    // The toolkit keeps the layout in logical units and draws it at the product of both ratios.
    if (devicePixelRatio * *factor >= 1)
        return {Plan::Way::Toolkit, *factor};
    // Where the screen's pixels hold the layout one to one (most 125 % and 150 % laptops), it is drawn so.
    const QSize pixels = (QSizeF(available) * devicePixelRatio).toSize();
    if (devicePixelRatio > 1 && !WindowFit::scaleFactor(pixels, window, frame))
        return {Plan::Way::Toolkit, 1 / devicePixelRatio};
    return {Plan::Way::Zoom, *factor};
}

QString described(const WindowFit::Plan& plan, double devicePixelRatio)
{
    using WindowFit::Plan;
    if (plan.way == Plan::Way::Toolkit)
        return QStringLiteral("at %1 of its size (the toolkit's scaling)").arg(plan.factor);
    if (!plan.devicePixels)
        return QStringLiteral("at %1 of its size (the interface's zoom)").arg(plan.factor);
    return QStringLiteral(
               "at a zoom of %1 in device pixels (the interface's zoom, the screen's ratio of %2 undone)")
        .arg(plan.factor)
        .arg(devicePixelRatio);
}
} // namespace

WindowFit::Plan WindowFit::plan(QSize available, double devicePixelRatio, QSize window,
                                ScreenScale screenScale, QMargins frame)
{
    const Plan toolkit = byToolkit(available, devicePixelRatio, window, frame);
    if (screenScale == ScreenScale::ByToolkit || qFuzzyCompare(devicePixelRatio, 1))
        return toolkit;
    // The same device pixels per layout unit, all of them the zoom's.
    return {Plan::Way::Zoom, devicePixelRatio * toolkit.factor, true};
}

WindowFit::Plan WindowFit::prepare(const QScreen& screen, QSize window)
{
    const QSize available = screen.availableGeometry().size();
    const double devicePixelRatio = screen.devicePixelRatio();
    const Plan chosen = plan(available, devicePixelRatio, window, platformScreenScale);
    if (chosen.way == Plan::Way::AsIs)
        return chosen;
    qCDebug(lcApp).noquote() << QStringLiteral("Window drawn %1 to fit the available %2 x %3")
                                    .arg(described(chosen, devicePixelRatio))
                                    .arg(available.width())
                                    .arg(available.height());
    // The screen's ratio is the user's factor times the screen's own (its DPI).
    if (chosen.way == Plan::Way::Toolkit) {
        setToolkitFactor(userScaleFactor() * chosen.factor);
        return chosen;
    }
    // One device pixel a logical unit: the screen's own factor undone too.
    if (chosen.devicePixels)
        setToolkitFactor(userScaleFactor() / devicePixelRatio);
    UiScale::setZoom(chosen.factor);
    return chosen;
}
