#include "framework/widgets/busy_indicator.h"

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

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    painter.drawArc(box, -angle * 16, 270 * 16);
}
