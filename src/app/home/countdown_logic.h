#pragma once

#include "framework/event_stream.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

class ClockTimer;
namespace RelayMessages {
enum class TimerAction;
}
class HomeLogic;
class RelaySession;

// The practice timer of the home screen: a 15-minute countdown in whole seconds that can be paused, records
// segment marks and is stopped for a question unit, which reports the unit complete. Each action but the
// reset goes to the operation log, and each is mirrored to the examinee as a "timer" relay message. One per
// home screen, owned by it; not a registry controller.
class Countdown : public QObject
{
    Q_OBJECT
public:
    static constexpr int totalSeconds = 900;

    // The timer's actions go to the examinee through `session` and to the operation log of `home`.
    Countdown(RelaySession& session, HomeLogic& home, QObject* parent = nullptr);
    ~Countdown() override;

    int remainingSeconds() const { return remaining; }
    int lastMarkSeconds() const { return lastMark; }
    QList<int> segmentDurations() const { return segments; }
    bool isRunning() const { return running; }
    bool isStopped() const { return stopped; }
    bool isFinished() const { return finished; }

    void startOrResume();
    void startTimer();
    void pause();
    void reset();
    // Stops for the unit and reports it complete; fails when the report fails. A unit id below 1 does
    // nothing.
    QCoro::Task<> stop(int unitId);
    void markSegment();
    // Cancels the ticker, then closes the three sequences.
    void dispose();

    // The new remainingSeconds, after every counting tick and on reset.
    EventStream<int>& tickStream() { return tickEvents; }
    // The new isRunning.
    EventStream<bool>& runningStream() { return runningEvents; }
    // The whole list of segment texts, oldest first.
    EventStream<QStringList>& segmentsStream() { return segmentsEvents; }

    // m:ss, minutes without padding: 75 gives "1:15", 600 gives "10:00".
    static QString formatSegment(int seconds);

private:
    void onTick();
    void cancelTicker();
    void addLog(const QString& text);
    void send(RelayMessages::TimerAction action);
    QStringList segmentTexts() const;

    int remaining = totalSeconds;
    int lastMark = totalSeconds;
    QList<int> segments;
    bool running = false;
    bool stopped = false;
    bool finished = false;
    ClockTimer* ticker = nullptr;
    // Gone with the home controller, which may go before the screen that owns the timer.
    QPointer<RelaySession> relay;
    QPointer<HomeLogic> homeLogic;
    EventStream<int> tickEvents;
    EventStream<bool> runningEvents;
    EventStream<QStringList> segmentsEvents;
};
