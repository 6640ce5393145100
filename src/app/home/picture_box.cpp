/*
 * Draws one picture into a widget's area in one of three fits. The pixmap comes from Qt's
 * application-wide cache, keyed by path, when the widget is built or its path changes, so a
 * repaint only scales it.
 */
#include "app/home/picture_box.h"

#include <QPainter>
#include <QPixmapCache>

namespace {
QPixmap load(const QString& path)
{
    QPixmap pixmap;
    if (!QPixmapCache::find(path, &pixmap)) {
        pixmap.load(path);
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}
} // namespace

PictureBox::PictureBox(const QString& path, Fit fit, QWidget* parent)
    : QWidget(parent), path(path), pixmap(load(path)), fit(fit)
{
}

void PictureBox::setPicture(const QString& newPath)
{
    if (path == newPath)
        return;
    path = newPath;
    pixmap = load(path);
    update();
}

void PictureBox::setOpacity(qreal value)
{
    opacity = value;
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    // A picture that could not be loaded is a null pixmap, and the widget then paints nothing.
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity);
    const QSizeF source = pixmap.size();
    const QRectF area = rect();
    switch (fit) {
    case Fit::Stretch:
        painter.drawPixmap(area, pixmap, QRectF(QPointF(), source));
        break;
    case Fit::ContainLeft: {
        const QSizeF drawn = source.scaled(area.size(), Qt::KeepAspectRatio);
        painter.drawPixmap(QRectF(QPointF(0, (area.height() - drawn.height()) / 2), drawn), pixmap,
                           QRectF(QPointF(), source));
        break;
    }
    case Fit::Cover: {
        // The part of the picture with the widget's aspect, centred.
        const QSizeF cut = area.size().scaled(source, Qt::KeepAspectRatio);
        // A 400x200 picture on a 100x100 widget gives a cut of 200x200 starting at x = 100, so 100
        // pixels are lost on either side and nothing is distorted.
        const QRectF from(QPointF((source.width() - cut.width()) / 2, (source.height() - cut.height()) / 2),
                          cut);
        painter.drawPixmap(area, pixmap, from);
        break;
    }
    }
}
