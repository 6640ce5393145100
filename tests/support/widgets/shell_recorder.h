#pragma once

#include "framework/shell.h"

#include <QStringList>

// Stands between the code under test and the window while it lives: records every hint and text toast asked
// for (the overlay shows only the last one) and passes every request on to the window.
class ShellRecorder : public ShellBackend
{
public:
    explicit ShellRecorder(ShellBackend& window);
    ~ShellRecorder() override;
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;

    QStringList hints() const { return shownHints; }
    QStringList textToasts() const { return shownTextToasts; }
    void clear();

    void showHint(const QString& text) override;
    void showTextToast(const QString& text) override;
    void pushScreen(const QString& screenClass) override;
    void replaceScreen(const QString& screenClass) override;
    void replaceAllScreens(const QString& screenClass) override;
    RouteId openDialog(std::type_index kind, const std::any& request) override;
    void closeRoute(RouteId route) override;
    bool closeTopDialog() override;
    bool isShown(RouteId route) const override;
    QCoro::Task<> waitClosed(RouteId route) override;

private:
    ShellBackend& window;
    QStringList shownHints;
    QStringList shownTextToasts;
};
