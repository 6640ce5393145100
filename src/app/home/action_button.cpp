/*
 * A fixed-size button that paints a picture clipped to rounded corners, with a darker tint while
 * pressed and a dashed outline while focused. Its raised look is a shadow effect created once and
 * switched on or off. Entering and leaving with the pointer are passed on as a signal; the button
 * does not raise itself.
 */
#include "app/home/action_button.h"
#include "framework/ui_scale.h"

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
    setFixedSize(UiScale::px(size));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setBlurRadius(UiScale::px(raisedBlur));
    shadow->setOffset(UiScale::px(raisedOffset));
    shadow->setEnabled(false);
    // The widget takes ownership of the effect, and setting another one would delete it and leave
    // the shadow member dangling.
    setGraphicsEffect(shadow);
}

void ActionButton::setPicture(const QString& newPath)
{
    // The same path returns early, which saves reloading the picture and repainting.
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
    // The effect's enabled flag is the only record of the raised state.
    return shadow->isEnabled();
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    const qreal radius = UiScale::px(cornerRadius);
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    // The clip stays set for the rest of the painting, so the outline is bound by it too.
    painter.setClipPath(shape);
    painter.drawPixmap(rect(), pixmap);
    if (isDown())
        painter.fillPath(shape, QColor(0, 0, 0, 24));
    if (hasFocus()) {
        painter.setPen(QPen(QColor(255, 255, 255, 200), UiScale::px(2.0), Qt::DashLine));
        // At scale 1 the 2-wide pen, centred 4 in from the edge, covers 3 to 5 and so stays clear
        // of the clip.
        const qreal inset = UiScale::px(4.0);
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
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
