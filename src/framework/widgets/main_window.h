#pragma once

#include "framework/shell.h"

#include <QWidget>

class Navigator;
class ToastOverlay;

// The one window: a fixed-size host for the navigator's routes with the toast overlay above them.
class MainWindow : public QWidget, public ShellBackend
{
    Q_OBJECT
public:
    // In layout units: the window is this size zoomed (UiScale).
    static constexpr QSize fixedSize{1728, 972};

    explicit MainWindow(const QString& title);
    ~MainWindow() override;

    Navigator& navigator() const { return *nav; }
    ToastOverlay& toasts() const { return *overlay; }

    // Brings the window back to normal, fixes its size, centres it, then shows and focuses it.
    void applyWindowOptions();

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
    void openScreen(const QString& screenClass,
                    void (Navigator::*open)(const QString&, const std::function<QWidget*()>&));

    QWidget* host;
    Navigator* nav;
    ToastOverlay* overlay;
};
