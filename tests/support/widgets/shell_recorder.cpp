/*
 * Wraps a ShellBackend, installing itself as the Shell's backend on construction and handing the
 * role back on destruction. Hints and text toasts are appended to lists before being forwarded;
 * the other requests go straight through, with the wrapped backend's results returned.
 */
#include "support/widgets/shell_recorder.h"

ShellRecorder::ShellRecorder(ShellBackend& window) : window(window)
{
    Shell::setBackend(this);
}

ShellRecorder::~ShellRecorder()
{
    // Puts back the backend given to the constructor, not whichever one was set before, so that
    // object must outlive the recorder.
    Shell::setBackend(&window);
}

void ShellRecorder::clear()
{
    shownHints.clear();
    shownTextToasts.clear();
}

void ShellRecorder::showHint(const QString& text)
{
    shownHints.append(text);
    window.showHint(text);
}

void ShellRecorder::showTextToast(const QString& text)
{
    shownTextToasts.append(text);
    window.showTextToast(text);
}

void ShellRecorder::pushScreen(const QString& screenClass)
{
    window.pushScreen(screenClass);
}

void ShellRecorder::replaceScreen(const QString& screenClass)
{
    window.replaceScreen(screenClass);
}

void ShellRecorder::replaceAllScreens(const QString& screenClass)
{
    window.replaceAllScreens(screenClass);
}

RouteId ShellRecorder::openDialog(std::type_index kind, const std::any& request)
{
    return window.openDialog(kind, request);
}

void ShellRecorder::closeRoute(RouteId route)
{
    window.closeRoute(route);
}

bool ShellRecorder::closeTopDialog()
{
    return window.closeTopDialog();
}

bool ShellRecorder::isShown(RouteId route) const
{
    return window.isShown(route);
}

QCoro::Task<> ShellRecorder::waitClosed(RouteId route)
{
    return window.waitClosed(route);
}
