/*
 * Serves time from the system or, in virtual mode, from a number moved by hand. A ClockTimer
 * started in virtual mode enrols with a deadline, which advance() later reaches and fires. The
 * mode is read when a timer starts, so setVirtual() belongs before the timers it is to govern.
 */
#include "framework/clock.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

Clock& Clock::instance()
{
    static Clock clock;
    return clock;
}

QDateTime Clock::now() const
{
    return virtualMode ? QDateTime::fromMSecsSinceEpoch(virtualMs) : QDateTime::currentDateTime();
}

qint64 Clock::currentMSecsSinceEpoch() const
{
    return virtualMode ? virtualMs : QDateTime::currentMSecsSinceEpoch();
}

void Clock::setVirtual(bool enabled, const QDateTime& start)
{
    virtualMode = enabled;
    virtualMs = start.toMSecsSinceEpoch();
    virtualTimers.clear();
}

// Fires nothing itself; deadlines jumped over wait for the next advance().
void Clock::setVirtualNow(const QDateTime& moment)
{
    virtualMs = moment.toMSecsSinceEpoch();
}

void Clock::enrol(ClockTimer* timer)
{
    if (!virtualTimers.contains(timer))
        virtualTimers.append(timer);
}

// Searches afresh after each firing, since a handler may start, stop or delete timers. From 0,
// advancing 1000 ms fires a 400 ms periodic timer at 400 and 800, leaving it due at 1200.
void Clock::advance(std::chrono::milliseconds by)
{
    const qint64 target = virtualMs + by.count();
    for (;;) {
        virtualTimers.removeAll(nullptr);
        ClockTimer* next = nullptr;
        for (const auto& timer : std::as_const(virtualTimers)) {
            if (!timer->virtualActive || timer->dueMs > target)
                continue;
            // Timers due at the same moment fire in the order they were started.
            if (!next || timer->dueMs < next->dueMs ||
                (timer->dueMs == next->dueMs && timer->order < next->order))
                next = timer;
        }
        if (!next)
            break;
        virtualMs = next->dueMs;
        // Settled before the signal, so a handler's own stop() or start() stands. The step of at
        // least 1 ms keeps a zero interval from looping forever at one instant.
        if (next->virtualSingleShot)
            next->virtualActive = false;
        else
            next->dueMs += std::max<qint64>(next->intervalMs, 1);
        Q_EMIT next->timeout();
        QCoreApplication::processEvents();
    }
    virtualMs = target;
    QCoreApplication::processEvents();
}

QCoro::Task<> Clock::wait(std::chrono::milliseconds duration)
{
    // Lives in the coroutine's frame, so it lasts until the timeout resumes it.
    ClockTimer timer;
    timer.start(duration, true);
    co_await qCoro(&timer, &ClockTimer::timeout);
}

ClockTimer::ClockTimer(QObject* parent) : QObject(parent)
{
    connect(&realTimer, &QTimer::timeout, this, &ClockTimer::timeout);
}

void ClockTimer::start(std::chrono::milliseconds interval, bool singleShot)
{
    static quint64 nextOrder = 0;
    Clock& clock = Clock::instance();
    if (clock.isVirtual()) {
        realTimer.stop();
        virtualActive = true;
        virtualSingleShot = singleShot;
        intervalMs = interval.count();
        dueMs = clock.currentMSecsSinceEpoch() + intervalMs;
        order = ++nextOrder;
        clock.enrol(this);
        return;
    }
    realTimer.setSingleShot(singleShot);
    realTimer.start(interval);
}

// The timer stays enrolled; advance() skips it while inactive.
void ClockTimer::stop()
{
    virtualActive = false;
    realTimer.stop();
}

bool ClockTimer::isActive() const
{
    return virtualActive || realTimer.isActive();
}
