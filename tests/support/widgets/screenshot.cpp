#include "support/widgets/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

bool saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return false;
    QDir().mkpath(folder);
    return widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
