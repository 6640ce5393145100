#pragma once

#include <QMargins>
#include <QPointF>
#include <QSize>
#include <QString>

// The zoom of the whole user interface: every size the widgets use is multiplied by one factor, so the window
// is a real window of the zoomed size in which every control works as at full size. Below 1 on a screen too
// small for the window's layout and too coarse for the toolkit's own scaling (which draws no widget below a
// device pixel a unit); on Linux also for every scaled screen, above 1 on a high-DPI one, while the toolkit
// draws a device pixel a logical unit (see WindowFit). Decided before the first window exists and kept while
// it lives; at 1 every size is the layout's own. Sizes in code are written in layout units and pass through
// here.
namespace UiScale {

double zoom();
// Also zooms the application's default font (from the zoom in force), so that the order against the theme's
// font does not matter.
void setZoom(double factor);

// A length of the layout, zoomed and rounded; a length that is not zero stays at least one pixel.
int px(int length);
qreal px(qreal length);
QSize px(QSize size);
QMargins px(QMargins margins);
QPointF px(QPointF point);

// A style sheet with every length in px zoomed, as px() rounds it (a 1px border stays 1px below a zoom of
// 1.5), radii rounded down (so that a pill stays round).
QString css(const QString& styleSheet);

} // namespace UiScale
