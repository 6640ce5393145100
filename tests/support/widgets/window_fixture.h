#pragma once

#include "support/server_fixture.h"

#include <memory>

class MainWindow;

// The simulator fixture with the client's main window (1728 x 972, not shown until the test shows it), which
// serves the toasts, screens and dialogs the code under test asks for. The window goes before the
// controllers and the rest of the fixture.
class WindowFixture : public ServerFixture
{
public:
    explicit WindowFixture(PracticeServerOptions options = {});
    ~WindowFixture() override;

    MainWindow& window() { return *mainWindow; }

private:
    std::unique_ptr<MainWindow> mainWindow;
};

// A stand-in for the login screen under its class name, for tests of what opens it without its controller.
void registerStandInLoginScreen();
