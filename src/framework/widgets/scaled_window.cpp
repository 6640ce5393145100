/*
 * Shows a widget of fixed size through a graphics view whose transform shrinks it, and fixes the
 * view's own size to the shrunken content.
 */
#include "framework/widgets/scaled_window.h"

#include "framework/widgets/window_options.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <cmath>

ScaledWindow::ScaledWindow(QWidget* content, double factor)
{
    setObjectName(QStringLiteral("scaledWindow"));
    setWindowTitle(content->windowTitle());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    auto* scene = new QGraphicsScene(this);
    QGraphicsProxyWidget* proxy = scene->addWidget(content);
    scene->setSceneRect(proxy->boundingRect());
    setScene(scene);
    setTransform(QTransform::fromScale(factor, factor));
    // Rounded up so that a fractional edge is not cut off: a content 1001 wide at factor 0.75
    // needs 750.75, so the view is 751 wide.
    const QSize size(int(std::ceil(content->width() * factor)), int(std::ceil(content->height() * factor)));
    setFixedSize(size);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ScaledWindow::applyWindowOptions()
{
    WindowOptions::apply(*this, size());
}
