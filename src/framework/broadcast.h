#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>

// A broadcast event sequence: any number of listeners; an event reaches the listeners subscribed when it is
// emitted, each delivery posted to the listener's context object, so it happens after the emitting operation
// has returned and before the next timer or input event. Posted events keep their order, also across
// several sequences. A listener ends with its context object; close() ends them all.
template <class T> class Broadcast
{
public:
    using Handler = std::function<void(const T&)>;

    void listen(QObject* context, Handler onEvent, std::function<void()> onDone = {})
    {
        if (closed) {
            if (onDone)
                QMetaObject::invokeMethod(context, std::move(onDone), Qt::QueuedConnection);
            return;
        }
        listeners.append({QPointer<QObject>(context), std::move(onEvent), std::move(onDone)});
    }

    void add(const T& value)
    {
        prune();
        for (const Listener& listener : std::as_const(listeners))
            QMetaObject::invokeMethod(
                listener.context.data(), [handler = listener.onEvent, value] { handler(value); },
                Qt::QueuedConnection);
    }

    void close()
    {
        if (closed)
            return;
        closed = true;
        prune();
        for (const Listener& listener : std::as_const(listeners))
            if (listener.onDone)
                QMetaObject::invokeMethod(listener.context.data(), listener.onDone, Qt::QueuedConnection);
        listeners.clear();
    }

private:
    struct Listener
    {
        QPointer<QObject> context;
        Handler onEvent;
        std::function<void()> onDone;
    };

    void prune()
    {
        listeners.removeIf([](const Listener& listener) { return listener.context.isNull(); });
    }

    QList<Listener> listeners;
    bool closed = false;
};
