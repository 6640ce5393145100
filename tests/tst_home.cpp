// The home screen offscreen, against the practice simulator (REST over TLS, relay over WSS) on the virtual
// clock.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/window_fixture.h"

#include "api/ws_api.h"
#include "app/home/action_button.h"
#include "app/home/countdown_logic.h"
#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "services/relay_session.h"
#include "app/home/home_page.h"
#include "app/home/question_panel_view.h"
#include "app/home/roster_logic.h"
#include "app/home/timer_panel_view.h"
#include "app/routes.h"
#include "common/config_util.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/widget_grid.h"
#include "theme/app_fonts.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRawFont>
#include <QResource>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {
// Status texts the relay's messages turn into, 2 for the teacher being online and 6 for a pairing.
// connectedHome() and runFromRoster() wait for them before a test goes on, so a change in the
// page's wording stops nearly every connected test at that wait.
const QString paired = QStringLiteral("匹配成功");
const QString teacherOnline = QStringLiteral("教师端已连接");

// The exact text the relay receives for a timer action, so timerFrame("stop") ends in
// "message":"stop"}. The tests compare whole strings, which makes the order of the keys and the
// absence of spaces part of what is checked.
QString timerFrame(const char* action)
{
    return QStringLiteral(R"({"type":"timer","user_type":"teacher","status":3,"message":"%1"})")
        .arg(QLatin1String(action));
}

// The timer messages among what the teachers sent (the heartbeat goes on beside them).
QStringList timerFramesOf(const QStringList& frames)
{
    // Goes by the start of the text and does not parse it: a timer message counts only while
    // "type" is its first key. The order of arrival is kept, which the comparisons with start,
    // stop and reset depend on.
    QStringList timers;
    for (const QString& frame : frames)
        if (frame.startsWith(QStringLiteral(R"({"type":"timer")")))
            timers << frame;
    return timers;
}

using VirtualTime::advance;

// Every character of the text is drawn from a face that has it (fallback included): no glyph of the laid-out
// text is the empty box, and each character outside the first face is in the face its run was drawn from.
bool everyCharacterHasAGlyph(const QString& text, const QFont& font, QString* problem)
{
    // The line gets no width, so the whole text lands on one line. Glyph runs exist only once a
    // line has been laid out, and the text is split into a new run wherever the font falls back to
    // another face.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // Glyph index 0 is a font's missing-glyph entry, so one such index in any run means a
    // character no face could supply. The caller's problem string is written only on failure.
    for (const QGlyphRun& run : runs)
        if (run.glyphIndexes().contains(0)) {
            *problem = QStringLiteral("an empty box from ") + run.rawFont().familyName();
            return false;
        }
    // Goes by code points, since "🎓" is a surrogate pair in a QString and its halves would be
    // looked up as two characters that no face has. The message gives at least four hex digits, as
    // U+2705 for "✅".
    for (const char32_t character : text.toUcs4()) {
        const bool found = std::any_of(runs.begin(), runs.end(), [character](const QGlyphRun& run) {
            return run.rawFont().supportsCharacter(character);
        });
        if (!found) {
            *problem =
                QStringLiteral("no face drawn has U+%1").arg(quint32(character), 4, 16, QLatin1Char('0'));
            return false;
        }
    }
    return true;
}

// Pixels of the check mark button's green (#7CB342 in the colour emoji face; no part of the screen uses a
// saturated yellow-green otherwise).
int greenPixels(const QImage& image)
{
    // #7CB342 has a hue near 89, a saturation near 161 and a value of 179, so the limits below
    // leave room for the shades along the antialiased edges. Grey, white and black pixels fail on
    // saturation, which is how an emoji drawn in one text colour is told from one in colour.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor color = image.pixelColor(x, y);
            if (color.hsvHue() >= 70 && color.hsvHue() <= 150 && color.hsvSaturation() >= 120 &&
                color.value() >= 100)
                ++count;
        }
    return count;
}

// Each row is one raw status message, the text the page must show for it and whether the connect
// button can be pressed. Only status 0 leaves the button enabled; the waiting state 4 and the
// error state 5 keep it disabled as well.
void addConnectRows()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("未连接") << QByteArray(R"({"type":"status","status":0})") << QStringLiteral("未连接")
                            << true;
    QTest::newRow("教师端已连接") << QByteArray(R"({"type":"status","status":2})") << teacherOnline << false;
    QTest::newRow("教师端断开，等待重连")
        << QByteArray(R"({"type":"status","status":4})") << QStringLiteral("教师端断开，等待重连") << false;
    QTest::newRow("匹配成功") << QByteArray(R"({"type":"status","status":6})") << paired << false;
    QTest::newRow("状态异常") << QByteArray(R"({"type":"status","status":5})")
                              << QStringLiteral("状态异常，请联系技术人员") << false;
}
} // namespace

