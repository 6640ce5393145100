#pragma once

#include "framework/shell.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

// Stands in for the window in tests of code without widgets, while it lives: keeps the route stack (screens
// by class name, dialogs by the kind of their request) and the hints and text toasts asked for, in memory.
// The stack follows the navigator's rules (a screen of the topmost screen's class is not opened again;
// replacing while a dialog is topmost replaces the dialog), and a route that goes takes the controllers
// registered while it was opened, as in the window.
class RecordingShell : public QObject, public ShellBackend
{
    Q_OBJECT
public:
    RecordingShell();
    ~RecordingShell() override;
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    // A screen route whose contents `build` makes while the route is being opened (controllers registered
    // then belong to it); what it gives lives as long as the route.
    using ScreenBuilder = std::function<std::shared_ptr<void>()>;
    RouteId openScreen(const QString& screenClass, const ScreenBuilder& build = {});
    // What a screen of that class holds when code opens it by name (Shell::replaceScreen, ...), as the
    // window's screen factories make it; a class without one opens empty.
    void setScreenBuilder(const QString& screenClass, ScreenBuilder build);

    // Screens by class name and dialogs by the request's type name ("ErrorDialogRequest"), bottom first.
    QStringList routeNames() const;
    // The requests of the dialogs of that kind that are shown, bottom first.
    template <class Request> QList<Request> dialogsOf() const
    {
        QList<Request> requests;
        for (const Route& route : routes)
            if (!route.isScreen && route.kind == std::type_index(typeid(Request)))
                requests.append(std::any_cast<Request>(route.request));
        return requests;
    }
    // The request of the topmost dialog of that kind, or none when no such dialog is shown.
    template <class Request> std::optional<Request> shownDialog() const
    {
        const QList<Request> requests = dialogsOf<Request>();
        return requests.isEmpty() ? std::nullopt : std::optional<Request>(requests.last());
    }

    QStringList hints() const { return shownHints; }
    QStringList textToasts() const { return shownTextToasts; }
    // The toast the window would show now: the last one asked for, of either kind.
    QString lastToast() const { return lastToastText; }
    void clearToasts();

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

Q_SIGNALS:
    void routeRemoved(RouteId route);

private:
    struct Route
    {
        RouteId id;
        bool isScreen;
        QString name;
        std::type_index kind;
        std::any request;
        std::shared_ptr<void> contents;
    };

    bool topScreenIs(const QString& screenClass) const;
    void removeRoute(RouteId route);

    QList<Route> routes;
    QHash<QString, ScreenBuilder> builders;
    RouteId nextId = 1;
    QStringList shownHints;
    QStringList shownTextToasts;
    QString lastToastText;
};
