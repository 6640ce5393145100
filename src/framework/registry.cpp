#include "framework/registry.h"

Controller::Controller(QObject* parent)
    : QObject(parent), ownRoute(Registry::instance().currentOpeningRoute())
{
}

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

void Registry::removeRoute(RouteId route)
{
    // Newest first, so a controller goes before the ones it was built on. Deferred deletion: a controller may
    // be in the middle of emitting a signal when its route goes.
    std::vector<QPointer<Controller>> doomed;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->route == route)
            doomed.push_back(it->controller);
    std::erase_if(entries, [route](const Entry& entry) { return entry.route == route || !entry.controller; });
    for (const auto& controller : doomed)
        if (controller)
            controller->deleteLater();
}

void Registry::removeAll()
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->controller)
            it->controller->deleteLater();
    entries.clear();
}
