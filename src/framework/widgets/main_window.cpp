/*
 * Builds the application window and acts as the backend of Shell for as long as it lives. Requests
 * for screens and dialogs go to the navigator, which draws in a child widget filling the window,
 * while hints and toasts go to the overlay next to it. Screens arrive as class names, so
 * openScreen() turns the name into a factory before it calls the navigator.
 */
#include "framework/widgets/main_window.h"

#include "framework/log.h"
#include "framework/ui_scale.h"
#include "framework/widgets/keyboard_support.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "framework/widgets/window_options.h"

#include <QVBoxLayout>

// Stays outside any namespace, where Q_INIT_RESOURCE does not work.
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
    // The focus ring is a sibling of the overlay and raises itself when it moves, so a stack
    // change puts the overlay back on top.
    connect(nav, &Navigator::stackChanged, overlay, [this] { overlay->raise(); });
    Shell::setBackend(this);
}

MainWindow::~MainWindow()
{
    // Runs before QWidget's destructor deletes the children, nav among them, that the backend
    // calls rely on.
    Shell::setBackend(nullptr);
}

void MainWindow::applyWindowOptions()
{
    WindowOptions::apply(*this, UiScale::px(fixedSize));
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
    // An unregistered name gives an empty std::function, which tests false here; calling it would
    // throw.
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
