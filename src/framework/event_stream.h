#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace EventStreams {
// Which stream added last, and a count that moves on whenever another stream adds: a listener's pending
// events are delivered together only while no other stream has added in between.
inline const void* lastAdder = nullptr;
inline quint64 epoch = 0;
} // namespace EventStreams

// An event sequence with any number of listeners. An event reaches the listeners subscribed when it is added,
// each delivery posted to the listener's context object, so it happens after the adding operation has
// returned. Events added one after another to the same stream reach a listener from one posted delivery (a
// burst of relay frames costs one event, not one per frame); events of several streams keep their order
// across the streams. A listener ends with its context object; close() ends them all, each with its `onDone`.
template <class T> class EventStream
{
public:
    using Handler = std::function<void(const T&)>;

    EventStream() = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    void listen(QObject* context, Handler onEvent, std::function<void()> onDone = {})
    {
        if (closed) {
            if (onDone)
                QMetaObject::invokeMethod(context, std::move(onDone), Qt::QueuedConnection);
            return;
        }
        listeners.push_back(std::make_shared<Listener>(
            Listener{QPointer<QObject>(context), std::move(onEvent), std::move(onDone), {}, 0}));
    }

    void add(const T& value)
    {
        prune();
        if (listeners.empty())
            return;
        const quint64 now = addingNow();
        for (const std::shared_ptr<Listener>& listener : listeners) {
            if (!listener->batch || listener->batchEpoch != now) {
                listener->batch = std::make_shared<std::vector<T>>();
                listener->batchEpoch = now;
                QMetaObject::invokeMethod(
                    listener->context.data(),
                    [listener, batch = listener->batch] { deliver(*listener, batch); }, Qt::QueuedConnection);
            }
            listener->batch->push_back(value);
        }
    }

    bool isClosed() const { return closed; }

    void close()
    {
        if (closed)
            return;
        closed = true;
        prune();
        addingNow();
        for (const std::shared_ptr<Listener>& listener : listeners)
            if (listener->onDone)
                QMetaObject::invokeMethod(listener->context.data(), listener->onDone, Qt::QueuedConnection);
        listeners.clear();
    }

private:
    struct Listener
    {
        QPointer<QObject> context;
        Handler onEvent;
        std::function<void()> onDone;
        // The events waiting for the delivery posted last, while more may join them.
        std::shared_ptr<std::vector<T>> batch;
        quint64 batchEpoch;
    };

    quint64 addingNow()
    {
        if (EventStreams::lastAdder != this) {
            EventStreams::lastAdder = this;
            ++EventStreams::epoch;
        }
        return EventStreams::epoch;
    }

    // One event at a time: a handler may end its own listener (delete the context).
    static void deliver(Listener& listener, const std::shared_ptr<std::vector<T>>& batch)
    {
        if (listener.batch == batch)
            listener.batch.reset(); // what is added from here on comes in a delivery of its own
        const QPointer<QObject> context = listener.context;
        for (const T& value : *batch) {
            listener.onEvent(value);
            if (!context)
                return;
        }
    }

    void prune()
    {
        std::erase_if(listeners,
                      [](const std::shared_ptr<Listener>& listener) { return listener->context.isNull(); });
    }

    std::vector<std::shared_ptr<Listener>> listeners;
    bool closed = false;
};