// Drives a real home page in a window against the simulator, with a new fixture for each test and
// each data row. A test opens the page with openHome(), or connectedHome() when it needs the
// relay, and goes on to a running practice with runFromRoster(). Timers move only through
// advance(), while network answers take real time and are awaited with the QTRY macros. A plain
// QCOMPARE right after a click therefore also states that the effect is immediate. A failed check
// inside a helper ends only the helper, so callers look at currentTestFailed() before they use its
// result.
class HomeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once for the whole class, ahead of the first init(), so every window is built with the
    // theme's fonts and style sheet already in place. The pixel, contrast and font checks measure
    // that look.
    void initTestCase()
    {
        // As the running client looks: the default theme with its fonts, palette and style sheet.
        ThemeUtil::apply(*qApp, chooseTheme(QString()).theme());
        Routes::registerDialogs();
    }
    void init()
    {
        // Runs before each test and each data row. When the server has not started, the check
        // leaves init() and Qt Test does not run the test function, so no test meets a half-built
        // fixture.
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->useRelay();
        fixture->signIn();
        fixture->window().show();
    }
    void cleanup()
    {
        // The window and its page go first, while the socket service they use is still there. The
        // service is a single instance that outlives the fixture, so it is closed and disposed
        // here, and the configuration is put back, or the next test would begin with this one's
        // connection and settings.
        fixture.reset();
        WebSocketService::instance().disconnect();
        WebSocketService::instance().dispose();
        ConfigUtil::resetToStartValues();
    }

    void fontsAreKnownByTheirNames()
    {
        // The faces are registered from the program's own bytes, which takes them stored uncompressed.
        for (const char* file : {":/assets/fonts/Anton-Regular.ttf", ":/assets/fonts/wqy-microhei.ttc"})
            QCOMPARE(QResource(QString::fromLatin1(file)).compressionAlgorithm(), QResource::NoCompression);
        // Loading must succeed before the families are asked for. QFontInfo reports the face
        // really in use and not the one requested, so a font that failed to register shows up
        // below as the name of its substitute.
        QVERIFY(AppFonts::load());
        QCOMPARE(QFontInfo(QFont(AppFonts::antonRegular())).family(), QStringLiteral("Anton"));
        QCOMPARE(QFontInfo(QFont(AppFonts::oppoSans())).family(), QStringLiteral("WenQuanYi Micro Hei"));
        // The family that Windows' font list names is the one the file brings.
        QCOMPARE(QFontInfo(QFont(AppFonts::bundledTextFamily())).family(),
                 QStringLiteral("WenQuanYi Micro Hei"));
        // Every character the two faces draw is in them.
        const QFontMetrics anton{QFont(AppFonts::antonRegular())};
        // These are the characters of the large time display: digits, the thin gaps and the colon.
        // The second face is also checked for the segment labels, including the full-width colon
        // of "第1段用时：".
        for (const QChar c : QStringLiteral("0123456789 :"))
            QVERIFY2(anton.inFont(c), qPrintable(QString(c)));
        const QFontMetrics oppo{QFont(AppFonts::oppoSans())};
        for (const QChar c : QStringLiteral("0123456789:第段用时："))
            QVERIFY2(oppo.inFont(c), qPrintable(QString(c)));
        // Neither stands in the way of the emoji face for what it lacks.
        QString problem;
        // Mixes digits the face has with emoji it lacks. Were a bundled face to claim the emoji
        // without drawing them, the fallback would not step in and glyph 0 would turn up in the
        // runs.
        for (const QString& family : {AppFonts::antonRegular(), AppFonts::oppoSans()})
            QVERIFY2(everyCharacterHasAGlyph(QStringLiteral("12✅🎓"), QFont(family), &problem),
                     qPrintable(family + QStringLiteral(": ") + problem));
    }

    // Follows one connection through its life: waiting, connecting, teacher online, paired, lost
    // and tried again. The label, the logic's status and the button are checked together, because
    // the button may only be enabled where a new attempt makes sense.
    void connectsOneSecondAfterLoadingAndPairs()
    {
        HomePage* home = openHome();
        HomeLogic* logic = home->state().homeLogic;
        // The login code comes from the server over the network, so it is awaited in real time.
        // The virtual clock stands still meanwhile, which is why the one-second delay measured
        // next has not begun to run out.
        QTRY_COMPARE(logic->loginCode(), fixture->server().loginCode());
        QCOMPARE(label(home, "loginCode")->text(), fixture->server().loginCode());
        QCOMPARE(logic->connectionStatus(), QStringLiteral("未连接"));
        // 999 ms and then 1 ms pin the delay to exactly 1000 ms: an attempt that starts early
        // fails the first check, and one that starts late fails the check after the second step.
        advance(999ms);
        QCOMPARE(logic->connectionStatus(), QStringLiteral("未连接"));
        QVERIFY(connectButton(home)->isEnabled());
        advance(1ms);
        QCOMPARE(logic->connectionStatus(), QStringLiteral("正在连接..."));
        QCOMPARE(label(home, "connectionStatus")->text(), QStringLiteral("正在连接..."));
        QVERIFY(!connectButton(home)->isEnabled());
        QTRY_COMPARE(label(home, "connectionStatus")->text(), teacherOnline);

        // The examinee joins only now, so the status has to pass through the teacher-online state
        // before it can show the pairing.
        fixture->server().examinee().start();
        QTRY_COMPARE(label(home, "connectionStatus")->text(), paired);
        QVERIFY(!connectButton(home)->isEnabled());
        // The newest log line comes first. section(u' ', 1) drops the time in front of it, so
        // "08:30:00 entry 104" would become "entry 104".
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("开始连接服务器"));
        saveScreenshot(fixture->window(), QStringLiteral("home-before-practice"));

        // The relay goes: the next heartbeat finds it down, and the button offers a new attempt.
        fixture->server().dropTeachers();
        // The closing of the socket arrives in real time and must have been noticed before the
        // clock moves. Otherwise the heartbeat could still find the connection up, and the status
        // compared straight after advance() would not yet be the failure.
        QTRY_VERIFY(!WebSocketService::instance().isConnected());
        advance(10s);
        QCOMPARE(label(home, "connectionStatus")->text(), QStringLiteral("连接失败"));
        QVERIFY(connectButton(home)->isEnabled());
        // The click changes the label at once, but the connection itself needs the network. The
        // earlier teacher was dropped, so a count of one can only be the new attempt.
        connectButton(home)->click();
        QCOMPARE(label(home, "connectionStatus")->text(), QStringLiteral("正在连接..."));
        QTRY_COMPARE(fixture->server().connectedTeachers().size(), 1);
    }

    void headImageOpensTheMenuWithALegibleLogout()
    {
        HomePage* home = openHome();
        auto* head = home->findChild<QPushButton*>(QStringLiteral("headImage"));
        QVERIFY(head);
        QCOMPARE(head->size(), QSize(42, 42));
        // The point at x = width() is just past the button's last pixel, so this states that 16
        // pixels stay free between the button and the right edge of the window.
        QCOMPARE(head->mapTo(&fixture->window(), QPoint(head->width(), 0)).x(),
                 fixture->window().width() - 16);
        QTest::mouseClick(head, Qt::LeftButton);
        QPushButton* logout = nullptr;
        // The menu is built after the click, so the lookup is repeated on each poll and the
        // pointer kept from the one that succeeds. The inner parentheses mark the assignment as
        // intended.
        QTRY_VERIFY((logout = fixture->window().findChild<QPushButton*>(QStringLiteral("logoutButton"))));
        QTRY_VERIFY(logout->isVisible());
        // The menu's entrance animation has ended.
        QTRY_VERIFY([this] {
            // Panel and effect are looked up afresh on each poll, and a missing one counts as not
            // finished yet. Waiting for full opacity matters for the measurement below: a
            // half-faded label is blended with what lies behind it and would show too little
            // contrast.
            auto* panel = fixture->window().findChild<QWidget*>(QStringLiteral("headPanel"));
            auto* fade = panel ? qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect()) : nullptr;
            return fade && fade->opacity() == 1.0;
        }());
        saveScreenshot(fixture->window(), QStringLiteral("home-header-menu"));
        // The label stands out from its fill: the strongest contrast in the button is at least 4.5 to 1.
        const QImage shot = logout->grab().toImage();
        // The sample at an eighth of the width and half the height stands for the button's fill,
        // left of the label. Positions come from the image's own size, because a grabbed image may
        // have more pixels than the widget has units.
        const QColor fill = shot.pixelColor(shot.width() / 8, shot.height() / 2);
        // Starts as the fill itself, with a contrast of 1, and moves to any pixel that differs
        // more. Antialiased edge pixels lie between fill and text colour, so the strongest one
        // found is the text's own colour.
        QColor label = fill;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = 0; y < shot.height(); ++y)
                if (contrast(fill, shot.pixelColor(x, y)) > contrast(fill, label))
                    label = shot.pixelColor(x, y);
        QVERIFY2(contrast(fill, label) >= 4.5, qPrintable(QStringLiteral("fill %1, label %2, contrast %3")
                                                              .arg(fill.name(), label.name())
                                                              .arg(contrast(fill, label))));
    }

    void connectButtonFollowsTheStatus_data() { addConnectRows(); }
    void connectButtonFollowsTheStatus()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, status);
        QFETCH(bool, enabled);
        HomePage* home = openHome();
        // The message is handed straight to the relay session, with no network in between. The
        // clock is not moved after opening the page, so the page's own attempt, due one second
        // after loading, cannot overwrite the status under test.
        home->state().homeLogic->relay().handleText(QString::fromUtf8(frame));
        QCOMPARE(label(home, "connectionStatus")->text(), status);
        QCOMPARE(connectButton(home)->isEnabled(), enabled);
    }

    void logPanelShowsTheHundredNewest()
    {
        HomePage* home = openHome();
        // Sets the virtual time so that each line carries the same known time and whole lines can
        // be compared.
        Clock::instance().setVirtualNow(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 0)));
        // 105 entries, numbered 0 to 104, overfill a panel of 100. Entries 0 to 4 fall out along
        // with anything logged while the page opened, which leaves 104 at the top and 5 at the
        // bottom.
        for (int i = 0; i < 105; ++i)
            home->state().homeLogic->addLog(QStringLiteral("entry %1").arg(i));
        const QStringList lines = logs(home);
        QCOMPARE(lines.size(), 100);
        QCOMPARE(lines.first(), QStringLiteral("08:30:00 entry 104"));
        QCOMPARE(lines.last(), QStringLiteral("08:30:00 entry 5"));
    }

    // Rows are named by the seconds left on a countdown of 900. Running 835 seconds leaves 65,
    // that is 01:05, shown as the seven pieces "0", " ", "1", " : ", "0", " ", "5".
    void timeDisplayPieces_data()
    {
        QTest::addColumn<int>("runSeconds");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("900") << 0 << QStringList{"1", " ", "5", " : ", "0", " ", "0"};
        QTest::newRow("65") << 835 << QStringList{"0", " ", "1", " : ", "0", " ", "5"};
        QTest::newRow("0") << 900 << QStringList{"0", " ", "0", " : ", "0", " ", "0"};
    }
    void timeDisplayPieces()
    {
        QFETCH(int, runSeconds);
        QFETCH(QStringList, pieces);
        HomePage* home = openHome();
        // With 0 the timer is never started, so the first row checks the display as the page
        // opens.
        if (runSeconds > 0) {
            actionButton(home, 2)->click();
            advance(std::chrono::seconds(runSeconds));
        }
        QCOMPARE(displayPieces(home), pieces);
        for (int i = 0; i < 7; ++i) {
            QLabel* piece = label(home, qPrintable(QStringLiteral("timePiece%1").arg(i)));
            QCOMPARE(piece->font().family(), AppFonts::antonRegular());
            QCOMPARE(piece->font().pixelSize(), 54);
            // Pieces 1 and 5 are the gaps between the two digits of a pair. They take up room in
            // the same font but are fully transparent, while the digits and the colon in piece 3
            // are opaque.
            QCOMPARE(piece->palette().color(QPalette::WindowText).alpha(), i == 1 || i == 5 ? 0 : 255);
        }
    }

    // The picture ending in 2_1 belongs to a timer at rest and the one ending in 2_2 to a running
    // one. The same button starts, pauses and resumes, so the picture is how the test reads which
    // of these the next press will do.
    void startPauseFollowsTheTimerToZero()
    {
        HomePage* home = openHome();
        ActionButton* startPause = actionButton(home, 2);
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_1.png"));
        startPause->click();
        QCoreApplication::processEvents();
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_2.png"));
        advance(10s);
        startPause->click();
        QCoreApplication::processEvents();
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_1.png"));
        startPause->click();
        // 10 seconds before the pause and 890 after it make up the full 900. The pause itself
        // takes no virtual time, so this also shows that resuming goes on from 890 and does not
        // start again from 900.
        advance(890s);
        QCOMPARE(displayPieces(home).join(QString()), QStringLiteral("0 0 : 0 0"));
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_2.png"));
        // Reaching 00:00 does not end the run by itself: the button keeps its running picture for
        // one more full second, and 999 ms plus 1 ms show that it changes exactly at the end of
        // it.
        advance(999ms);
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_2.png"));
        advance(1ms);
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_1.png"));
    }

    void hoverRaisesTheButton()
    {
        HomePage* home = openHome();
        ActionButton* button = actionButton(home, 3);
        QVERIFY(!button->isRaised());
        // The events are sent straight to the button, so the outcome does not depend on where a
        // real pointer is, and the flags have changed by the time sendEvent() returns.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(button, &enter);
        // Buttons are numbered from 1 and the flags from 0, so button 3 sets the third flag, at
        // index 2. The list stands in parentheses because the macro would otherwise split it at
        // its commas.
        QCOMPARE(home->state().hoverFlags, (QList<bool>{false, false, true, false}));
        QVERIFY(button->isRaised());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        QCOMPARE(home->state().hoverFlags, (QList<bool>{false, false, false, false}));
        QVERIFY(!button->isRaised());
    }

    void stopButton_data()
    {
        QTest::addColumn<QString>("unit"); // "none", "known" (the server confirms), "unknown" (it refuses)
        QTest::newRow("no unit") << QStringLiteral("none");
        QTest::newRow("unit, report succeeds") << QStringLiteral("known");
        QTest::newRow("unit, report fails") << QStringLiteral("unknown");
    }
    // Covers the three outcomes of button 3: without a unit it changes nothing, with a confirmed
    // unit it stops and clears the unit, and after a refusal it stops but keeps the unit so that
    // the report can be repeated.
    void stopButton()
    {
        QFETCH(QString, unit);
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        HomeLogic* logic = home->state().homeLogic;
        // 0 means that no unit is in progress, the first student's first unit is one the simulator
        // confirms, and 12 is one it refuses.
        const int unitId = unit == QLatin1String("none") ? 0
                           : unit == QLatin1String("known")
                               ? fixture->server().students().first().units.first().id
                               : 12;
        logic->setCurrentUnitId(unitId);
        actionButton(home, 2)->click();
        advance(125s);
        // The start message has to arrive before the frames are cleared. Were it still on its way,
        // it would turn up among the messages of the stop and spoil the exact comparisons below.
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()), QStringList{timerFrame("start")});
        fixture->server().clearTeacherFrames();

        // Capturing begins before the press, so the line about a refused report cannot be written
        // too early to be seen.
        LogCapture debugLines;
        actionButton(home, 3)->click();
        if (unit == QLatin1String("none")) {
            // The press must leave the countdown going: after 125 seconds 775 are left, and one
            // more second brings it to 774. A stop would have held it at 775 and shown the
            // summary.
            QVERIFY(home->state().countdownLogic->isRunning());
            advance(1s);
            QCOMPARE(home->state().countdownLogic->remainingSeconds(), 774);
            QVERIFY(!label(home, "timeSummary")->isVisible());
            // The relay keeps the order: a segment mark sent now arrives first when the stop sent nothing.
            home->state().countdownLogic->markSegment();
            QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()),
                         QStringList{timerFrame("segment")});
            QVERIFY(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).isEmpty());
            QCOMPARE(logic->currentUnitId(), 0);
            return;
        }
        // The report to the server and the stop message to the examinee's side travel over
        // different connections, so each is awaited separately and nothing is said about which
        // comes first.
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).size(), 1);
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()), QStringList{timerFrame("stop")});
        QCoreApplication::processEvents();
        QVERIFY(label(home, "timeSummary")->isVisible());
        // The 125 seconds run before the press, as 2 minutes and 5 seconds. The summary shows
        // whether or not the server accepts the report.
        QCOMPARE(label(home, "timeSummary")->text(), QStringLiteral("本次共用时2分5秒"));
        if (unit == QLatin1String("known")) {
            QTRY_COMPARE(logic->currentUnitId(), 0);
            return;
        }
        // Waits for the refusal to have been handled before looking at the unit. Checked earlier,
        // an id of 12 would prove nothing, since it is also the value before the answer comes.
        QTRY_VERIFY(debugLines.contains(QStringLiteral("stop failed: ")));
        QCOMPARE(logic->currentUnitId(), 12);
        // Pressing again repeats the whole stop for the unit.
        actionButton(home, 3)->click();
        // The counts go on from the first press, so two requests and two stop messages mean one
        // more of each. That the timer was already stopped does not suppress the second round.
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).size(), 2);
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()),
                     (QStringList{timerFrame("stop"), timerFrame("stop")}));
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("停止计时 - 单元ID: 12"));
        QCOMPARE(logic->currentUnitId(), 12);
    }

    void segmentsListOldestFirstAndKeptUntilReset()
    {
        HomePage* home = openHome();
        actionButton(home, 2)->click();
        // Each segment is measured from the mark before it: 75 seconds from the start give 1:15,
        // and 5 seconds more give 0:05 and not 1:20.
        advance(75s);
        auto* segment = home->findChild<QAbstractButton*>(QStringLiteral("segmentButton"));
        QVERIFY(segment);
        QCOMPARE(segment->text(), QStringLiteral("分段计时"));
        segment->click();
        advance(5s);
        segment->click();
        QCoreApplication::processEvents();
        QCOMPARE(segmentRows(home), (QStringList{"第1段用时：|1:15", "第2段用时：|0:05"}));
        const int unitId = fixture->server().students().first().units.first().id;
        // Runs the stop to its end with a unit the server confirms. The rows must outlive it, so
        // that the teacher can still read them; only reset() takes the rows and the summary away.
        QVERIFY(startTask(home->state().countdownLogic->stop(unitId))->wait());
        QCoreApplication::processEvents();
        QCOMPARE(segmentRows(home).size(), 2);
        home->state().countdownLogic->reset();
        QCoreApplication::processEvents();
        QVERIFY(segmentRows(home).isEmpty());
        QVERIFY(!label(home, "timeSummary")->isVisible());
    }

    void examPullWithoutUnitPullsAndResets()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        actionButton(home, 2)->click();
        advance(30s);
        // Waits for the start message before pulling, so that start and reset are compared in the
        // order they were sent.
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()).size(), 1);
        // With no unit in progress the pull goes ahead without a question. The timer and the log
        // are compared without waiting, so the reset must not depend on the server's answer; only
        // the messages and the request are awaited.
        actionButton(home, 1)->click();
        // The timer is back at the start at once; no question is asked.
        QCOMPARE(home->state().countdownLogic->remainingSeconds(), 900);
        QVERIFY(!home->state().countdownLogic->isRunning());
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("抽取试题"));
        QVERIFY(!fixture->window().findChild<QWidget*>(QStringLiteral("confirmDialog")));
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()),
                     (QStringList{timerFrame("start"), timerFrame("reset")}));
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/exam/pull")).size(), 1);
        // The pull opens the roster.
        QTRY_COMPARE(fixture->window().navigator().topClassName(), QStringLiteral("RosterDialog"));
        QCOMPARE(home->state().homeLogic->currentUnitId(), 0);
    }

    void examPullDuringAUnitAsks_data()
    {
        QTest::addColumn<QString>("answer"); // "yes", "no", "outside" (a click beside the dialog), "escape"
        QTest::addColumn<bool>("reportSucceeds");
        QTest::newRow("是, report succeeds") << QStringLiteral("yes") << true;
        QTest::newRow("是, report fails") << QStringLiteral("yes") << false;
        QTest::newRow("否") << QStringLiteral("no") << true;
        QTest::newRow("click outside") << QStringLiteral("outside") << true;
        QTest::newRow("Escape") << QStringLiteral("escape") << true;
    }
    // Pulling a new exam while a unit is in progress asks first whether the examinee has finished.
    // Yes stops and reports the unit and pulls only after the server has confirmed it, no pulls at
    // once and keeps the unit, and closing the dialog changes nothing.
    void examPullDuringAUnitAsks()
    {
        QFETCH(QString, answer);
        QFETCH(bool, reportSucceeds);
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        HomeLogic* logic = home->state().homeLogic;
        // Borrowed from the page's state, which keeps ownership, so it may be used only while the
        // page is open.
        Countdown* countdown = home->state().countdownLogic.get();
        // The simulator confirms a unit it knows and refuses any other.
        const int unitId = reportSucceeds ? fixture->server().students().first().units.first().id : 12;
        logic->setCurrentUnitId(unitId);
        actionButton(home, 2)->click();
        advance(20s);
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()).size(), 1);
        // The number of lines before the press. A pull and a stop both log at once, so an
        // unchanged number shows that neither has begun.
        const qsizetype logLines = logs(home).size();

        actionButton(home, 1)->click();
        Navigator& nav = fixture->window().navigator();
        QCOMPARE(nav.topClassName(), QStringLiteral("ConfirmDialog"));
        auto* dialog = nav.topWidget();
        QCOMPARE(dialog->objectName(), QStringLiteral("confirmDialog"));
        QCOMPARE(label(dialog, "confirmDialogTitle")->text(), QStringLiteral("提示"));
        QCOMPARE(label(dialog, "confirmDialogText")->text(), QStringLiteral("考生是否已完成当前答题？"));
        for (const char* name : {"confirmYes", "confirmNo"})
            QCOMPARE(dialog->findChild<QPushButton*>(QLatin1String(name))->size(), QSize(120, 45));
        // Nothing happens before the answer.
        QCOMPARE(countdown->remainingSeconds(), 880);
        QCOMPARE(logs(home).size(), logLines);
        saveScreenshot(fixture->window(), QStringLiteral("home-confirm-dialog"));

        LogCapture debugLines;
        if (answer == QLatin1String("outside") || answer == QLatin1String("escape")) {
            if (answer == QLatin1String("outside")) {
                // The click goes to the barrier near its top left corner, well away from the
                // dialog in front of it.
                QTest::mouseClick(nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier")),
                                  Qt::LeftButton, {}, QPoint(5, 5));
            } else {
                // The dialog has the focus.
                QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
                // The key goes to whichever widget has the focus. The check before it makes sure
                // that this lies within the dialog, or Escape would test some other widget.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            }
            // Closed, and nothing else: no pull (it logs at once), no reset, the unit stays.
            QCOMPARE(nav.routeNames(), QStringList{"HomePage"});
            QCOMPARE(logs(home).size(), logLines);
            QVERIFY(countdown->isRunning());
            QCOMPARE(logic->currentUnitId(), unitId);
            return;
        }
        const bool yes = answer == QLatin1String("yes");
        dialog->findChild<QPushButton*>(yes ? QStringLiteral("confirmYes") : QStringLiteral("confirmNo"))
            ->click();
        // Only the first route and the absence of the question are fixed here. The list is not
        // compared as a whole, because a pull opens the roster on top of the home page as soon as
        // its answer arrives.
        QCOMPARE(nav.routeNames().first(), QStringLiteral("HomePage"));
        QVERIFY(!nav.routeNames().contains(QStringLiteral("ConfirmDialog")));
        if (!yes) {
            // Pull and reset at once; the unit stays current, so the next press asks again.
            QCOMPARE(countdown->remainingSeconds(), 900);
            QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("抽取试题"));
            QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/exam/pull")).size(), 1);
            QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()),
                         (QStringList{timerFrame("start"), timerFrame("reset")}));
            QVERIFY(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).isEmpty());
            QCOMPARE(logic->currentUnitId(), unitId);
            return;
        }
        // The stop line is the newest one, so no pull has been logged yet: the pull has to wait
        // for the server's confirmation of the unit.
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("停止计时 - 单元ID: %1").arg(unitId));
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).size(), 1);
        if (reportSucceeds) {
            // Only once the server has confirmed the unit: pull, reset, no unit.
            QTRY_COMPARE(logic->currentUnitId(), 0);
            QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("抽取试题"));
            QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/exam/pull")).size(), 1);
            QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()),
                         (QStringList{timerFrame("start"), timerFrame("stop"), timerFrame("reset")}));
            // The stop came first and the reset after it, so the timer is back at 900 and no
            // longer counts as stopped. Without the reset the values would be those of the refused
            // case, stopped at 880.
            QVERIFY(!countdown->isStopped());
            QCOMPARE(countdown->remainingSeconds(), 900);
            QCOMPARE(fixture->server().completedUnitIds(), QList<int>{unitId});
            return;
        }
        // The completion was refused: no pull, no reset, the unit stays.
        QTRY_VERIFY(debugLines.contains(QStringLiteral("stop failed: ")));
        // Compared only after the refusal has been logged, when a wrongly sent reset would already
        // be on its way. The log's newest line is still that of the stop, which shows that no pull
        // was begun.
        QTRY_COMPARE(timerFramesOf(fixture->server().teacherFrames()),
                     (QStringList{timerFrame("start"), timerFrame("stop")}));
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("停止计时 - 单元ID: 12"));
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/exam/pull")).isEmpty());
        QVERIFY(countdown->isStopped());
        QCOMPARE(countdown->remainingSeconds(), 880);
        QCOMPARE(logic->currentUnitId(), 12);
    }

    // The panel has two layers, the hint and the list, and exactly one of them may be visible
    // before and after a run. The cards are compared with what the simulator holds for the unit,
    // so decryption and order are covered too.
    void questionLayers()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        auto* empty = home->findChild<QWidget*>(QStringLiteral("questionEmptyLayer"));
        auto* list = questionList(home);
        QVERIFY(empty && list);
        QVERIFY(empty->isVisible());
        QVERIFY(!list->isVisible());
        QCOMPARE(label(home, "questionEmptyText")->text(), QStringLiteral("等待抽取考生试题"));

        const PracticeStudent student = runFromRoster(home);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!empty->isVisible());
        QVERIFY(list->isVisible());
        const QList<PracticeQuestion> expected = fixture->server().unit(student.units.first().id).questions;
        QCOMPARE(list->cardCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QModelIndex card = list->model()->index(i, 0);
            QCOMPARE(card.data(QuestionModel::TitleRole).toString(), expected.at(i).title);
            QCOMPARE(card.data(QuestionModel::AnswerRole).toString(), expected.at(i).answer);
            // A screen reader names the card by its number and title.
            QCOMPARE(card.data(Qt::AccessibleTextRole).toString(),
                     QStringLiteral("第%1题：%2").arg(i + 1).arg(expected.at(i).title));
        }
        // The examinee panel shows the student's details.
        QCOMPARE(label(home, "studentName")->text(), student.name);
        QCOMPARE(label(home, "jobCode")->text(), student.jobCode);
        QCOMPARE(label(home, "jobName")->text(), student.jobName);
        QCOMPARE(label(home, "majorNames")->text(), student.majorNames.join(QStringLiteral(", ")));
        QCOMPARE(label(home, "jobDesc")->text(), student.jobDesc);
    }

    void runFromRosterHighlightsCardZeroAfterTheFirstFrame()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        QuestionList* list = questionList(home);
        // What each painted frame of the list finds: is card 0 highlighted, has the view been moved to it.
        FrameWatch frames(list);
        runFromRoster(home, 12);
        QVERIFY(!QTest::currentTestFailed());
        ExamLogic* exam = home->state().examLogic;
        QCOMPARE(exam->highlightedIndexes(), QList<int>{0});
        QTRY_VERIFY(exam->scrolledToHighlight());
        QVERIFY(!frames.states.isEmpty());
        // The first frame with cards must already show the highlight, while the move to it comes
        // later. Were the flag true here, the view would have been placed before the cards had
        // been drawn once.
        QCOMPARE(frames.states.first(), (FrameWatch::State{true, false}));
        QVERIFY(list->isHighlighted(0));
        QVERIFY(!list->isHighlighted(1));
        // Card 0 cannot reach the middle: the list stands at its top, also once every card has its place.
        QTRY_VERIFY(list->cardRect(list->cardCount() - 1).isValid());
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QCOMPARE(list->verticalScrollBar()->value(), 0);
    }

    void cardClickHighlightsAndMovesTheExaminee()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        runFromRoster(home, 12);
        QVERIFY(!QTest::currentTestFailed());
        ExamLogic* exam = home->state().examLogic;
        QuestionList* list = questionList(home);
        QTRY_VERIFY(exam->scrolledToHighlight());
        PracticeExaminee& examinee = fixture->server().examinee();
        // Drops what the start of the run sent, so that the lists compared below hold only the
        // messages caused by this test's clicks and keys.
        examinee.clearFrames();
        // Builds the message the examinee must receive word for word. The first argument fills in
        // the login code and the second the index of the card, counted from 0, so the seventh card
        // sends "6".
        const auto animate = [this](int index) {
            return QStringLiteral(
                       R"({"type":"animate","code":"%1","user_type":"teacher","status":3,"message":"%2"})")
                .arg(fixture->server().loginCode())
                .arg(index);
        };

        // Every card has its place (they are laid out in small batches); the seventh lies below the middle of
        // the view, so that the list has to move.
        QTRY_VERIFY(list->cardRect(list->cardCount() - 1).isValid());
        QVERIFY(list->cardRect(6).center().y() > list->viewport()->height() / 2);
        // Created after the layout has settled, so the first state it records belongs to a frame
        // painted after the click.
        FrameWatch frames(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cardRect(6).center());
        QCOMPARE(exam->highlightedIndexes(), QList<int>{6});
        QVERIFY(list->isHighlighted(6));
        QVERIFY(!list->isHighlighted(0));
        // A new highlight clears the flag until its own scroll has ended, which is what lets
        // callers wait on it for the latest click.
        QVERIFY(!exam->scrolledToHighlight());
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("animate")), QStringList{animate(6)});

        // After the next frame the 500 ms ease-in-out scroll to the middle, on the clock.
        QTRY_VERIFY(!frames.states.isEmpty());
        QCoreApplication::processEvents();
        const int from = list->verticalScrollBar()->value();
        advance(96ms); // six frames
        const int early = list->verticalScrollBar()->value();
        advance(160ms); // 256 ms: just past half the time
        const int halfway = list->verticalScrollBar()->value();
        // 96 + 160 + 243 ms make 499, one short of the full 500. The flag must still be false here
        // and true after the last millisecond.
        advance(243ms);
        QVERIFY(!exam->scrolledToHighlight());
        advance(1ms);
        QVERIFY(exam->scrolledToHighlight());
        const int to = list->verticalScrollBar()->value();
        QVERIFY(to > from);
        // Slow at the start (a fifth of the time covers well under a fifth of the way), half way at half the
        // time.
        const QString figures = QStringLiteral("%1 %2 %3 %4").arg(from).arg(early).arg(halfway).arg(to);
        // At 96 of 500 ms a steady scroll would have covered 0.19 of the way and failed the limit
        // of an eighth. The strict lower bound also demands that the scroll has already begun.
        QVERIFY2(early > from && early - from < (to - from) / 8, qPrintable(figures));
        // At 256 ms an easing that is the same at both ends has just passed the middle, so the
        // position may be off by less than a twentieth of the way.
        QVERIFY2(qAbs(halfway - (from + to) / 2) < (to - from) / 20, qPrintable(figures));
        // One pixel of tolerance, because the centre and half the height are rounded to whole
        // numbers.
        QVERIFY(qAbs(list->cardRect(6).center().y() - list->viewport()->height() / 2) <= 1);

        // The highlighted card again: the examinee is sent there again.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cardRect(6).center());
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("animate")), (QStringList{animate(6), animate(6)}));
        // Enter on the current card does what a click does.
        list->setCurrentIndex(list->model()->index(7, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(exam->highlightedIndexes(), QList<int>{7});
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("animate")),
                     (QStringList{animate(6), animate(6), animate(7)}));
    }

    void examineeValuesWrapAndAreNeverCut()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().first();
        // The student's details as a long record could hold them.
        PracticeJson answer = server.questionsData(student.id, student.units.first().id);
        answer["student"]["name"] = "欧阳诸葛慕容司马上官端木令狐皇甫长孙宇文尉迟公孙轩辕";
        answer["student"]["job_code"] = "GWDM-2024-SHENGZHI-JIGUAN-000000000000123456789";
        answer["student"]["job_name"] = "市级机关综合管理岗（面向应届高校毕业生及服务基层项目人员）";
        answer["student"]["major_names"] = PracticeJson::array(
            {"汉语言文学", "行政管理", "公共事业管理", "计算机科学与技术", "法学（知识产权方向）"});
        answer["student"]["job_desc"] =
            "负责文稿起草、会议组织、信息报送与政务公开工作，协助开展调查研究，参与重点项目督查督办，"
            "承担领导交办的其他事项；see https://example.org/positions/very-long-path-without-spaces";
        server.injectFault(PracticeFault::data(answer), 1, QStringLiteral("/teacher/exam/questions"));
        runFromRoster(home);
        QVERIFY(!QTest::currentTestFailed());
        QCoreApplication::processEvents();

        auto* scroll = home->findChild<QScrollArea*>(QStringLiteral("userInfoScroll"));
        QWidget* rows = scroll->widget();
        for (const char* name : {"studentName", "jobCode", "jobName", "majorNames", "jobDesc"}) {
            QLabel* value = label(home, name);
            const QString what = QString::fromLatin1(name);
            QVERIFY2(value->width() > 0, qPrintable(what));
            // Inside the panel's width, and as tall as its wrapped lines need.
            QVERIFY2(value->geometry().right() < rows->width(), qPrintable(what));
            QVERIFY2(value->height() >= value->heightForWidth(value->width()), qPrintable(what));
            // Nothing drawn on its last column or row: no line runs out of it.
            const QImage drawn = value->grab().toImage();
            // The top right corner is taken as the background colour. Text that was cut off would
            // reach the label's edge, so any other colour in the last column or the last row
            // counts as a cut line.
            const QColor background = drawn.pixelColor(drawn.width() - 1, 0);
            for (int y = 0; y < drawn.height(); ++y)
                QVERIFY2(drawn.pixelColor(drawn.width() - 1, y) == background, qPrintable(what));
            for (int x = 0; x < drawn.width(); ++x)
                QVERIFY2(drawn.pixelColor(x, drawn.height() - 1) == background, qPrintable(what));
        }
        QCOMPARE(label(home, "jobCode")->text(),
                 QStringLiteral("GWDM-2024-SHENGZHI-JIGUAN-000000000000123456789"));
        QVERIFY(label(home, "jobDesc")->height() > 3 * label(home, "jobDesc")->fontMetrics().height());
        // Longer than the panel: the rows scroll, down to the last line.
        QVERIFY(rows->height() > scroll->viewport()->height());
        // The scroll range must be exactly the part that does not fit. A smaller maximum would
        // leave the last lines out of reach.
        QCOMPARE(scroll->verticalScrollBar()->maximum(), rows->height() - scroll->viewport()->height());
        saveScreenshot(fixture->window(), QStringLiteral("home-examinee-long-values"));
    }

    // A question whose decrypted bytes end inside a character: one U+FFFD for the cut-off character (as the
    // examinee's side decodes it), on the card and in the "question" message the examinee receives.
    void cutOffQuestionTextGetsOneReplacement()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().first();
        PracticeJson answer = server.questionsData(student.id, student.units.first().id);
        // "中" and the first two bytes of "文"; "答" and the first three bytes of "😀".
        answer["questions"][0]["topic_title_encr"] =
            toStd(server.encryptBytes(QByteArray::fromHex("e4b8ade696")));
        answer["questions"][0]["topic_answer_encr"] =
            toStd(server.encryptBytes(QByteArray::fromHex("e7ad94f09f98")));
        server.injectFault(PracticeFault::data(answer), 1, QStringLiteral("/teacher/exam/questions"));
        server.examinee().clearFrames();
        runFromRoster(home);
        QVERIFY(!QTest::currentTestFailed());

        // One replacement for the whole remainder. A decoder that replaced each byte would give
        // two in the title and three in the answer, and the card would no longer match what the
        // examinee sees.
        const QString title = QStringLiteral("中\uFFFD");
        const QString answerText = QStringLiteral("答\uFFFD");
        const QModelIndex card = questionList(home)->model()->index(0, 0);
        QCOMPARE(card.data(QuestionModel::TitleRole).toString(), title);
        QCOMPARE(card.data(QuestionModel::AnswerRole).toString(), answerText);
        QTRY_COMPARE(server.examinee().framesOfType(QStringLiteral("question")).size(), 1);
        // The message is parsed before comparing, so it does not matter whether the characters
        // were sent as they are or as escapes.
        const Json sent =
            Json::parse(toStd(server.examinee().framesOfType(QStringLiteral("question")).first()));
        QCOMPARE(sent["questions"][0]["title"], Json(toStd(title)));
        QCOMPARE(sent["questions"][0]["answer"], Json(toStd(answerText)));
    }

    // "✅" and "🎓" from the server in a question, the student's name and a roster row, and in the log: each
    // is drawn, in colour, from the emoji face the text falls back to.
    void emojiAreDrawnInColour()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().first();
        const QString name = QStringLiteral("张三✅🎓");
        const QString title = QStringLiteral("✅ 毕业季🎓：谈谈你对“终身学习”的理解");
        // The name reaches the page twice, in the pulled exam for the roster and in the questions
        // answer for the examinee panel, so both answers are replaced.
        server.injectFault(
            PracticeFault::data(Json{{"id", server.examId()},
                                     {"name", "结构化面试模拟练习"},
                                     {"students", Json::array({Json{{"student_id", student.id},
                                                                    {"student_name", toStd(name)},
                                                                    {"job_code", toStd(student.jobCode)},
                                                                    {"job_name", toStd(student.jobName)},
                                                                    {"practiced_count", 0},
                                                                    {"not_practiced_count", 1}}})}}),
            1, QStringLiteral("/teacher/exam/pull"));
        PracticeJson answer = server.questionsData(student.id, student.units.first().id);
        answer["student"]["name"] = toStd(name);
        answer["questions"][0]["topic_title_encr"] = toStd(server.encrypt(title));
        server.injectFault(PracticeFault::data(answer), 1, QStringLiteral("/teacher/exam/questions"));
        HomeLogic* logic = home->state().homeLogic;
        logic->addLog(QStringLiteral("✅ 已确认 🎓"));
        QString problem;

        // The roster's row.
        server.examinee().setChoice(0, 0);
        server.examinee().start();
        QTRY_COMPARE(logic->connectionStatus(), paired);
        actionButton(home, 1)->click();
        WidgetGrid* roster = nullptr;
        QTRY_VERIFY((roster = fixture->window().findChild<WidgetGrid*>(QStringLiteral("rosterGrid"))) &&
                    roster->isVisible());
        const QModelIndex rosterName = roster->model()->index(0, 0);
        QCOMPARE(rosterName.data().toString(), name);
        QVERIFY2(everyCharacterHasAGlyph(name, roster->font(), &problem), qPrintable(problem));
        // The glyph check shows that some face has the emoji, and the green pixels show that it is
        // drawn in colour. Only the row's own rectangle is grabbed, so green elsewhere cannot make
        // up for it.
        QVERIFY(greenPixels(roster->viewport()->grab(roster->visualRect(rosterName)).toImage()) > 20);
        saveScreenshot(fixture->window(), QStringLiteral("home-emoji-roster"));

        // The question card and the examinee panel.
        clickStart(roster, 0);
        QTRY_VERIFY(logic->selectedUnitId() > 0);
        advance(1s);
        // value(0) gives an empty question while the list is still empty, so polling before the
        // questions arrive does no harm.
        QTRY_COMPARE(home->state().examLogic->questions().value(0).title, title);
        QuestionList* list = questionList(home);
        QTRY_VERIFY(list->cardRect(0).isValid());
        QCoreApplication::processEvents();
        QVERIFY2(everyCharacterHasAGlyph(title, list->font(), &problem), qPrintable(problem));
        QVERIFY(greenPixels(list->viewport()->grab(list->cardRect(0)).toImage()) > 20);
        QLabel* studentName = label(home, "studentName");
        QCOMPARE(studentName->text(), name);
        QVERIFY2(everyCharacterHasAGlyph(name, studentName->font(), &problem), qPrintable(problem));
        QVERIFY(greenPixels(studentName->grab().toImage()) > 20);

        // The operation log.
        auto* log = home->findChild<QListWidget*>(QStringLiteral("systemLogList"));
        // The log puts the time in front of each entry, so the line is matched by its end.
        QVERIFY(!log->findItems(QStringLiteral("✅ 已确认 🎓"), Qt::MatchEndsWith).isEmpty());
        QVERIFY2(everyCharacterHasAGlyph(QStringLiteral("✅ 已确认 🎓"), log->font(), &problem),
                 qPrintable(problem));
        QVERIFY(greenPixels(log->viewport()->grab().toImage()) > 20);
        advance(2s); // the pairing's hint goes
        QCoreApplication::processEvents();
        saveScreenshot(fixture->window(), QStringLiteral("home-emoji"));
    }

    void screenshotDuringAPractice()
    {
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        runFromRoster(home, 8);
        QVERIFY(!QTest::currentTestFailed());
        QuestionList* list = questionList(home);
        QTRY_VERIFY(home->state().examLogic->scrolledToHighlight());
        QTRY_VERIFY(list->cardRect(list->cardCount() - 1).isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cardRect(3).center());
        QTRY_VERIFY(home->state().examLogic->highlightedIndexes() == QList<int>{3});
        QCoreApplication::processEvents();
        // Longer than the 500 ms of the scroll, so the card has reached its place before it is
        // measured and the picture taken. The events are processed first, since the scroll waits
        // for a painted frame.
        advance(600ms);
        QVERIFY(home->state().examLogic->scrolledToHighlight());
        // The fourth card stands in the middle of the list.
        QVERIFY(qAbs(list->cardRect(3).center().y() - list->viewport()->height() / 2) <= 1);
        actionButton(home, 2)->click();
        auto* segment = home->findChild<QAbstractButton*>(QStringLiteral("segmentButton"));
        // The marks fall after 95, 142 and 61 seconds, shown as 1:35, 2:22 and 1:01. With the 7
        // seconds that follow, 305 have run, and 900 less 305 leaves 595, shown as 09:55.
        for (const int seconds : {95, 142, 61}) {
            advance(std::chrono::seconds(seconds));
            segment->click();
        }
        advance(7s);
        QCoreApplication::processEvents();
        QCOMPARE(segmentRows(home),
                 (QStringList{"第1段用时：|1:35", "第2段用时：|2:22", "第3段用时：|1:01"}));
        QCOMPARE(displayPieces(home).join(QString()), QStringLiteral("0 9 : 5 5"));
        // While the timer runs the button is announced as the one that pauses it, so the name
        // follows the action and not the state.
        QCOMPARE(actionButton(home, 2)->accessibleName(), QStringLiteral("暂停计时"));
        saveScreenshot(fixture->window(), QStringLiteral("home-during-practice"));
    }

