#include "framework/ui_scale.h"

#include <QFont>
#include <QGuiApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
double zoomInForce = 1;
// The default font's size at a zoom of 1, in points or else in pixels.
qreal unzoomedFontSize = 0;

// Whether the length at `at` of a style sheet is a value of a radius declaration (border-radius and its
// corners').
bool inRadius(QStringView styleSheet, qsizetype at)
{
    const qsizetype start = std::max({styleSheet.lastIndexOf(u';', at), styleSheet.lastIndexOf(u'{', at),
                                      styleSheet.lastIndexOf(u'}', at)}) +
                            1;
    return styleSheet.mid(start, at - start).contains(QLatin1String("radius"));
}

// A radius rounded down: Qt draws a corner square once its radii are larger than the box's side, and a
// pill's radius is half a height whose parts (padding, minimum height) are rounded one by one.
int zoomedRadius(int length)
{
    // (A product that is a whole number but computed a hair below it is still that number.)
    return length == 0 ? 0 : std::max(1, int(std::floor(length * UiScale::zoom() + 1e-9)));
}
} // namespace

double UiScale::zoom()
{
    return zoomInForce;
}

void UiScale::setZoom(double factor)
{
    if (factor == zoomInForce)
        return;
    if (!qApp) {
        zoomInForce = factor;
        return;
    }
    QFont font = QGuiApplication::font();
    const bool inPixels = font.pointSizeF() <= 0;
    if (zoomInForce == 1)
        unzoomedFontSize = inPixels ? font.pixelSize() : font.pointSizeF();
    zoomInForce = factor;
    if (inPixels)
        font.setPixelSize(qMax(1, qRound(unzoomedFontSize * factor)));
    else
        font.setPointSizeF(unzoomedFontSize * factor);
    QGuiApplication::setFont(font);
}

int UiScale::px(int length)
{
    if (length == 0 || zoom() == 1)
        return length;
    const int zoomed = qRound(length * zoom());
    return zoomed != 0 ? zoomed : (length > 0 ? 1 : -1);
}

qreal UiScale::px(qreal length)
{
    return length * zoom();
}

QSize UiScale::px(QSize size)
{
    return {px(size.width()), px(size.height())};
}

QMargins UiScale::px(QMargins margins)
{
    return {px(margins.left()), px(margins.top()), px(margins.right()), px(margins.bottom())};
}

QPointF UiScale::px(QPointF point)
{
    return point * zoom();
}

QString UiScale::css(const QString& styleSheet)
{
    if (zoom() == 1)
        return styleSheet;
    // A length is digits right after a non-word character (not inside a colour such as #1E88E5 or a name).
    static const QRegularExpression length(QStringLiteral("(?<![\\w#.])(\\d+)px"));
    QString zoomed;
    qsizetype from = 0;
    for (auto it = length.globalMatch(styleSheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        zoomed += QStringView(styleSheet).mid(from, match.capturedStart() - from);
        const int length = match.captured(1).toInt();
        zoomed +=
            QString::number(inRadius(styleSheet, match.capturedStart()) ? zoomedRadius(length) : px(length)) +
            QLatin1String("px");
        from = match.capturedEnd();
    }
    zoomed += QStringView(styleSheet).mid(from);
    return zoomed;
}
