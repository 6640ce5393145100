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

WindowFit::Plan WindowFit::plan(QSize available, double devicePixelRatio, QSize window, QMargins frame)
{
    const std::optional<double> factor = scaleFactor(available, window, frame);
    if (!factor)
        return {};
    // The toolkit keeps the layout in logical units and draws it at the product of both ratios.
    if (devicePixelRatio * *factor >= 1)
        return {Plan::Way::Toolkit, *factor};
    // Where the screen's pixels hold the layout one to one (most 125 % and 150 % laptops), it is drawn so.
    const QSize pixels = (QSizeF(available) * devicePixelRatio).toSize();
    if (devicePixelRatio > 1 && !scaleFactor(pixels, window, frame))
        return {Plan::Way::Toolkit, 1 / devicePixelRatio};
    return {Plan::Way::Zoom, *factor};
}

WindowFit::Plan WindowFit::prepare(const QScreen& screen, QSize window)
{
    const QSize available = screen.availableGeometry().size();
    const Plan chosen = plan(available, screen.devicePixelRatio(), window);
    if (chosen.way == Plan::Way::AsIs)
        return chosen;
    qCDebug(lcApp).noquote() << QStringLiteral(
                                    "Window drawn at %1 of its size (%2) to fit the available %3 x %4")
                                    .arg(chosen.factor)
                                    .arg(chosen.way == Plan::Way::Toolkit
                                             ? QStringLiteral("the toolkit's scaling")
                                             : QStringLiteral("the interface's zoom"))
                                    .arg(available.width())
                                    .arg(available.height());
    if (chosen.way == Plan::Way::Toolkit) {
        bool set = false;
        const double userFactor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
        // Qt's global factor, which only windows made after it follow; public API has no way to set it once
        // the screens are known.
        QHighDpiScaling::setGlobalFactor((set && userFactor > 0 ? userFactor : 1.0) * chosen.factor);
        QGuiApplicationPrivate::resetCachedDevicePixelRatio();
    } else {
        UiScale::setZoom(chosen.factor);
    }
    return chosen;
}
