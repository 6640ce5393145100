/*
 * Keeps the routes in a list whose last entry is the topmost, and serves as the shell's backend
 * from construction to destruction. Opening appends a route under a fresh id; every way of closing
 * ends in removeRoute(), which takes the entry out, tells the registry to drop the route's
 * controllers and emits routeRemoved, the signal waitClosed() sleeps on. Replacing opens the new
 * screen first and removes the old routes after it.
 */
#include "support/recording_shell.h"

#include "framework/registry.h"

#include <QPointer>
#include <cxxabi.h>
#include <qcoro/qcorosignal.h>

namespace {
QString readableName(std::type_index kind)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(kind.name(), nullptr, nullptr, &status);
    // The demangled name is null when status is not 0; the raw type name then stands in, and
    // std::free accepts the null pointer.
    const QString name = QString::fromLatin1(status == 0 ? demangled : kind.name());
    std::free(demangled);
    return name;
}
} // namespace

RecordingShell::RecordingShell()
{
    Shell::setBackend(this);
}

RecordingShell::~RecordingShell()
{
    // Detached before the routes go, so that code run by their removal no longer reaches this
    // half-destroyed object through Shell.
    Shell::setBackend(nullptr);
    while (!routes.isEmpty())
        removeRoute(routes.last().id);
}

RouteId RecordingShell::openScreen(const QString& screenClass, const ScreenBuilder& build)
{
    // The id is needed before the builder runs, because the scope ties new controllers to it. The
    // route itself joins the list only afterwards, so a dialog opened by the builder would lie
    // below this screen.
    const RouteId id = nextId++;
    std::shared_ptr<void> contents;
    const ScreenBuilder chosen = build ? build : builders.value(screenClass);
    if (chosen) {
        OpeningRouteScope opening(id);
        contents = chosen();
    }
    routes.append({id, true, screenClass, std::type_index(typeid(void)), {}, std::move(contents)});
    return id;
}

void RecordingShell::setScreenBuilder(const QString& screenClass, ScreenBuilder build)
{
    builders.insert(screenClass, std::move(build));
}

QStringList RecordingShell::routeNames() const
{
    QStringList names;
    for (const Route& route : routes)
        names.append(route.name);
    return names;
}

void RecordingShell::clearToasts()
{
    shownHints.clear();
    shownTextToasts.clear();
    lastToastText.clear();
}

void RecordingShell::showHint(const QString& text)
{
    shownHints.append(text);
    lastToastText = text;
}

void RecordingShell::showTextToast(const QString& text)
{
    shownTextToasts.append(text);
    lastToastText = text;
}

bool RecordingShell::topScreenIs(const QString& screenClass) const
{
    return !routes.isEmpty() && routes.last().isScreen && routes.last().name == screenClass;
}

void RecordingShell::pushScreen(const QString& screenClass)
{
    if (!topScreenIs(screenClass))
        openScreen(screenClass);
}

void RecordingShell::replaceScreen(const QString& screenClass)
{
    if (topScreenIs(screenClass))
        return;
    // Ids start at 1, which leaves 0 free to mean that the stack was empty and nothing has to go.
    const RouteId replaced = routes.isEmpty() ? 0 : routes.last().id;
    openScreen(screenClass);
    if (replaced)
        removeRoute(replaced);
}

void RecordingShell::replaceAllScreens(const QString& screenClass)
{
    // The ids are collected before the new screen opens, so it is not among those removed. With
    // routes 1, 2 and 3 open, screen 4 is added and then 3, 2 and 1 go, topmost first.
    QList<RouteId> old;
    for (const Route& route : std::as_const(routes))
        old.append(route.id);
    openScreen(screenClass);
    for (auto it = old.crbegin(); it != old.crend(); ++it)
        removeRoute(*it);
}

RouteId RecordingShell::openDialog(std::type_index kind, const std::any& request)
{
    const RouteId id = nextId++;
    routes.append({id, false, readableName(kind), kind, request, {}});
    return id;
}

void RecordingShell::closeRoute(RouteId route)
{
    removeRoute(route);
}

bool RecordingShell::closeTopDialog()
{
    if (routes.isEmpty() || routes.last().isScreen)
        return false;
    removeRoute(routes.last().id);
    return true;
}

bool RecordingShell::isShown(RouteId route) const
{
    for (const Route& each : routes)
        if (each.id == route)
            return true;
    return false;
}

QCoro::Task<> RecordingShell::waitClosed(RouteId route)
{
    // Guards against the shell being destroyed during the wait: it is checked before isShown() is
    // called again. A route already gone ends the wait at once, and the removal of another route
    // only starts a new round.
    QPointer<RecordingShell> self(this);
    while (self && self->isShown(route)) {
        const RouteId removed = co_await qCoro(this, &RecordingShell::routeRemoved);
        if (removed == route)
            break;
    }
}

void RecordingShell::removeRoute(RouteId route)
{
    for (qsizetype index = 0; index < routes.size(); ++index) {
        if (routes[index].id != route)
            continue;
        // Taken out of the list before the registry and the signal are reached, so code they run
        // sees the stack without this route. An id that is not in the list changes nothing and
        // emits nothing.
        const Route removed = routes.takeAt(index);
        Registry::instance().removeRoute(removed.id);
        // Deferred, as a screen's widgets are: the code that closed the route may still be running in them.
        if (removed.contents)
            QMetaObject::invokeMethod(
                this, [contents = removed.contents] {}, Qt::QueuedConnection);
        Q_EMIT routeRemoved(removed.id);
        return;
    }
}
