// The practice timer on the virtual clock; its relay messages reach the simulator's relay over real WSS and
// are compared as the exact text the teacher sent.
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"

#include "api/ws_api.h"
#include "app/home/countdown_logic.h"
#include "app/home/home_logic.h"
#include "common/config_util.h"
#include "framework/clock.h"
#include "framework/registry.h"

using namespace std::chrono_literals;

namespace {
// The text is compared character for character with what the relay received, so key order and the
// absence of spaces are part of the expectation. Only the action varies; user type and status are
// the same in every timer message.
QString timerFrame(const char* action)
{
    return QStringLiteral(R"({"type":"timer","user_type":"teacher","status":3,"message":"%1"})")
        .arg(QLatin1String(action));
}

// Keeps the order of the actions, because the tests compare the whole list of frames sent since
// init() cleared it, not just its last entry.
QStringList timerFrames(std::initializer_list<const char*> actions)
{
    QStringList frames;
    for (const char* action : actions)
        frames << timerFrame(action);
    return frames;
}

using VirtualTime::advance;

// Every event of the three sequences, in delivery order, as "tick 899", "running true", "segments 1:15,0:05".
class EventLog : public QObject
{
public:
    // All three subscriptions use this object as listener and append to one list, so the relative
    // order of events from different sequences can be checked. Only the segments sequence gets a
    // closing callback, so the end of the other two leaves no entry.
    explicit EventLog(Countdown& countdown)
    {
        countdown.tickStream().listen(this,
                                      [this](int value) { events << QStringLiteral("tick %1").arg(value); });
        countdown.runningStream().listen(this, [this](bool value) {
            events << (value ? QStringLiteral("running true") : QStringLiteral("running false"));
        });
        countdown.segmentsStream().listen(
            this,
            [this](const QStringList& texts) { events << QStringLiteral("segments ") + texts.join(u','); },
            [this] { events << QStringLiteral("segments closed"); });
    }
    // Runs the event loop first, since the countdown delivers its events after the operation has
    // returned, then hands over the list and leaves it empty. Each call therefore shows only what
    // happened since the one before.
    QStringList take()
    {
        QCoreApplication::processEvents();
        return std::exchange(events, {});
    }
    // Public so that a test can look at the list without running the event loop, as the check that
    // nothing is delivered during startOrResume() does.
    QStringList events;
};
} // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so every
// case starts with a new server, a connected relay and a Ready countdown. The tests drive time
// with advance() and then check four outputs: the countdown's own state, its events, the frames
// the relay received and the operation log. Frames cross a real socket, so their arrival is polled
// for with QTRY_COMPARE instead of following from the virtual clock.
class CountdownTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the relay is set up and the home logic registered before signing in, the
    // connection is complete before the countdown exists, and the countdown is built last from the
    // home logic and its relay.
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->useRelay();
        home = Registry::instance().putIfAbsent<HomeLogic>(WebSocketService::instance());
        fixture->signIn();

        // The relay reports the teacher's status once the handshake is complete: from then on frames go out.
        WebSocketService& relay = WebSocketService::instance();
        // The connect task is done at once, before the handshake has to be complete, so its end
        // alone does not mean that a frame can be sent. The status report awaited below does.
        QVERIFY(startTask(relay.connect(fixture->server().loginCode(),
                                        QString::number(fixture->server().classId())))
                    ->done);
        // The callback writes to a local flag by reference, so the subscription is tied to a
        // listener that lives no longer than this method.
        QObject listener;
        bool reported = false;
        relay.listen(&listener, [&reported](const QString&) { reported = true; });
        QTRY_VERIFY(reported);
        // Drops whatever was sent while connecting; otherwise it would stand at the front of every
        // frame list the tests compare in full.
        fixture->server().clearTeacherFrames();
        countdown = std::make_unique<Countdown>(home->relay(), *home);
    }
    // Takes things down in the reverse of init(): the countdown goes while the relay and home
    // logic it was built from are still there, and the relay disconnects before the fixture with
    // its server is destroyed.
    void cleanup()
    {
        countdown.reset();
        WebSocketService::instance().disconnect();
        WebSocketService::instance().dispose();
        fixture.reset();
        ConfigUtil::resetToStartValues();
    }

    // Ready means 900 seconds, that is 15:00, on the clock. The last mark starts at the same 900,
    // so the first segment is measured from the start of the run.
    void constructedReady()
    {
        QCOMPARE(countdown->remainingSeconds(), 900);
        QCOMPARE(countdown->lastMarkSeconds(), 900);
        QVERIFY(countdown->segmentDurations().isEmpty());
        QVERIFY(!countdown->isRunning());
        QVERIFY(!countdown->isStopped());
        QVERIFY(!countdown->isFinished());
        // No ticker until a start.
        EventLog events(*countdown);
        advance(5s);
        QCOMPARE(events.take(), QStringList());
        QCOMPARE(countdown->remainingSeconds(), 900);
    }

    void pauseKeepsTheCountAndResumeTicksOneSecondLater()
    {
        EventLog events(*countdown);
        countdown->startOrResume();
        QVERIFY(countdown->isRunning());
        // Delivered after the operation has returned.
        QCOMPARE(events.events, QStringList());
        QCOMPARE(events.take(), QStringList{"running true"});

        // 75.4 seconds hold 75 whole ticks, so 900 - 75 = 825 remain. The odd 400 ms are there on
        // purpose, for the resume check below.
        advance(75400ms);
        QCOMPARE(countdown->remainingSeconds(), 825);
        QCOMPARE(events.take().last(), QStringLiteral("tick 825"));
        // The same call pauses when the countdown is running. The 400 ms already spent on the
        // current second are dropped.
        countdown->startOrResume();
        QVERIFY(!countdown->isRunning());
        QCOMPARE(countdown->remainingSeconds(), 825);
        QCOMPARE(events.take(), QStringList{"running false"});

        advance(30s);
        QCOMPARE(countdown->remainingSeconds(), 825);
        QCOMPARE(events.take(), QStringList());

        countdown->startOrResume();
        // Resuming begins a whole new second. Had the 400 ms been kept, the tick to 824 would come
        // after 600 ms and this check at 999 ms would fail.
        advance(999ms);
        QCOMPARE(countdown->remainingSeconds(), 825);
        advance(1ms);
        QCOMPARE(countdown->remainingSeconds(), 824);
        QCOMPARE(events.take(), (QStringList{"running true", "tick 824"}));

        QTRY_COMPARE(fixture->server().teacherFrames(), timerFrames({"start", "pause", "start"}));
        QCOMPARE(logMessages(), (QStringList{"开始计时", "暂停计时", "开始计时"}));
    }

    // A segment is the last mark minus the remaining seconds. The first mark at 825 gives 900 -
    // 825 = 75, the next at 820 gives 825 - 820 = 5, and a third without time passing gives 0. The
    // 20 paused seconds leave the remaining time alone and so appear in no segment.
    void marksRecordRunningTime()
    {
        EventLog events(*countdown);
        countdown->startOrResume();
        advance(75s);
        // Discards the start event and the 75 ticks, so that the next list holds only what the
        // mark produced.
        events.take();
        countdown->markSegment();
        QCOMPARE(events.take(), QStringList{"segments 1:15"});

        // Paused time does not count.
        countdown->startOrResume();
        advance(20s);
        countdown->startOrResume();
        advance(5s);
        countdown->markSegment();
        QCOMPARE(events.take().last(), QStringLiteral("segments 1:15,0:05"));

        // A second mark in the same second adds an empty segment.
        countdown->markSegment();
        QCOMPARE(events.take(), QStringList{"segments 1:15,0:05,0:00"});
        QCOMPARE(countdown->segmentDurations(), (QList<int>{75, 5, 0}));
        QCOMPARE(countdown->lastMarkSeconds(), 820);

        QTRY_COMPARE(fixture->server().teacherFrames(),
                     timerFrames({"start", "segment", "pause", "start", "segment", "segment"}));
        QCOMPARE(logMessages().count(QStringLiteral("标记分段计时")), 3);
    }

    // In each state without a running ticker a mark must leave the segments and the last mark
    // alone and emit no event, yet still add a log entry and send its frame.
    void markWhileNotRunningOnlyLogsAndSends_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("ready") << QStringLiteral("ready");
        QTest::newRow("paused") << QStringLiteral("paused");
        QTest::newRow("stopped") << QStringLiteral("stopped");
        QTest::newRow("run out") << QStringLiteral("run out");
    }
    void markWhileNotRunningOnlyLogsAndSends()
    {
        QFETCH(QString, state);
        const int unitId = fixture->server().students().first().units.first().id;
        // All rows but "ready" first record a ten second segment, so there is a value, 10 with the
        // last mark at 890, that a wrongly accepted mark would change.
        if (state != QLatin1String("ready")) {
            countdown->startOrResume();
            advance(10s);
            countdown->markSegment();
        }
        if (state == QLatin1String("paused")) {
            countdown->startOrResume();
        } else if (state == QLatin1String("stopped")) {
            const auto stopped = startTask(countdown->stop(unitId));
            QVERIFY(stopped->wait());
            QVERIFY(!stopped->failure);
        } else if (state == QLatin1String("run out")) {
            // After the first 10 seconds 890 remain. 890 ticks bring the count to 0, and it takes
            // one more second for the countdown to stop running.
            advance(891s);
        }
        QVERIFY(!countdown->isRunning());
        const QList<int> before = countdown->segmentDurations();
        const int lastMark = countdown->lastMarkSeconds();
        QStringList frames;
        if (state != QLatin1String("ready"))
            frames << timerFrames({"start", "segment"});
        // A countdown that ran out sends no frame of its own, so that row adds nothing here.
        if (state == QLatin1String("paused"))
            frames << timerFrame("pause");
        else if (state == QLatin1String("stopped"))
            frames << timerFrame("stop");
        EventLog events(*countdown);
        const qsizetype logged = home->logs().size();

        countdown->markSegment();
        QCOMPARE(countdown->segmentDurations(), before);
        QCOMPARE(countdown->lastMarkSeconds(), lastMark);
        QCOMPARE(events.take(), QStringList());
        QCOMPARE(home->logs().size(), logged + 1);
        // The home logic keeps its newest entry first.
        QCOMPARE(home->logs().first().message, QStringLiteral("标记分段计时"));
        frames << timerFrame("segment");
        QTRY_COMPARE(fixture->server().teacherFrames(), frames);
    }

    // A unit id of 0 or below makes stop() finish at once, without failure and without effect: no
    // state change, event, frame, log entry or request. The countdown keeps ticking, 900 - 4 =
    // 896.
    void stopWithoutUnitDoesNothing_data()
    {
        QTest::addColumn<int>("unitId");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
    }
    void stopWithoutUnitDoesNothing()
    {
        QFETCH(int, unitId);
        countdown->startOrResume();
        advance(3s);
        EventLog events(*countdown);
        const auto stopped = startTask(countdown->stop(unitId));
        QVERIFY(stopped->done);
        QVERIFY(!stopped->failure);
        QVERIFY(countdown->isRunning());
        QVERIFY(!countdown->isStopped());
        QVERIFY(!countdown->isFinished());
        advance(1s);
        QCOMPARE(countdown->remainingSeconds(), 896);
        QCOMPARE(events.take(), QStringList{"tick 896"});
        // This checks that a frame is absent. Polling until the list matches could succeed before
        // an unwanted stop frame had arrived.
        QCOMPARE(fixture->teacherFramesSoFar(), timerFrames({"start"}));
        QCOMPARE(logMessages(), QStringList{"开始计时"});
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).isEmpty());
    }

    void stopReportsTheUnitAndBlocksStartUntilReset_data()
    {
        QTest::addColumn<bool>("reportSucceeds");
        QTest::newRow("report succeeds") << true;
        QTest::newRow("report fails") << false;
    }
    void stopReportsTheUnitAndBlocksStartUntilReset()
    {
        QFETCH(bool, reportSucceeds);
        // A copy, so the practiced count from before the stop is still at hand when the server's
        // count has gone up.
        const PracticeStudent student = fixture->server().students().first();
        // 12 is no unit of the simulated class: the server refuses the report.
        const int unitId = reportSucceeds ? student.units.first().id : 12;
        countdown->startOrResume();
        advance(60s);
        countdown->markSegment();
        advance(2s);
        EventLog events(*countdown);

        const auto stopped = startTask(countdown->stop(unitId));
        // Checked before waiting for the task: the countdown stops as soon as stop() is called and
        // does not depend on the server's answer. A refused report reaches the caller as a failure
        // but does not undo the stop.
        QVERIFY(countdown->isStopped());
        QVERIFY(countdown->isFinished());
        QVERIFY(!countdown->isRunning());
        QCOMPARE(events.take(), QStringList{"running false"});
        QVERIFY(stopped->wait());
        QCOMPARE(stopped->failure.has_value(), !reportSucceeds);
        if (!reportSucceeds)
            QCOMPARE(*stopped->failure, QStringLiteral("单元不存在"));
        const QList<RecordedRequest> reports =
            fixture->server().requests(QStringLiteral("/teacher/unit/complete"));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().body, QStringLiteral(R"({"unit_id":%1})").arg(unitId).toUtf8());
        if (reportSucceeds)
            QCOMPARE(fixture->server().students().first().practicedCount, student.practicedCount + 1);
        QCOMPARE(home->logs().first().message, QStringLiteral("停止计时 - 单元ID: %1").arg(unitId));

        // Stopped either way: the time and segments stay, start and pause are refused, marks still go out.
        advance(5s);
        QCOMPARE(countdown->remainingSeconds(), 838);
        // Called twice to cover both halves of the toggle: neither a start nor a following pause
        // may get through, and neither adds a frame or a log line.
        countdown->startOrResume();
        countdown->startOrResume();
        QVERIFY(!countdown->isRunning());
        countdown->markSegment();
        QCOMPARE(countdown->segmentDurations(), QList<int>{60});
        QCOMPARE(events.take(), QStringList());
        QTRY_COMPARE(fixture->server().teacherFrames(), timerFrames({"start", "segment", "stop", "segment"}));
        QCOMPARE(logMessages(),
                 (QStringList{"开始计时", "标记分段计时", QStringLiteral("停止计时 - 单元ID: %1").arg(unitId),
                              "标记分段计时"}));

        // A reset brings back Ready, without a log line; the next start works.
        countdown->reset();
        QVERIFY(!countdown->isStopped());
        QVERIFY(!countdown->isFinished());
        QCOMPARE(countdown->remainingSeconds(), 900);
        QCOMPARE(countdown->lastMarkSeconds(), 900);
        QVERIFY(countdown->segmentDurations().isEmpty());
        // Reset announces all three values even where nothing changed, as with "running false"
        // here. The empty segment list joins to nothing, which leaves the trailing space after
        // "segments".
        QCOMPARE(events.take(), (QStringList{"running false", "tick 900", "segments "}));
        countdown->startOrResume();
        QVERIFY(countdown->isRunning());
        advance(1s);
        QCOMPARE(countdown->remainingSeconds(), 899);
        QTRY_COMPARE(fixture->server().teacherFrames(),
                     timerFrames({"start", "segment", "stop", "segment", "reset", "start"}));
        // Four entries from before the reset and one for the new start; the reset sent a frame but
        // logged nothing.
        QCOMPARE(logMessages().count(), 5);
    }

    // Stop is not guarded against repetition, so a failed report can be sent again by calling it
    // once more. The fault applies to one request only: the first call fails, the second succeeds,
    // and each makes its own request, frame and log entry. It also works on a countdown that was
    // never started.
    void secondStopRepeatsEveryStep()
    {
        const int unitId = fixture->server().students().first().units.first().id;
        fixture->server().injectFault(PracticeFault::envelopeCode(7, QStringLiteral("服务器繁忙")), 1,
                                      QStringLiteral("/teacher/unit/complete"));
        const auto first = startTask(countdown->stop(unitId));
        QVERIFY(first->wait());
        QCOMPARE(first->failure, std::optional<QString>(QStringLiteral("服务器繁忙")));
        const auto second = startTask(countdown->stop(unitId));
        QVERIFY(second->wait());
        QVERIFY(!second->failure);
        QCOMPARE(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).size(), 2);
        QTRY_COMPARE(fixture->server().teacherFrames(), timerFrames({"stop", "stop"}));
        QCOMPARE(logMessages().count(QStringLiteral("停止计时 - 单元ID: %1").arg(unitId)), 2);
    }

    // Zero stays on show for a full second with the countdown still running. The tick after it,
    // 901 seconds from the start, ends the run without a further tick event.
    void runsOutOneSecondAfterZero()
    {
        EventLog events(*countdown);
        countdown->startOrResume();
        advance(899s);
        QCOMPARE(countdown->remainingSeconds(), 1);
        QStringList seen = events.take();
        QCOMPARE(seen.size(), 900); // "running true" and 899 ticks
        QCOMPARE(seen.last(), QStringLiteral("tick 1"));

        advance(1s);
        QCOMPARE(countdown->remainingSeconds(), 0);
        QCOMPARE(events.take(), QStringList{"tick 0"});
        QVERIFY(countdown->isRunning());

        advance(999ms);
        QCOMPARE(events.take(), QStringList());
        advance(1ms);
        QVERIFY(!countdown->isRunning());
        // Running out is not finishing: only stop() sets the finished and stopped flags, which is
        // why a new start is still accepted below. Running out also sends no frame and logs
        // nothing.
        QVERIFY(!countdown->isFinished());
        QVERIFY(!countdown->isStopped());
        QCOMPARE(countdown->remainingSeconds(), 0);
        QCOMPARE(events.take(), QStringList{"running false"});
        advance(10s);
        QCOMPARE(events.take(), QStringList());
        QCOMPARE(fixture->teacherFramesSoFar(), timerFrames({"start"}));
        QCOMPARE(logMessages(), QStringList{"开始计时"});

        // Starting from zero logs and sends, then drops out again at the first tick.
        countdown->startOrResume();
        QVERIFY(countdown->isRunning());
        // The start does not refill the count, so the first tick finds 0 and ends the run again
        // without a tick event.
        advance(1s);
        QVERIFY(!countdown->isRunning());
        QCOMPARE(countdown->remainingSeconds(), 0);
        QCOMPARE(events.take(), (QStringList{"running true", "running false"}));
        QCOMPARE(fixture->teacherFramesSoFar(), timerFrames({"start", "start"}));
    }

    // Disposing freezes the count at 900 - 2 = 898 and closes the sequences without announcing
    // "running false". Afterwards even a reset, which otherwise emits three events, delivers none.
    void disposeEndsTickingAndClosesTheSequences()
    {
        EventLog events(*countdown);
        countdown->startOrResume();
        advance(2s);
        events.take();
        countdown->dispose();
        advance(5s);
        QCOMPARE(countdown->remainingSeconds(), 898);
        QCOMPARE(events.take(), QStringList{"segments closed"});
        countdown->reset();
        QCOMPARE(events.take(), QStringList());
    }

    // Minutes are written without padding and seconds with two digits: 75 is 1 * 60 + 15 and gives
    // 1:15, while 5 gives 0:05. The last row is the full running time.
    void formatSegment_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << QStringLiteral("0:00");
        QTest::newRow("5") << 5 << QStringLiteral("0:05");
        QTest::newRow("59") << 59 << QStringLiteral("0:59");
        QTest::newRow("75") << 75 << QStringLiteral("1:15");
        QTest::newRow("600") << 600 << QStringLiteral("10:00");
        QTest::newRow("900") << 900 << QStringLiteral("15:00");
    }
    void formatSegment()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(Countdown::formatSegment(seconds), text);
    }

private:
    // The operation log, oldest first.
    QStringList logMessages() const
    {
        QStringList messages;
        // The log is kept newest first, so prepending each entry turns it round.
        for (const OperationLog& entry : home->logs())
            messages.prepend(entry.message);
        return messages;
    }

    // Declared before the countdown so that it is destroyed after it, members being destroyed in
    // reverse order, should cleanup() not have released them already.
    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<Countdown> countdown;
    // Borrowed from the registry and not deleted here; init() assigns it again before each test.
    HomeLogic* home = nullptr;
};

QUORVANE_TEST_MAIN(CountdownTest)
#include "tst_countdown.moc"
