/*
 * Counts down in whole seconds on a one-second ClockTimer and keeps the local state, the event
 * streams and the examinee's copy in step. Start, pause, stop and reset each replace or drop the
 * ticker, set and publish the flags, then send their relay action; single ticks are not relayed.
 * After a stop, startOrResume does nothing until reset. dispose belongs last, as it closes the
 * streams.
 */
#include "app/home/countdown_logic.h"

#include "api/exam_api.h"
#include "app/home/home_logic.h"
#include "framework/clock.h"
#include "framework/log.h"
#include "services/relay_session.h"

using namespace std::chrono_literals;

Countdown::Countdown(RelaySession& session, HomeLogic& home, QObject* parent)
    : QObject(parent), relay(&session), homeLogic(&home)
{
}

Countdown::~Countdown() = default;

void Countdown::startOrResume()
{
    if (stopped)
        return;
    if (running)
        pause();
    else
        startTimer();
}

void Countdown::startTimer()
{
    addLog(QStringLiteral("开始计时"));
    running = true;
    finished = false;
    runningEvents.add(true);
    // A new ticker on every start: the part of a second before a pause is not counted.
    cancelTicker();
    ticker = new ClockTimer(this);
    connect(ticker, &ClockTimer::timeout, this, &Countdown::onTick);
    ticker->start(1s);
    send(RelayMessages::TimerAction::Start);
}

void Countdown::onTick()
{
    // Zero is published by the tick that reaches it, and the run ends one tick later: from 900,
    // the 900th tick emits 0 and the 901st reports not running without emitting a count.
    if (remaining < 1) {
        cancelTicker();
        running = false;
        runningEvents.add(false);
        return;
    }
    --remaining;
    tickEvents.add(remaining);
}

void Countdown::pause()
{
    addLog(QStringLiteral("暂停计时"));
    running = false;
    finished = false;
    runningEvents.add(false);
    cancelTicker();
    send(RelayMessages::TimerAction::Pause);
}

void Countdown::reset()
{
    stopped = false;
    cancelTicker();
    running = false;
    finished = false;
    remaining = totalSeconds;
    // Equal to remaining, so the first segment is measured from the full time.
    lastMark = totalSeconds;
    segments.clear();
    runningEvents.add(false);
    tickEvents.add(totalSeconds);
    segmentsEvents.add({});
    send(RelayMessages::TimerAction::Reset);
}

QCoro::Task<> Countdown::stop(int unitId)
{
    if (unitId <= 0)
        co_return;
    addLog(QStringLiteral("停止计时 - 单元ID: ") + QString::number(unitId));
    // The timer is halted and the examinee told before the report is awaited, so a failed report
    // still leaves the countdown stopped.
    cancelTicker();
    running = false;
    stopped = true;
    finished = true;
    runningEvents.add(false);
    send(RelayMessages::TimerAction::Stop);
    Json params = Json::object();
    params["unit_id"] = unitId;
    auto report = ExamApi::completeUnit(std::move(params));
    co_await std::move(report);
}

void Countdown::markSegment()
{
    addLog(QStringLiteral("标记分段计时"));
    if (running) {
        // Both values count down, so the older mark is the larger: marks at 840 and 765 give 900 -
        // 840 = 60 and 840 - 765 = 75.
        segments.append(lastMark - remaining);
        lastMark = remaining;
        segmentsEvents.add(segmentTexts());
    }
    send(RelayMessages::TimerAction::Segment);
}

void Countdown::dispose()
{
    cancelTicker();
    tickEvents.close();
    runningEvents.close();
    segmentsEvents.close();
}

QString Countdown::formatSegment(int seconds)
{
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void Countdown::cancelTicker()
{
    if (!ticker)
        return;
    // onTick gets here from inside the ticker's own timeout signal, so the object is deleted
    // later, not at once. The null pointer makes a repeated cancel do nothing.
    ticker->stop();
    ticker->deleteLater();
    ticker = nullptr;
}

void Countdown::addLog(const QString& text)
{
    // The home screen's controller may go with its route before the screen that owns the timer.
    if (homeLogic)
        homeLogic->addLog(text);
    else
        qCWarning(lcHome).noquote() << "no operation log for:" << text;
}

void Countdown::send(RelayMessages::TimerAction action)
{
    if (relay)
        relay->sendTimer(action);
}

QStringList Countdown::segmentTexts() const
{
    QStringList texts;
    texts.reserve(segments.size());
    for (const int seconds : segments)
        texts.append(formatSegment(seconds));
    return texts;
}
