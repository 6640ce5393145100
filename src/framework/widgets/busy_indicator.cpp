/*
 * Draws a three-quarter arc that a timer turns by six degrees per tick; the timer runs between the
 * show and hide events, so a hidden indicator asks for no repaints.
 */
#include "framework/widgets/busy_indicator.h"

#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"

#include <QPainter>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(sizeHint());
    Accessibility::setRole(this, QAccessible::ProgressBar);
    setAccessibleName(QStringLiteral("正在加载"));
    spin.setInterval(16);
    connect(&spin, &QTimer::timeout, this, [this] {
        angle = (angle + 6) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const
{
    return UiScale::px(QSize(36, 36));
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = UiScale::px(4.0);
    QPen pen(palette().color(QPalette::Highlight), stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // drawArc() counts in sixteenths of a degree, anticlockwise when positive, so the minus sign
    // makes a growing angle turn the arc clockwise.
    painter.drawArc(box, -angle * 16, 270 * 16);
}
