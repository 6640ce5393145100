// The relay connection and the link controller, against the practice simulator's relay over real WSS.
#include "support/home_session.h"
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"

#include "api/ws_api.h"
#include "app/home/home_logic.h"
#include "base/settings.h"
#include "common/config_util.h"
#include "common/expired_login.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "services/relay_session.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

using namespace std::chrono_literals;

namespace {
using LinkStatus = HomeLogic::LinkStatus;
// Compared as whole text with what the relay records and with the debug log, so key order and
// spacing here have to match the sent frame exactly.
const QString heartbeat = QStringLiteral(R"({"type":"status","user_type":"teacher"})");

using VirtualTime::advance;

// A port with nothing listening on it.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The probe stops listening when it goes out of scope
    // on return, so the caller gets the number of a port that was just released.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addStatusRows()
{
    // Column names and types must agree with the QFETCH calls in statusTable, which looks them up
    // by name at run time.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<LinkStatus>("expected");
    QTest::addColumn<QString>("text"); // as the screen shows it
    const QString abnormal = QStringLiteral("状态异常，请联系技术人员");
    // The codes 0, 2, 4 and 6 have a status of their own. The rows from "5" on expect Abnormal,
    // whether the value is an unlisted number, has another JSON type or is absent.
    QTest::newRow("0") << QByteArray(R"({"type":"status","status":0})") << LinkStatus::NotConnected
                       << QStringLiteral("未连接");
    QTest::newRow("2") << QByteArray(R"({"type":"status","status":2})") << LinkStatus::TeacherConnected
                       << QStringLiteral("教师端已连接");
    QTest::newRow("4") << QByteArray(R"({"type":"status","status":4})") << LinkStatus::TeacherDisconnected
                       << QStringLiteral("教师端断开，等待重连");
    QTest::newRow("6") << QByteArray(R"({"type":"status","status":6})") << LinkStatus::Paired
                       << QStringLiteral("匹配成功");
    // Goes with the 6.5 row: a value written as a fraction counts when it is whole, so 6.0 pairs,
    // while 6.5 must not be cut down to 6.
    QTest::newRow("6.0 is the number 6") << QByteArray(R"({"type":"status","status":6.0})")
                                         << LinkStatus::Paired << QStringLiteral("匹配成功");
    QTest::newRow("5") << QByteArray(R"({"type":"status","status":5})") << LinkStatus::Abnormal << abnormal;
    QTest::newRow("-2") << QByteArray(R"({"type":"status","status":-2})") << LinkStatus::Abnormal << abnormal;
    QTest::newRow("6.5") << QByteArray(R"({"type":"status","status":6.5})") << LinkStatus::Abnormal
                         << abnormal;
    // Text is not converted to a number: "6" in quotes would otherwise show as Paired.
    QTest::newRow("\"6\" as text") << QByteArray(R"({"type":"status","status":"6"})") << LinkStatus::Abnormal
                                   << abnormal;
    QTest::newRow("true") << QByteArray(R"({"type":"status","status":true})") << LinkStatus::Abnormal
                          << abnormal;
    QTest::newRow("null") << QByteArray(R"({"type":"status","status":null})") << LinkStatus::Abnormal
                          << abnormal;
    QTest::newRow("list") << QByteArray(R"({"type":"status","status":[6]})") << LinkStatus::Abnormal
                          << abnormal;
    QTest::newRow("object") << QByteArray(R"({"type":"status","status":{"code":6}})") << LinkStatus::Abnormal
                            << abnormal;
    // A status frame without its value still changes the status, to Abnormal, instead of leaving
    // the previous one on the screen.
    QTest::newRow("missing") << QByteArray(R"({"type":"status"})") << LinkStatus::Abnormal << abnormal;
}

// Rows for malformedFramesChangeOnlyTheLog. The expected fragment matters as much as the unchanged
// state: it proves that the frame arrived and was handled, not lost on the way.
void addMalformedRows()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("line"); // a fragment of the debug line the frame leaves
    const QString dropped = QStringLiteral("relay text dropped, not a JSON object: ");
    QTest::newRow("not JSON") << QByteArray(R"({"type":"status",)") << false << dropped;
    // Well-formed JSON, but the top level is a list. If the inner object were unwrapped, its
    // status 0 would turn TeacherConnected into NotConnected and the row would fail.
    QTest::newRow("JSON list") << QByteArray(R"([{"type":"status","status":0}])") << false << dropped;
    QTest::newRow("JSON text") << QByteArray(R"("status")") << false << dropped;
    QTest::newRow("JSON number") << QByteArray("0") << false << dropped;
    // The status 0 here is bait: the type decides what a frame means, so the status member must be
    // ignored when the type is a number or, in the next row, absent.
    QTest::newRow("type a number") << QByteArray(R"({"type":6,"status":0})") << false
                                   << QStringLiteral("Unknown message type: 6");
    QTest::newRow("no type") << QByteArray(R"({"status":0})") << false
                             << QStringLiteral("Unknown message type: null");
    // The test selects unit 5 beforehand. A bare number 7 is logged like a real selection, yet the
    // selected unit has to stay 5; the following select_done rows do the same with text that is no
    // valid id.
    QTest::newRow("select_done message a number") << QByteArray(R"({"type":"select_done","message":7})")
                                                  << false << QStringLiteral("receive select: 7");
    QTest::newRow("select_done message not decimal") << QByteArray(R"({"type":"select_done","message":"7a"})")
                                                     << false << QStringLiteral("receive select: 7a");
    QTest::newRow("select_done message negative") << QByteArray(R"({"type":"select_done","message":"-3"})")
                                                  << false << QStringLiteral("receive select: -3");
    // Twenty digits, more than a 64-bit integer can hold, so the conversion has to be rejected and
    // not wrap round or clamp to some other unit.
    QTest::newRow("select_done message too large")
        << QByteArray(R"({"type":"select_done","message":"99999999999999999999"})") << false
        << QStringLiteral("receive select: 99999999999999999999");
    QTest::newRow("select_done without message")
        << QByteArray(R"({"type":"select_done"})") << false << QStringLiteral("receive select: null");
    // The login word appears inside an object, and in the next row inside a list. Neither may sign
    // the user out, although the same word in a plain text message does.
    QTest::newRow("error message an object") << QByteArray(R"({"type":"error","message":{"text":"登录"}})")
                                             << false << QStringLiteral(R"(receive error: {"text":"登录"})");
    QTest::newRow("error message a list") << QByteArray(R"({"type":"error","message":["登录"]})") << false
                                          << QStringLiteral(R"(receive error: ["登录"])");
    QTest::newRow("error without the login word") << QByteArray(R"({"type":"error","message":"服务器繁忙"})")
                                                  << false << QStringLiteral("receive error: 服务器繁忙");
    QTest::newRow("timer value an object") << QByteArray(R"({"type":"timer","timer":{}})") << false
                                           << QStringLiteral("Timer: {} seconds remaining.");
    // The payload would set NotConnected if it came as text. The fragment stops at the bracket, so
    // the rest of the log line is left open.
    QTest::newRow("binary frame") << QByteArray(R"({"type":"status","status":0})") << true
                                  << QStringLiteral("binary frame discarded (");
    // 1 << 20 is 1,048,576 bytes. Both large rows also exercise the check that no log line reaches
    // 10,000 characters, so the frame must be shortened when it is logged.
    const QByteArray pad(1 << 20, 'x');
    QTest::newRow("1 MiB JSON object") << QByteArray(R"({"type":"noise","pad":")" + pad + R"("})") << false
                                       << QStringLiteral("Unknown message type: noise");
    QTest::newRow("1 MiB not JSON") << pad << false << dropped;
    // The brackets balance and another member follows, so the text is correct JSON and the depth
    // alone is at issue. The expected line is the "dropped" one, not "Unknown message type:
    // noise".
    QTest::newRow("member nested 5000 deep")
        << QByteArray(R"({"type":"noise","pad":)") + QByteArray(5000, '[') + QByteArray(5000, ']') +
               R"(,"more":1})"
        << false << dropped;
}
} // namespace

