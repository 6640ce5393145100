#include "framework/widgets/window_options.h"

#include <QScreen>
#include <QWidget>

void WindowOptions::apply(QWidget& window, QSize size)
{
    if (window.windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window.setWindowState(Qt::WindowNoState);
    window.resize(size);
    if (const QScreen* screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        // The frame is centred (move() places it), as far as its size is known now. Not from QRect::center(),
        // which rounds down: a window as wide as the area would start a pixel off it.
        const QSize frame = size + (window.frameGeometry().size() - window.geometry().size());
        window.move(available.x() + (available.width() - frame.width()) / 2,
                    available.y() + (available.height() - frame.height()) / 2);
    }
    window.setMinimumSize(size);
    window.setMaximumSize(size);
    window.show();
    window.raise();
    window.activateWindow();
    window.setFocus(Qt::ActiveWindowFocusReason);
}
