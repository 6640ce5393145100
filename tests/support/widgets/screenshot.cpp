/*
 * Renders a widget to a PNG file when an environment variable asks for it.
 */
#include "support/widgets/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QWidget>

bool saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return true;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // mkpath also succeeds for an existing folder; when it fails, nothing is grabbed.
    return QDir().mkpath(folder) && widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