// Two kinds of time meet in these tests. Socket traffic runs in real time and is awaited with the
// QTRY macros, while heartbeats, time limits and delays move when advance() is called. A check
// right after advance() therefore covers timer effects, and anything that crosses the network
// needs a QTRY.
class RelayTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so each starts with its own server and
    // shell. The server must be up before HomeSession::prepare receives it.
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        shell = std::make_unique<RecordingShell>();
        HomeSession::prepare(*fixture);
    }
    // The session is finished while the shell and the server still exist; they are then released
    // in the reverse order of init().
    void cleanup()
    {
        HomeSession::finish();
        shell.reset();
        fixture.reset();
    }

    // Walks through one whole session: connect, the relay's report for a lone teacher, pairing, a
    // unit choice, a timer message and the examinee leaving. Each step waits for the effect of the
    // one before, since the frames arrive asynchronously.
    void pairsWithExamineeAndFollowsItsMessages()
    {
        HomeLogic* logic = openHome();
        QVERIFY(startTask(logic->loadUserData())->done);
        QCOMPARE(logic->loginCode(), fixture->server().loginCode());
        QCOMPARE(logic->classId(), QString::number(fixture->server().classId()));
        LogCapture log;
        QCOMPARE(logic->linkStatus(), LinkStatus::NotConnected);
        QVERIFY(startTask(logic->connectTeacher())->done);
        // The finished task means that the attempt has begun, not that the relay has answered. The
        // status leaves Connecting when the first status frame is handled, which needs the event
        // loop.
        QCOMPARE(logic->linkStatus(), LinkStatus::Connecting);
        QCOMPARE(logic->logs().first().message, QStringLiteral("开始连接服务器"));
        QCOMPARE(logic->logs().first().time, Clock::instance().now().toString(QStringLiteral("HH:mm:ss")));

        QTRY_COMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
        QVERIFY(log.contains(QStringLiteral(R"(receive message: {"type":"status","status":2})")));
        QCOMPARE(fixture->server().connectedTeachers().size(), 1);

        PracticeExaminee& examinee = fixture->server().examinee();
        examinee.setChoice(0, -1);
        examinee.start();
        QTRY_COMPARE(logic->linkStatus(), LinkStatus::Paired);
        QTRY_COMPARE(shell->lastToast(),
                     QStringLiteral("Student: %1 has confirmed the connection.").arg(examinee.name()));

        // The choice goes from the examinee through the relay and arrives as a select_done frame,
        // whose text "42" becomes the selected unit's number.
        examinee.chooseUnit(42);
        QTRY_COMPARE(logic->selectedUnitId(), 42);
        QVERIFY(log.contains(QStringLiteral("receive select: 42")));

        // A timer frame is written to the debug log and must leave the link status alone.
        fixture->server().sendToTeachers(QStringLiteral(R"({"type":"timer","timer":300})"));
        QTRY_VERIFY(log.contains(QStringLiteral("Timer: 300 seconds remaining.")));
        QCOMPARE(logic->linkStatus(), LinkStatus::Paired);

        // The examinee leaves: the relay reports the teacher alone again.
        examinee.stop();
        QTRY_COMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
    }

    // Drives the service without a controller, so neither heartbeat frames nor status handling mix
    // with the frames under test.
    void sendsInKeyOrderAndDropsWhenDisconnected()
    {
        WebSocketService& service = WebSocketService::instance();
        PracticeExaminee& examinee = fixture->server().examinee();
        // The examinee is there first, so the teacher's connection is reported as paired with
        // status 6 and not with the 2 of a lone teacher.
        examinee.start();
        QVERIFY(startTask(service.connect(fixture->server().loginCode(),
                                          QString::number(fixture->server().classId())))
                    ->done);
        QVERIFY(service.isConnected());
        QObject listener;
        QStringList seen;
        // The listener is registered once and stays registered across disconnect(): the second
        // connection further down delivers to the same lambda without another listen call.
        service.listen(&listener, [&](const QString& t) { seen << t; });
        // The relay's report arrives once this side's handshake is complete.
        QTRY_VERIFY(seen.contains(QStringLiteral(R"({"type":"status","status":6})")));
        // The two ends learn of the pairing over separate sockets, so seeing status 6 on this side
        // does not prove that the examinee has heard of it too.
        QTRY_VERIFY(examinee.isPaired());

        LogCapture log;
        Json message;
        // The keys are deliberately not in alphabetical order. A JSON type that sorts its keys
        // would send "code" first and fail the comparison with the text below.
        message["type"] = "animate";
        message["code"] = "c";
        message["user_type"] = "teacher";
        message["status"] = 3;
        message["message"] = "0";
        const QString text =
            QStringLiteral(R"({"type":"animate","code":"c","user_type":"teacher","status":3,"message":"0"})");
        service.sendMessage(message);
        QVERIFY(log.contains(QStringLiteral("send message: ") + text));
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("animate")), QStringList{text});

        // The flag changes inside disconnect() itself, so it is checked without waiting and must
        // have signalled once. The relay's view and the closing log line follow through the event
        // loop and are awaited.
        QSignalSpy flag(&service, &WebSocketService::isConnectedChanged);
        service.disconnect();
        QVERIFY(!service.isConnected());
        QCOMPARE(flag.size(), 1);
        QTRY_VERIFY(fixture->server().connectedTeachers().isEmpty());
        QTRY_VERIFY(log.contains(QStringLiteral("WebSocket Connection Closed")));

        // Cleared after the relay has noticed the disconnect, so a frame found later can only come
        // from the send below or from the new connection.
        fixture->server().clearTeacherFrames();
        service.sendMessage(message);
        QVERIFY(log.contains(QStringLiteral("WebSocket is not connected")));
        // Nor is the frame kept for later: on a new connection only the marker comes.
        seen.clear();
        // The earlier status 6 was cleared from the list, so the wait after this connect is for
        // the new connection's own report.
        QVERIFY(startTask(service.connect(fixture->server().loginCode(),
                                          QString::number(fixture->server().classId())))
                    ->done);
        QTRY_VERIFY(seen.contains(QStringLiteral(R"({"type":"status","status":6})")));
        QCOMPARE(fixture->teacherFramesSoFar(), QStringList{});
    }

    void heartbeatEveryTenSeconds()
    {
        HomeLogic* logic = connectedHome();
        // A failed check inside connectedHome() ends that helper but not the calling test, so the
        // test has to look at the failure flag and stop by itself.
        QVERIFY(!QTest::currentTestFailed());
        fixture->server().clearTeacherFrames();
        LogCapture log;

        // Tests both sides of the limit: 9,999 ms after connecting there is no heartbeat, and one
        // more millisecond makes the full 10 s and brings the first.
        advance(9999ms);
        QVERIFY(!log.contains(QStringLiteral("Heartbeat sent to server")));
        advance(1ms);
        QCOMPARE(log.lines().count(QStringLiteral("Heartbeat sent to server")), 1);
        QVERIFY(log.contains(QStringLiteral("send message: ") + heartbeat));
        QTRY_COMPARE(fixture->server().teacherFrames(), QStringList{heartbeat});

        advance(10s);
        // The log is not cleared between the ticks, so the count is a running total: 1 after 10 s,
        // 2 after 20 s.
        QCOMPARE(log.lines().count(QStringLiteral("Heartbeat sent to server")), 2);
        QTRY_COMPARE(fixture->server().teacherFrames(), (QStringList{heartbeat, heartbeat}));
        QCOMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
    }

    void repeatedConnectKeepsOneHeartbeatAndHandlesEachMessageOnce()
    {
        HomeLogic* logic = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        LogCapture log;
        // Counting from the first connect, the second comes at 5 s and restarts the timer. Nothing
        // may fire at 10 s, then ticks are due at 15 s and 25 s. A leftover first timer would show
        // up as a count of 1 at the 10 s check.
        advance(5s);
        QVERIFY(startTask(logic->connectTeacher())->done);
        QVERIFY(log.contains(QStringLiteral("WebSocket already connected.")));
        // The second call must not open another socket. Two connections would also deliver every
        // relay message twice.
        QCOMPARE(fixture->server().connectedTeachers().size(), 1);

        // The restarted heartbeat ticks 10 s after the second connect, and alone.
        advance(5s);
        QCOMPARE(log.lines().count(QStringLiteral("Heartbeat sent to server")), 0);
        advance(5s);
        QCOMPARE(log.lines().count(QStringLiteral("Heartbeat sent to server")), 1);
        advance(10s);
        QCOMPARE(log.lines().count(QStringLiteral("Heartbeat sent to server")), 2);

        fixture->server().sendToTeachers(QStringLiteral(R"({"type":"error","message":"one"})"));
        fixture->server().sendToTeachers(QStringLiteral(R"({"type":"error","message":"two"})"));
        QTRY_VERIFY(log.contains(QStringLiteral("receive error: two")));
        // A second delivery of either would have been posted with the first.
        QCoreApplication::processEvents();
        QCOMPARE(log.lines().count(QStringLiteral("receive error: one")), 1);
        QCOMPARE(log.lines().count(QStringLiteral("receive error: two")), 1);
        // Relay errors go to the debug log and not to this operation log. The first connect has
        // already left an entry, so entries for both errors would bring the size to at least 3.
        QCOMPARE(logic->logs().size(), 2);
    }

    void relayClosedByServerFailsAtNextTickAndReconnectsOnlyOnRequest()
    {
        HomeLogic* logic = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        WebSocketService& service = WebSocketService::instance();
        LogCapture log;
        // The drop falls between two ticks: 3 s have passed, and 6,999 ms plus 1 ms complete the
        // 10 s after which the controller notices.
        advance(3s);
        fixture->server().dropTeachers();
        QTRY_VERIFY(!service.isConnected());
        QVERIFY(log.contains(QStringLiteral("WebSocket Connection Closed")));
        // The service knows at once that the socket is gone, but the controller's status does not
        // follow the closing. It keeps its last value until a heartbeat tick finds the service
        // disconnected.
        QCOMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);

        advance(6999ms);
        QCOMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
        advance(1ms);
        QCOMPARE(logic->linkStatus(), LinkStatus::Failed);
        QVERIFY(!log.contains(QStringLiteral("Heartbeat sent to server")));

        // Nothing reconnects by itself, and the heartbeat keeps ticking without sending.
        fixture->server().clearTeacherFrames();
        // Covers six further ticks. Each finds no connection, so the status stays Failed and the
        // timer must survive them.
        advance(60s);
        QVERIFY(logic->isHeartbeatRunning());
        QCOMPARE(logic->linkStatus(), LinkStatus::Failed);

        // Checked behind the connection asked for now: the relay sees it alone, and before its marker no
        // frame came from the minute without one.
        QVERIFY(startTask(logic->connectTeacher())->done);
        QCOMPARE(logic->linkStatus(), LinkStatus::Connecting);
        QTRY_COMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
        QCOMPARE(fixture->server().connectedTeachers().size(), 1);
        QCOMPARE(fixture->teacherFramesSoFar(), QStringList{});
        fixture->server().clearTeacherFrames();
        // The reconnect also restarts the heartbeat: one frame is due 10 s later, not several from
        // ticks left over from the time without a connection.
        advance(10s);
        QTRY_COMPARE(fixture->server().teacherFrames(), QStringList{heartbeat});
        QCOMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
    }

    // failsAtSecond counts virtual seconds from the connect. A refused connection is already
    // closed at the first tick, so it fails at 10. The silent peer still counts as connected at 10
    // and 20, and fails at the third tick because the time limit has ended the attempt by then.
    void unreachableRelayFailsAtTheTick_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("failsAtSecond");
        // The silent peer accepts TCP and never answers: only the handshake time-limit ends the attempt.
        QTest::newRow("silent peer") << QStringLiteral("silent") << 30;
        QTest::newRow("nothing listening") << QStringLiteral("closed") << 10;
        // Without the extra CA the simulator's certificate is refused, never waved through.
        QTest::newRow("untrusted certificate") << QStringLiteral("untrusted") << 10;
    }
    void unreachableRelayFailsAtTheTick()
    {
        QFETCH(QString, peer);
        QFETCH(int, failsAtSecond);
        // Each branch alters the settings before the controller connects, so the attempt meets the
        // chosen peer. The last one takes away the CA file that makes the simulator's certificate
        // acceptable.
        if (peer == QLatin1String("silent"))
            ConfigUtil::wsPort = QString::number(fixture->server().startSilentRelay());
        else if (peer == QLatin1String("closed"))
            ConfigUtil::wsPort = QString::number(closedPort());
        else
            InstallationSettings::current().caCertsFile.clear();
        HomeLogic* logic = openHome();
        QVERIFY(startTask(logic->loadUserData())->done);
        LogCapture log;
        QVERIFY(startTask(logic->connectTeacher())->done);
        WebSocketService& service = WebSocketService::instance();
        if (peer == QLatin1String("silent")) {
            // The TCP connection is accepted and the handshake begun; it never goes on.
            QTRY_COMPARE(fixture->server().silentConnectionsHeard(), 1);
            // isConnected() is already true while the handshake is pending. It says that an
            // attempt is open, not that the relay has accepted it, and this is why the ticks at 10
            // s and 20 s do not report a failure.
            QVERIFY(service.isConnected());
        } else {
            // The socket error and the close arrive in real time, with the virtual clock standing
            // still. The status therefore remains Connecting until the tick.
            QTRY_VERIFY(!service.isConnected());
            QVERIFY(log.contains(QStringLiteral("WebSocket Error: ")));
            QTRY_VERIFY(log.contains(QStringLiteral("WebSocket Connection Closed")));
        }
        QCOMPARE(logic->linkStatus(), LinkStatus::Connecting);

        // For a value of 10 this moves 9,999 ms, so the next millisecond is the deciding tick.
        advance(std::chrono::seconds(failsAtSecond) - 1ms);
        QCOMPARE(logic->linkStatus(), LinkStatus::Connecting);
        advance(1ms);
        QCOMPARE(logic->linkStatus(), LinkStatus::Failed);
        QVERIFY(!service.isConnected());
        QVERIFY(log.contains(QStringLiteral("WebSocket Error: ")));
        QVERIFY(log.contains(QStringLiteral("WebSocket Connection Closed")));
        QVERIFY(fixture->server().connectedTeachers().isEmpty());
        // The failure is shown through the link status alone, without a dialog.
        QVERIFY(!logic->hasShownErrorDialog());
    }

    // The upgrade request carries the login code and the class id, and the frames the decrypted questions: a
    // ws:// address is never opened unless the installation allows it, and the link shows the failure.
    void plainRelayAddressOpensOnlyWhenAllowed_data()
    {
        QTest::addColumn<QString>("allow");
        QTest::newRow("by default") << QStringLiteral("false");
        QTest::newRow("allow-plain-relay = true") << QStringLiteral("true");
    }
    void plainRelayAddressOpensOnlyWhenAllowed()
    {
        QFETCH(QString, allow);
        // The setting is kept as text and interpreted by plainRelayAllowed(). The test branches on
        // that result, so it follows the same reading of the value as the setting's own accessor.
        InstallationSettings::current().allowPlainRelay = allow;
        const bool allowed = InstallationSettings::current().plainRelayAllowed();
        ConfigUtil::wsUrl = QStringLiteral("ws://127.0.0.1");
        ConfigUtil::wsPort = QString::number(fixture->server().startPlainRelay());
        HomeLogic* logic = openHome();
        QVERIFY(startTask(logic->loadUserData())->done);
        LogCapture log;
        QVERIFY(startTask(logic->connectTeacher())->done);
        // The address was judged inside connectTeacher(), so the setting can go back to off here
        // without harming the open attempt. Doing it before the branches covers the early return
        // as well.
        InstallationSettings::current().allowPlainRelay = QStringLiteral("false");
        if (allowed) {
            QTRY_COMPARE(logic->linkStatus(), LinkStatus::TeacherConnected);
            QCOMPARE(fixture->server().connectedTeachers().size(), 1);
            return;
        }
        // The refusal is logged before the connect task ends, so no waiting is needed.
        QVERIFY(
            log.contains(QStringLiteral("Failed to connect to WebSocket: relay address refused: ws:// is not "
                                        "encrypted (the installation setting allow-plain-relay is off)")));
        QVERIFY(!WebSocketService::instance().isConnected());
        // The heartbeat timer runs even after a refused address, and its first tick turns the
        // status into Failed.
        advance(10s);
        QCOMPARE(logic->linkStatus(), LinkStatus::Failed);
        // That nothing arrives cannot be awaited with a QTRY. A short real pause gives a stray
        // connection or frame the chance to reach the relay before the lists are checked.
        QTest::qWait(100);
        QVERIFY(fixture->server().connectedTeachers().isEmpty());
        QVERIFY(fixture->server().teacherFrames().isEmpty());
    }

    void relayLoginErrorSignsOutAfterOneSecond()
    {
        HomeLogic* logic = openHome();
        // Becomes null when the controller is destroyed, which lets the test see that removing the
        // home route also deletes it. The plain pointer must not be used after that.
        QPointer<HomeLogic> watched(logic);
        QVERIFY(startTask(logic->loadUserData())->done);
        // Makes sure that a login is stored to begin with; otherwise the later check that it is
        // empty would prove nothing.
        QVERIFY(!storedLoginText().isEmpty());
        // The relay no longer knows the stored code and refuses with a login error.
        fixture->server().setLoginCode(QStringLiteral("N3WC0DE"));
        LogCapture log;
        // The controller loaded the old code before the server changed it, so this connect
        // presents a code that the relay refuses.
        QVERIFY(startTask(logic->connectTeacher())->done);
        QTRY_COMPARE(shell->lastToast(), QStringLiteral("登录已失效，需重新登录"));
        QVERIFY(log.contains(QStringLiteral("receive error: 登录码无效或已过期，请重新登录")));
        QVERIFY(storedLoginText().isEmpty());
        QCOMPARE(shell->routeNames(), QStringList{"HomeScreen"});

        // The hint and the erased login come at once, but the login screen waits a full second:
        // still home at 999 ms, replaced at 1,000 ms. Processing events in between gives a route
        // change posted too early the chance to show itself.
        advance(999ms);
        QCoreApplication::processEvents();
        QCOMPARE(shell->routeNames(), QStringList{"HomeScreen"});
        advance(1ms);
        QTRY_COMPARE(shell->routeNames(), QStringList{"LoginPage"});
        QTRY_VERIFY(!watched);
        // The heartbeat went with the controller.
        advance(30s);
        QCOMPARE(shell->routeNames(), QStringList{"LoginPage"});
    }

    // The relay sends its login error twice at once: one hint, and a second later one login screen in place
    // of the home screen.
    void repeatedRelayLoginErrorSignsOutOnce()
    {
        HomeLogic* logic = connectedHome();
        QVERIFY(logic);
        LogCapture log;
        QSignalSpy removed(shell.get(), &RecordingShell::routeRemoved);
        for (int i = 0; i < 2; ++i)
            fixture->server().sendToTeachers(PracticeRelayHub::loginRefusal());
        // Both errors must have been handled before time moves on; otherwise the second could
        // arrive after the sign-out and the test would not cover the repetition.
        QTRY_COMPARE(log.lines().filter(QStringLiteral("receive error: ")).size(), 2);
        QCOMPARE(shell->hints(), QStringList{ExpiredLogin::hintText});

        advance(1s);
        QCOMPARE(shell->routeNames(), QStringList{"LoginPage"});
        QCOMPARE(removed.size(), 1);
        // Long enough for a second delayed sign-out to fire, had the second error started one. The
        // removal count and the hints must stay as they were.
        advance(2s);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(shell->hints(), QStringList{ExpiredLogin::hintText});
    }

    void loginCodeWithDelimitersReachesTheRelayWhole()
    {
        // The characters have meanings of their own in a URL: & separates parameters, # starts the
        // fragment and + may be read as a space. The literal %2F must arrive as those three
        // characters and not as a slash, so the percent sign itself has to be escaped.
        const QString code = QStringLiteral("a&b#c=d %2F码+");
        fixture->server().setLoginCode(code);
        // Signs in again so that the stored login holds the new code before the controller loads
        // it.
        fixture->signIn();
        HomeLogic* logic = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(logic->loginCode(), code);
        const QList<PracticeServer::RelayPeer> teachers = fixture->server().connectedTeachers();
        QCOMPARE(teachers.size(), 1);
        QCOMPARE(teachers.first().code, code);
        QCOMPARE(teachers.first().classId, QString::number(fixture->server().classId()));
    }

    void listenersSeeEveryFrameInOrderAndOnlyTheirSource()
    {
        WebSocketService& service = WebSocketService::instance();
        const QString code = fixture->server().loginCode();
        const QString classId = QString::number(fixture->server().classId());
        QVERIFY(startTask(service.connect(code, classId))->done);
        QObject first;
        auto second = std::make_unique<QObject>();
        QStringList firstSeen, secondSeen;
        bool firstFinished = false;
        service.listen(
            &first, [&](const QString& t) { firstSeen << t; }, [&] { firstFinished = true; });
        service.listen(second.get(), [&](const QString& t) { secondSeen << t; });
        // The relay's own report has to be in before the list of expected frames is built, because
        // it forms the first entry there.
        QTRY_VERIFY(fixture->server().connectedTeachers().size() == 1 && firstSeen.size() == 1);

        QStringList expected{firstSeen.first()}; // the relay's status report
        // These frames are not JSON. The service hands text on to its listeners unparsed;
        // interpreting it is the controller's work.
        for (int i = 0; i < 30; ++i) {
            expected << QStringLiteral("frame %1").arg(i);
            fixture->server().sendToTeachers(expected.last());
        }
        QTRY_COMPARE(firstSeen, expected);
        QTRY_COMPARE(secondSeen, expected);

        // The end of the source reaches its listeners after dispose has returned.
        second.reset();
        service.dispose();
        QVERIFY(!service.isConnected());
        QVERIFY(!firstFinished);
        QTRY_VERIFY(firstFinished);
        QObject late; // a closed source ends its new listeners at once
        bool lateFinished = false;
        service.listen(
            &late, [](const QString&) {}, [&] { lateFinished = true; });
        QTRY_VERIFY(lateFinished);

        // Connecting after dispose() starts a new source, and listeners of the old one are not
        // carried over: a new listen call is needed, and the first list still equals the frames
        // from before. This differs from disconnect(), which keeps its listeners.
        QVERIFY(startTask(service.connect(code, classId))->done);
        QVERIFY(service.isConnected());
        QObject third;
        QStringList thirdSeen;
        service.listen(&third, [&](const QString& t) { thirdSeen << t; });
        QTRY_COMPARE(fixture->server().connectedTeachers().size(), 1);
        fixture->server().sendToTeachers(QStringLiteral("after"));
        QTRY_VERIFY(thirdSeen.contains(QStringLiteral("after")));
        QCOMPARE(firstSeen, expected);
    }

    void logKeepsHundredNewestFirst()
    {
        HomeLogic* logic = openHome();
        // A fixed start time makes the entries' clock text predictable: the first hundred carry
        // 21:05:09 and the one added a second later 21:05:10.
        Clock::instance().setVirtualNow(QDateTime(QDate(2024, 3, 5), QTime(21, 5, 9)));
        QSignalSpy changed(logic, &HomeLogic::logsChanged);
        for (int i = 0; i < 100; ++i)
            logic->addLog(QStringLiteral("entry %1").arg(i));
        QCOMPARE(logic->logs().size(), 100);
        QCOMPARE(logic->logs().last().message, QStringLiteral("entry 0"));
        advance(1s);
        logic->addLog(QStringLiteral("entry 100"));
        // One signal for each addLog call, 101 in all. The call that pushes out the oldest entry
        // must not signal twice, once for adding and once for removing.
        QCOMPARE(changed.size(), 101);
        const QList<OperationLog> logs = logic->logs();
        QCOMPARE(logs.size(), 100);
        QCOMPARE(logs.first().message, QStringLiteral("entry 100"));
        QCOMPARE(logs.first().time, QStringLiteral("21:05:10"));
        QCOMPARE(logs.at(1).time, QStringLiteral("21:05:09"));
        // Entry 100 went in at the front and entry 0 dropped off the end, so the size stays at 100
        // and entry 1 is now the oldest.
        QCOMPARE(logs.last().message, QStringLiteral("entry 1"));
    }

    void statusTable_data() { addStatusRows(); }
    // Hands each frame straight to the controller's relay handler without a socket, so the result
    // can be checked at once without waiting.
    void statusTable()
    {
        QFETCH(QByteArray, frame);
        QFETCH(LinkStatus, expected);
        QFETCH(QString, text);
        HomeLogic* logic = openHome();
        // Start from a status other than the expected one, so every row shows a change.
        logic->relay().handleText(
            toQString(Json{{"type", "status"}, {"status", expected == LinkStatus::Abnormal ? 2 : 5}}));
        QVERIFY(logic->linkStatus() != expected);
        // The spy and the log capture begin after the priming frame, so the single signal and the
        // single log line belong to the row's own frame.
        QSignalSpy changed(logic, &HomeLogic::connectionStatusChanged);
        LogCapture log;
        logic->relay().handleText(QString::fromUtf8(frame));
        QCOMPARE(logic->linkStatus(), expected);
        QCOMPARE(logic->connectionStatus(), text);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("receive message: ") + QString::fromUtf8(frame)});
    }

    void malformedFramesChangeOnlyTheLog_data() { addMalformedRows(); }
    void malformedFramesChangeOnlyTheLog()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, binary);
        QFETCH(QString, line);
        HomeLogic* logic = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        // Differs from the numbers in the select_done rows, so a wrongly accepted 7 or -3 would be
        // noticed.
        logic->setSelectedUnitId(5);
        const LinkStatus status = logic->linkStatus();
        const QList<OperationLog> logs = logic->logs();
        const QString stored = storedLoginText();
        const QStringList routes = shell->routeNames();

        shell->clearToasts();
        LogCapture log;
        if (binary)
            fixture->server().sendBinaryToTeachers(frame);
        else
            fixture->server().sendToTeachers(QString::fromUtf8(frame));
        // Frames on one connection arrive in order, so once the marker is logged the frame before
        // it has been dealt with. This bounds the wait for rows where nothing visible should
        // happen.
        fixture->server().sendToTeachers(QStringLiteral(R"({"type":"marker"})"));
        QTRY_VERIFY(log.contains(QStringLiteral("Unknown message type: marker")));
        QVERIFY2(log.contains(line), qPrintable(log.lines().join(QLatin1Char('\n')).left(2000)));
        for (const QString& written : log.lines())
            QVERIFY(written.size() < 10000); // a huge frame leaves a short line

        QCOMPARE(logic->linkStatus(), status);
        QCOMPARE(logic->selectedUnitId(), 5);
        QCOMPARE(logic->logs(), logs);
        QCOMPARE(storedLoginText(), stored);
        QCOMPARE(shell->lastToast(), QString());
        // A wrongly triggered sign-out would change the route a second later, so the time has to
        // pass before the routes are compared.
        advance(1s);
        QCOMPARE(shell->routeNames(), routes);
        QVERIFY(WebSocketService::instance().isConnected());
    }

    // The limit belongs to the controller and not to the open dialog: the second request is
    // dropped while the first dialog is showing, and the third is dropped even after it was
    // closed.
    void errorDialogShownOncePerController()
    {
        HomeLogic* logic = openHome();
        logic->showErrorDialog(QStringLiteral("WebSocket 连接失败，请重试。"));
        QCOMPARE(shell->routeNames(), (QStringList{"HomeScreen", "ErrorDialogRequest"}));
        QCOMPARE(shell->shownDialog<ErrorDialogRequest>()->text,
                 QStringLiteral("WebSocket 连接失败，请重试。"));

        logic->showErrorDialog(QStringLiteral("second"));
        QCOMPARE(shell->dialogsOf<ErrorDialogRequest>().size(), 1);
        QVERIFY(shell->closeTopDialog());
        QCOMPARE(shell->routeNames(), QStringList{"HomeScreen"});
        logic->showErrorDialog(QStringLiteral("third"));
        QCOMPARE(shell->routeNames(), QStringList{"HomeScreen"});
        QVERIFY(logic->hasShownErrorDialog());
    }

private:
    // A stand-in home screen whose route owns the controller, as the real home screen's does.
    HomeLogic* openHome()
    {
        shell->openScreen(QStringLiteral("HomeScreen"), [] {
            Registry::instance().putIfAbsent<HomeLogic>(WebSocketService::instance());
            return nullptr;
        });
        return Registry::instance().find<HomeLogic>();
    }

    // On failure the QTRY macro leaves the enclosing function with a bare return, which a function
    // returning a pointer cannot contain; hence the lambda. The pointer is returned even when the
    // wait failed, and QTest::currentTestFailed() tells the two cases apart.
    HomeLogic* connectedHome()
    {
        HomeLogic* logic = openHome();
        startTask(logic->loadUserData());
        startTask(logic->connectTeacher());
        [&] { QTRY_COMPARE(logic->linkStatus(), LinkStatus::TeacherConnected); }();
        return logic;
    }

    // Both are created anew by init() and released by cleanup(), so nothing obtained from them may
    // be kept from one test to the next.
    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<RecordingShell> shell;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included after it.
QUORVANE_TEST_MAIN(RelayTest)
#include "tst_relay.moc"
