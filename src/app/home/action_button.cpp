#include "app/home/action_button.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal cornerRadius = 8;
// Elevation 5: a soft shadow a little below the button, black at alpha 64.
constexpr qreal raisedBlur = 14;
constexpr QPointF raisedOffset{0, 4};
} // namespace

ActionButton::ActionButton(const QString& picture, QWidget* parent)
    : QAbstractButton(parent), path(picture), pixmap(picture), shadow(new QGraphicsDropShadowEffect(this))
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setBlurRadius(raisedBlur);
    shadow->setOffset(raisedOffset);
    shadow->setEnabled(false);
    setGraphicsEffect(shadow);
}

void ActionButton::setPicture(const QString& newPath)
{
    if (path == newPath)
        return;
    path = newPath;
    pixmap = QPixmap(path);
    update();
}

void ActionButton::setRaised(bool raised)
{
    shadow->setEnabled(raised);
}

bool ActionButton::isRaised() const
{
    return shadow->isEnabled();
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(shape);
    painter.drawPixmap(rect(), pixmap);
    if (isDown())
        painter.fillPath(shape, QColor(0, 0, 0, 24));
    if (hasFocus()) {
        painter.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::DashLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), cornerRadius, cornerRadius);
    }
}

void ActionButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void ActionButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}
