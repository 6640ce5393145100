#pragma once

#include "framework/shell.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

// A controller: logic behind a screen, without widgets. It belongs to the route being opened when it is made
// (the registry removes it with that route); onInit runs once, when it is first registered.
class Controller : public QObject
{
    Q_OBJECT
public:
    explicit Controller(QObject* parent = nullptr);
    virtual void onInit() {}

    RouteId route() const { return ownRoute; }
    // "Still shown": the controller's screen is still in the navigator's stack. Asked after every wait before
    // opening a screen or a dialog.
    bool isRouteShown() const { return Shell::isShown(ownRoute); }

private:
    RouteId ownRoute;
};

// One controller per type. The first registration wins; each controller is tied to the route being opened
// when it was registered and deleted when that route goes.
class Registry
{
public:
    static Registry& instance();

    template <class T> T* put(std::unique_ptr<T> controller)
    {
        if (T* existing = find<T>())
            return existing;
        T* raw = controller.get();
        entries.push_back({std::type_index(typeid(T)), openingRoute, QPointer<Controller>(raw)});
        controller.release();
        raw->onInit();
        return raw;
    }

    // Registers a new T unless one is registered already.
    template <class T, class... Args> T* putIfAbsent(Args&&... args)
    {
        if (T* existing = find<T>())
            return existing;
        return put(std::make_unique<T>(std::forward<Args>(args)...));
    }

    template <class T> T* find() const
    {
        for (const Entry& entry : entries)
            if (entry.type == std::type_index(typeid(T)) && entry.controller)
                return static_cast<T*>(entry.controller.data());
        return nullptr;
    }

    // The route under construction: controllers registered now belong to it.
    RouteId currentOpeningRoute() const { return openingRoute; }
    void setOpeningRoute(RouteId route) { openingRoute = route; }

    void removeRoute(RouteId route);
    void removeAll();

private:
    struct Entry
    {
        std::type_index type;
        RouteId route;
        QPointer<Controller> controller;
    };
    std::vector<Entry> entries;
    RouteId openingRoute = 0;
};

// Marks the route being opened for the lifetime of the scope.
class OpeningRouteScope
{
public:
    explicit OpeningRouteScope(RouteId route) : previous(Registry::instance().currentOpeningRoute())
    {
        Registry::instance().setOpeningRoute(route);
    }
    ~OpeningRouteScope() { Registry::instance().setOpeningRoute(previous); }
    OpeningRouteScope(const OpeningRouteScope&) = delete;
    OpeningRouteScope& operator=(const OpeningRouteScope&) = delete;

private:
    RouteId previous;
};
