#pragma once

#include "framework/registry.h"

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <any>
#include <functional>
#include <qcoro/qcorotask.h>
#include <typeindex>

struct DialogOptions
{
    bool barrierDismissible = true; // a click on the barrier closes the dialog
    bool closeOnEscape = true;
    QColor barrierColor = QColor(0, 0, 0, 138);
    Qt::Alignment alignment = Qt::AlignCenter;
    QMargins margins; // distance of the content from the window edges it is aligned to
};

// The stack of routes drawn inside the main window. A screen route fills the window; a dialog route lies over
// it with its barrier. Pushing or replacing with a screen of the class of the topmost screen does nothing;
// replacing all always happens; replacing while a dialog is topmost replaces the dialog.
class Navigator : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit Navigator(QWidget* host);
    ~Navigator() override;

    // The navigator of the main window.
    static Navigator* current();
    // Screens that code without widgets opens by class name.
    static void registerScreen(const QString& screenClass, Factory factory);
    static Factory screenFactory(const QString& screenClass);
    template <class T> static void registerScreen()
    {
        registerScreen(screenClassOf<T>(), [] { return new T; });
    }

    // How a dialog kind that code without widgets opens (Shell::openDialog) is drawn, and where it lies.
    template <class Request>
    static void registerDialog(std::function<QWidget*(const Request&)> factory, DialogOptions options = {})
    {
        registerDialogKind(
            std::type_index(typeid(Request)),
            [factory = std::move(factory)](const std::any& request) {
                return factory(std::any_cast<const Request&>(request));
            },
            options);
    }
    using KindFactory = std::function<QWidget*(const std::any& request)>;
    static void registerDialogKind(std::type_index kind, KindFactory factory, const DialogOptions& options);

    template <class T> void push()
    {
        push(screenClassOf<T>(), [] { return new T; });
    }
    template <class T> void replace()
    {
        replace(screenClassOf<T>(), [] { return new T; });
    }
    template <class T> void replaceAll()
    {
        replaceAll(screenClassOf<T>(), [] { return new T; });
    }
    template <class T> static QString screenClassOf()
    {
        return QString::fromLatin1(T::staticMetaObject.className());
    }

    void push(const QString& screenClass, const Factory& factory);
    void replace(const QString& screenClass, const Factory& factory);
    void replaceAll(const QString& screenClass, const Factory& factory);

    RouteId openDialog(const Factory& content, const DialogOptions& options = {});
    // A dialog of a registered kind; 0 when the kind is not registered.
    RouteId openDialog(std::type_index kind, const std::any& request);
    // Completes when the route is gone.
    QCoro::Task<> waitClosed(RouteId route);
    void closeRoute(RouteId route);
    // Closes the topmost route when it is a dialog or menu; false when it is a screen or there is none.
    bool closeTopDialog();
    // Closes the route that holds the widget (a dialog closing itself).
    void closeRouteOf(const QWidget* widget);

    // "Still shown": the route holding the widget is still in the stack.
    bool isShown(const QWidget* widget) const;
    bool contains(RouteId route) const;
    QWidget* topWidget() const;
    QString topClassName() const;
    // Class names of the routes, bottom first (for tests and the debug log).
    QStringList routeNames() const;
    QWidget* host() const { return hostWidget; }

Q_SIGNALS:
    void routeRemoved(RouteId route);
    void stackChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Route
    {
        RouteId id;
        bool isScreen;
        QString className;
        QPointer<QWidget> widget; // the screen, or the dialog layer that holds the content
        QPointer<QWidget> content;
    };

    void addScreen(const QString& screenClass, const Factory& factory);
    void removeRouteAt(qsizetype index);
    qsizetype indexOf(RouteId route) const;
    qsizetype indexHolding(const QWidget* widget) const;
    void restack();
    bool topScreenIs(const QString& screenClass) const;

    QWidget* hostWidget;
    QList<Route> routes;
    RouteId nextId = 1;
};
