#include "framework/widgets/main_window.h"

#include "framework/log.h"
#include "framework/widgets/keyboard_support.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

static void loadAssets()
{
    // The assets live in a static library, whose resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(assets);
}

MainWindow::MainWindow(const QString& title)
{
    loadAssets();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QWidget(this);
    host->setObjectName(QStringLiteral("routeHost"));
    layout->addWidget(host);
    nav = new Navigator(host);
    overlay = new ToastOverlay(this);
    new KeyboardSupport(this);
    connect(nav, &Navigator::stackChanged, overlay, [this] { overlay->raise(); });
    Shell::setBackend(this);
}

MainWindow::~MainWindow()
{
    Shell::setBackend(nullptr);
}

void MainWindow::applyWindowOptions()
{
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        setWindowState(Qt::WindowNoState);
    resize(fixedSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The frame is centred (move() places it), as far as its size is known now. Not from QRect::center(),
        // which rounds down: a window as wide as the area would start a pixel off it.
        const QSize frame = fixedSize + (frameGeometry().size() - geometry().size());
        move(available.x() + (available.width() - frame.width()) / 2,
             available.y() + (available.height() - frame.height()) / 2);
    }
    setMinimumSize(fixedSize);
    setMaximumSize(fixedSize);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::showHint(const QString& text)
{
    overlay->showHint(text);
}

void MainWindow::showTextToast(const QString& text)
{
    overlay->showTextToast(text);
}

void MainWindow::pushScreen(const QString& screenClass)
{
    openScreen(screenClass, &Navigator::push);
}

void MainWindow::replaceScreen(const QString& screenClass)
{
    openScreen(screenClass, &Navigator::replace);
}

void MainWindow::replaceAllScreens(const QString& screenClass)
{
    openScreen(screenClass, &Navigator::replaceAll);
}

void MainWindow::openScreen(const QString& screenClass,
                            void (Navigator::*open)(const QString&, const Navigator::Factory&))
{
    if (const auto factory = Navigator::screenFactory(screenClass))
        (nav->*open)(screenClass, factory);
    else
        qCWarning(lcApp).noquote() << "no screen registered as" << screenClass;
}

RouteId MainWindow::openDialog(std::type_index kind, const std::any& request)
{
    return nav->openDialog(kind, request);
}

void MainWindow::closeRoute(RouteId route)
{
    nav->closeRoute(route);
}

bool MainWindow::closeTopDialog()
{
    return nav->closeTopDialog();
}

bool MainWindow::isShown(RouteId route) const
{
    return nav->contains(route);
}

QCoro::Task<> MainWindow::waitClosed(RouteId route)
{
    return nav->waitClosed(route);
}
