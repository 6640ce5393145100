/*
 * Forwards what code without widgets asks of the window to the one installed ShellBackend. Without
 * a backend, requests to show something become debug lines, closing and waiting do nothing, and
 * the queries answer false. Ending the application goes through a handler of its own and needs no
 * backend.
 */
#include "framework/shell.h"

#include "framework/log.h"

#include <QCoreApplication>

namespace {
ShellBackend* installed = nullptr;

Shell::ExitHandler& exitHandler()
{
    // Built on first use, so setting a handler does not depend on the order in which files
    // initialise their statics.
    static Shell::ExitHandler handler;
    return handler;
}

void logWithoutWindow(const char* what, const QString& text)
{
    qCDebug(lcApp).noquote() << what << "without a window:" << text;
}
} // namespace

void Shell::setBackend(ShellBackend* backend)
{
    // Ownership stays with the caller: pass nullptr before the backend is destroyed, or the next
    // request reaches a dead object.
    installed = backend;
}

void Shell::showHint(const QString& text)
{
    if (installed)
        installed->showHint(text);
    else
        logWithoutWindow("hint", text);
}

void Shell::showTextToast(const QString& text)
{
    if (installed)
        installed->showTextToast(text);
    else
        logWithoutWindow("toast", text);
}

void Shell::pushScreen(const QString& screenClass)
{
    if (installed)
        installed->pushScreen(screenClass);
    else
        logWithoutWindow("screen", screenClass);
}

void Shell::replaceScreen(const QString& screenClass)
{
    if (installed)
        installed->replaceScreen(screenClass);
    else
        logWithoutWindow("screen", screenClass);
}

void Shell::replaceAllScreens(const QString& screenClass)
{
    if (installed)
        installed->replaceAllScreens(screenClass);
    else
        logWithoutWindow("screen", screenClass);
}

RouteId Shell::openDialogOfKind(std::type_index kind, const std::any& request)
{
    if (installed)
        return installed->openDialog(kind, request);
    logWithoutWindow("dialog", QString::fromLatin1(kind.name()));
    return 0;
}

void Shell::closeRoute(RouteId route)
{
    if (installed)
        installed->closeRoute(route);
}

bool Shell::closeTopDialog()
{
    return installed && installed->closeTopDialog();
}

bool Shell::isShown(RouteId route)
{
    return installed && installed->isShown(route);
}

QCoro::Task<> Shell::waitClosed(RouteId route)
{
    // Without a backend this finishes without suspending, so a caller awaiting the 0 from
    // openDialogOfKind() carries on at once.
    if (installed)
        co_await installed->waitClosed(route);
}

Shell::ExitHandler Shell::setExitHandler(ExitHandler handler)
{
    // An empty handler brings back QCoreApplication::exit.
    return std::exchange(exitHandler(), std::move(handler));
}

void Shell::exitApplication(int exitCode)
{
    qCDebug(lcApp).noquote() << "application ends with exit code" << exitCode;
    if (const ExitHandler& handler = exitHandler())
        handler(exitCode);
    else
        QCoreApplication::exit(exitCode);
}
