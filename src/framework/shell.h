#pragma once

#include <QString>

// What code without widgets may ask of the window: toasts and opening screens by class name. The widget layer
// installs the backend; without one the requests are only logged.
class ShellBackend
{
public:
    virtual ~ShellBackend() = default;
    virtual void showHint(const QString& text) = 0;
    virtual void showTextToast(const QString& text) = 0;
    virtual void pushScreen(const QString& screenClass) = 0;
    virtual void replaceAllScreens(const QString& screenClass) = 0;
};

namespace Shell {
void setBackend(ShellBackend* backend);
void showHint(const QString& text);
void showTextToast(const QString& text);
void pushScreen(const QString& screenClass);
void replaceAllScreens(const QString& screenClass);
} // namespace Shell
