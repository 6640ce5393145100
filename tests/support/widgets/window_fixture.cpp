/*
 * Adds a main window to the server fixture, and registers a plain label as the login screen.
 */
#include "support/widgets/window_fixture.h"

#include "framework/shell.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"

#include <QLabel>

WindowFixture::WindowFixture(PracticeServerOptions options) : ServerFixture(std::move(options))
{
    mainWindow = std::make_unique<MainWindow>(QStringLiteral("test"));
    mainWindow->resize(MainWindow::fixedSize);
}

WindowFixture::~WindowFixture()
{
    // A derived destructor's body runs before its base's, so the window is destroyed while
    // ServerFixture is still whole.
    mainWindow.reset();
}

void registerStandInLoginScreen()
{
    Navigator::registerScreen(Screens::login, [] {
        auto* standIn = new QLabel;
        standIn->setObjectName(QStringLiteral("standInLoginPage"));
        return standIn;
    });
}
