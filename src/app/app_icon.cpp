#include "app/app_icon.h"

#include "framework/log.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

static void loadAssets()
{
    // The logo lives in the assets of a static library; registering them again is harmless.
    Q_INIT_RESOURCE(assets);
}

QIcon AppIcon::make()
{
    loadAssets();
    QSvgRenderer logo(QStringLiteral(":/assets/images/logo.svg"));
    QIcon icon;
    if (!logo.isValid()) {
        qCWarning(lcApp) << "the logo could not be read: the windows keep the platform's icon";
        return icon;
    }
    // The hicolor sizes of the package's icons but the largest, which no window system asks of a window.
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        logo.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
