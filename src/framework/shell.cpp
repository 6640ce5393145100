#include "framework/shell.h"

#include "framework/log.h"

namespace {
ShellBackend* installed = nullptr;
}

void Shell::setBackend(ShellBackend* backend)
{
    installed = backend;
}

void Shell::showHint(const QString& text)
{
    if (installed)
        installed->showHint(text);
    else
        qCDebug(lcApp).noquote() << "hint without a window:" << text;
}

void Shell::showTextToast(const QString& text)
{
    if (installed)
        installed->showTextToast(text);
    else
        qCDebug(lcApp).noquote() << "toast without a window:" << text;
}

void Shell::pushScreen(const QString& screenClass)
{
    if (installed)
        installed->pushScreen(screenClass);
}

void Shell::replaceAllScreens(const QString& screenClass)
{
    if (installed)
        installed->replaceAllScreens(screenClass);
}
