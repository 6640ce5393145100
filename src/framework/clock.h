#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <qcoro/qcorotask.h>

class ClockTimer;

// "Now", waits and periodic timers. In virtual mode (tests) time stands still until advance() moves it, and
// the timers due on the way fire in order, so a minute of waiting runs in milliseconds.
class Clock : public QObject
{
    Q_OBJECT
public:
    static Clock& instance();

    QDateTime now() const;
    qint64 currentMSecsSinceEpoch() const;

    void setVirtual(bool enabled, const QDateTime& start = QDateTime::currentDateTime());
    bool isVirtual() const { return virtualMode; }
    void setVirtualNow(const QDateTime& moment);
    // Moves virtual time forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by);

    // Completes after the given time on this clock.
    static QCoro::Task<> wait(std::chrono::milliseconds duration);

private:
    friend class ClockTimer;
    Clock() = default;
    void enrol(ClockTimer* timer);

    bool virtualMode = false;
    qint64 virtualMs = 0;
    QList<QPointer<ClockTimer>> virtualTimers;
};

// A timer that follows the Clock: a QTimer in real mode, a virtual deadline in virtual mode.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit ClockTimer(QObject* parent = nullptr);

    void start(std::chrono::milliseconds interval, bool singleShot = false);
    void stop();
    bool isActive() const;

Q_SIGNALS:
    void timeout();

private:
    friend class Clock;
    QTimer realTimer;
    bool virtualActive = false;
    bool virtualSingleShot = false;
    qint64 dueMs = 0;
    qint64 intervalMs = 0;
    quint64 order = 0;
};
