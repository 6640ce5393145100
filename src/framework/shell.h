#pragma once

#include <QString>
#include <any>
#include <functional>
#include <qcoro/qcorotask.h>
#include <typeindex>

// A route of the navigator's stack: a screen, a dialog or a menu.
using RouteId = quint64;

// What code without widgets (controllers, the HTTP client) may ask of the window, and the one way it asks:
// toasts, screens by class name, dialogs and menus by kind, "is this route still shown", and the end of the
// application. The widget layer installs the backend (the main window); without one, requests are logged and
// nothing opens.
//
// A dialog kind is a small copyable struct that carries what the dialog shows (a text, a model object, the
// controller whose observable values it follows). It is declared beside the controller that opens it; the
// widget layer registers how each kind is drawn (Navigator::registerDialog in app/routes.cpp), so the
// controller never sees a widget:
//
//     // home_logic.h
//     struct ErrorDialogRequest
//     {
//         QString text;
//     };
//     // home_logic.cpp
//     const RouteId dialog = Shell::openDialog(ErrorDialogRequest{text});
//     co_await Shell::waitClosed(dialog); // or Shell::closeRoute(dialog), Shell::closeTopDialog()
//     if (!isRouteShown()) // the controller's own screen went meanwhile
//         co_return;
//     // app/routes.cpp
//     Navigator::registerDialog<ErrorDialogRequest>(
//         [](const ErrorDialogRequest& request) { return new ErrorDialog(request.text); });
class ShellBackend
{
public:
    virtual ~ShellBackend() = default;
    virtual void showHint(const QString& text) = 0;
    virtual void showTextToast(const QString& text) = 0;
    virtual void pushScreen(const QString& screenClass) = 0;
    virtual void replaceScreen(const QString& screenClass) = 0;
    virtual void replaceAllScreens(const QString& screenClass) = 0;
    // 0 when no dialog of the kind is registered.
    virtual RouteId openDialog(std::type_index kind, const std::any& request) = 0;
    virtual void closeRoute(RouteId route) = 0;
    virtual bool closeTopDialog() = 0;
    virtual bool isShown(RouteId route) const = 0;
    virtual QCoro::Task<> waitClosed(RouteId route) = 0;
};

namespace Shell {
void setBackend(ShellBackend* backend);

void showHint(const QString& text);
void showTextToast(const QString& text);

// Screens by class name (Screens::login, ...). Opening a screen of the topmost screen's class does nothing;
// replacing while a dialog or menu is topmost replaces that dialog or menu; replacing all always happens.
void pushScreen(const QString& screenClass);
void replaceScreen(const QString& screenClass);
void replaceAllScreens(const QString& screenClass);

// Opens the dialog (or menu) registered for the request's type over the topmost screen; gives its route, or
// 0 when there is no window or no such kind.
RouteId openDialogOfKind(std::type_index kind, const std::any& request);
template <class Request> RouteId openDialog(Request request)
{
    return openDialogOfKind(std::type_index(typeid(Request)), std::any(std::move(request)));
}
void closeRoute(RouteId route);
// Closes the topmost route when it is a dialog or menu; false when the topmost route is a screen.
bool closeTopDialog();
// "Still shown": the route is still in the navigator's stack.
bool isShown(RouteId route);
// Completes when the route is gone (at once when it is not shown).
QCoro::Task<> waitClosed(RouteId route);

// Ends the application with the exit code: QCoreApplication::exit unless a handler is installed (tests
// observe the code this way). Gives the handler it replaces.
using ExitHandler = std::function<void(int exitCode)>;
ExitHandler setExitHandler(ExitHandler handler);
void exitApplication(int exitCode);
} // namespace Shell

// The screens code without widgets opens by class name; app/routes.cpp registers a factory for each.
namespace Screens {
inline const QString login = QStringLiteral("LoginPage");
inline const QString home = QStringLiteral("HomePage");
} // namespace Screens