private:
    // A practice run as the teacher starts it: button 1 with no unit in progress pulls the exam, "开始练习"
    // on the first student's row, and the examinee chooses the student's first unit at once. With a count,
    // that unit has so many long questions (enough for the list to scroll).
    PracticeStudent runFromRoster(HomePage* home, int questionCount = 0)
    {
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().first();
        // Has to be set before the examinee can choose the unit. With the default of 0 the unit
        // keeps its own questions.
        if (questionCount > 0)
            server.setUnitQuestions(student.units.first().id, longQuestions(questionCount));
        server.examinee().setChoice(0, 0);
        server.examinee().start();
        // The QTRY macros leave with a plain return, which a function with a result does not
        // allow, so each stands in a lambda. A failure ends just that lambda and this function
        // goes on, which is why callers must check currentTestFailed().
        [&] { QTRY_COMPARE(home->state().homeLogic->connectionStatus(), paired); }();
        actionButton(home, 1)->click();
        WidgetGrid* roster = nullptr;
        [&] {
            QTRY_VERIFY((roster = fixture->window().findChild<WidgetGrid*>(QStringLiteral("rosterGrid"))) &&
                        roster->isVisible());
        }();
        // After a failed wait there is no grid to click on. The student is returned all the same,
        // and the failure already recorded stops the caller.
        if (!roster)
            return student;
        clickStart(roster, 0);
        [&] { QTRY_VERIFY(home->state().homeLogic->selectedUnitId() > 0); }();
        advance(1s); // the run looks for the choice once a second
        // Read from the server and not from the student's copy, which was taken before the
        // questions were replaced.
        const qsizetype count = server.unit(student.units.first().id).questions.size();
        [&] { QTRY_COMPARE(home->state().examLogic->questions().size(), count); }();
        return student;
    }

    // A click on the start button of the roster's row.
    static void clickStart(WidgetGrid* roster, int row)
    {
        // The button is painted by the grid and is no widget of its own, so the click goes to the
        // viewport, at the middle of the rectangle the grid gives for this cell.
        const QModelIndex action = roster->model()->index(row, StudentDataSource::ActionColumn);
        QTest::mouseClick(roster->viewport(), Qt::LeftButton, {}, roster->drawnButtonRect(action).center());
    }

    // Questions of the length a real unit has, enough of them for the list to scroll.
    static QList<PracticeQuestion> longQuestions(int count)
    {
        QList<PracticeQuestion> questions;
        for (int i = 0; i < count; ++i)
            questions.append(
                {QStringLiteral("第%1题：结合报考岗位，谈谈你对“基层治理现代化”的理解，并说明在"
                                "工作中如何落实。")
                     .arg(i + 1),
                 QStringLiteral("要点：表明观点，分析原因，提出对策；明确目标，做好调研与分工，细化"
                                "方案，组织实施并总结反馈；稳定现场秩序，及时沟通解释，采取补救措施，"
                                "事后复盘改进。")});
        return questions;
    }

    static QuestionList* questionList(QWidget* home)
    {
        return home->findChild<QuestionList*>(QStringLiteral("questionList"));
    }

    // Records, at each painted frame of the question list that shows cards, whether card 0 is highlighted
    // and whether the view has been moved to the highlighted card.
    class FrameWatch : public QObject
    {
    public:
        // The two facts are stored together as they stood at one frame, and compared member by
        // member, so a test can name the state it expects of a single frame.
        struct State
        {
            bool cardZeroHighlighted;
            bool scrolledToHighlight;
            friend bool operator==(const State&, const State&) = default;
        };

        // A scroll area receives its paint events on the viewport, so the filter is installed
        // there. Qt drops the filter by itself when this object is destroyed at the end of the
        // test.
        explicit FrameWatch(QuestionList* list) : list(list) { list->viewport()->installEventFilter(this); }

        QList<State> states;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The filter runs before the list handles the event, so what is stored is the state
            // the frame is about to draw. Frames without cards are left out, which makes the first
            // entry the first frame with cards.
            if (event->type() == QEvent::Paint && list->cardCount() > 0)
                if (ExamLogic* exam = Registry::instance().find<ExamLogic>())
                    states.append({list->isHighlighted(0), exam->scrolledToHighlight()});
            // False lets the paint event go on to the list; true would swallow it and the list
            // would not be drawn.
            return false;
        }

    private:
        QuestionList* list;
    };

    HomePage* openHome()
    {
        fixture->window().navigator().push<HomePage>();
        // The cast gives null when the page on top is not a HomePage, and the tests then stop at
        // their first use of it.
        return qobject_cast<HomePage*>(fixture->window().navigator().topWidget());
    }

    HomePage* connectedHome()
    {
        HomePage* home = openHome();
        // Exactly the delay after which the page begins to connect. The wait that follows is in
        // real time, for the relay's answer, and the page is returned even when that wait fails.
        advance(1s);
        [&] { QTRY_COMPARE(home->state().homeLogic->connectionStatus(), teacherOnline); }();
        return home;
    }

    // WCAG contrast ratio of two colours.
    static double contrast(const QColor& a, const QColor& b)
    {
        // Undoes the gamma curve of each channel and weights the three by how bright they look,
        // green the most. The result runs from 0 for black to 1 for white.
        auto luminance = [](const QColor& c) {
            auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = luminance(a), lb = luminance(b);
        // The lighter colour goes on top, so the order of the arguments does not matter. Black and
        // white give 1.05 / 0.05 = 21, and equal colours give 1.
        return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
    }

    static QLabel* label(QWidget* home, const char* name)
    {
        auto* found = home->findChild<QLabel*>(QLatin1String(name));
        // Ends the program with the missing name, so callers can use the result without checking
        // it. The button helpers below return null in that case.
        if (!found)
            qFatal("no label %s", name);
        return found;
    }
    static QPushButton* connectButton(QWidget* home)
    {
        return home->findChild<QPushButton*>(QStringLiteral("connectButton"));
    }
    static ActionButton* actionButton(QWidget* home, int number)
    {
        return home->findChild<ActionButton*>(QStringLiteral("actionButton%1").arg(number));
    }
    static QStringList logs(QWidget* home)
    {
        // Reads the panel from top to bottom, which is newest first, so logs(home).first() is the
        // latest entry.
        auto* list = home->findChild<QListWidget*>(QStringLiteral("systemLogList"));
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    static QStringList displayPieces(QWidget* home)
    {
        QStringList pieces;
        for (int i = 0; i < 7; ++i)
            pieces << label(home, qPrintable(QStringLiteral("timePiece%1").arg(i)))->text();
        return pieces;
    }
    // "label|value" per row, top to bottom.
    static QStringList segmentRows(QWidget* home)
    {
        QStringList rows;
        // Rows are numbered from 0 without gaps, and the first number with no widget ends the
        // list. It goes by existence and not by visibility, so an empty result means that the rows
        // are gone and not merely hidden.
        for (int i = 0;; ++i) {
            auto* row = home->findChild<QWidget*>(QStringLiteral("segmentRow%1").arg(i));
            if (!row)
                return rows;
            rows << row->findChild<QLabel*>(QStringLiteral("segmentLabel"))->text() + QLatin1Char('|') +
                        row->findChild<QLabel*>(QStringLiteral("segmentValue"))->text();
        }
    }

    // Holds the window and the simulator for the length of one test. Pointers to the page, its
    // logic or its widgets are valid only until cleanup() resets it.
    std::unique_ptr<WindowFixture> fixture;
};

// The moc file is included below because a class with Q_OBJECT is defined in this source file; its
// generated code needs to see the full class and so has to come after it.
QUORVANE_TEST_MAIN(HomeTest)
#include "tst_home.moc"
