// The home screen offscreen, against the practice simulator (REST over TLS, relay over WSS) on the virtual
// clock.
#include "support/screenshot.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"

#include "api/ws_api.h"
#include "app/home/action_button.h"
#include "app/home/countdown_logic.h"
#include "app/home/home_logic.h"
#include "app/home/home_page.h"
#include "app/home/timer_panel_view.h"
#include "app/routes.h"
#include "common/config_util.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "theme/app_fonts.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <cmath>

using namespace std::chrono_literals;

namespace {
const QString paired = QStringLiteral("匹配成功");
const QString teacherOnline = QStringLiteral("教师端已连接");

QString timerFrame(const char* action)
{
    return QStringLiteral(R"({"type":"timer","user_type":"teacher","status":3,"message":"%1"})")
        .arg(QLatin1String(action));
}

void advance(std::chrono::milliseconds by)
{
    Clock::instance().advance(by);
}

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

class HomeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // As the running client looks: the default theme with its fonts, palette and style sheet.
        ThemeUtil::apply(*qApp, chooseTheme(QString()).theme());
        Routes::registerDialogs();
    }
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->useRelay();
        fixture->signIn();
        fixture->window().show();
    }
    void cleanup()
    {
        fixture.reset();
        WebSocketService::instance().disconnect();
        WebSocketService::instance().dispose();
        ConfigUtil::resetToStartValues();
    }

    void fontsAreKnownByTheirNames()
    {
        QVERIFY(AppFonts::load());
        QCOMPARE(QFontInfo(QFont(AppFonts::antonRegular())).family(), QStringLiteral("Anton"));
        QCOMPARE(QFontInfo(QFont(AppFonts::oppoSans())).family(), QStringLiteral("WenQuanYi Micro Hei"));
        // Every character the two faces draw is in them.
        const QFontMetrics anton{QFont(AppFonts::antonRegular())};
        for (const QChar c : QStringLiteral("0123456789 :"))
            QVERIFY2(anton.inFont(c), qPrintable(QString(c)));
        const QFontMetrics oppo{QFont(AppFonts::oppoSans())};
        for (const QChar c : QStringLiteral("0123456789:第段用时："))
            QVERIFY2(oppo.inFont(c), qPrintable(QString(c)));
    }

    void connectsOneSecondAfterLoadingAndPairs()
    {
        HomePage* home = openHome();
        HomeLogic* logic = home->state().homeLogic;
        QTRY_COMPARE(logic->loginCode(), fixture->server().loginCode());
        QCOMPARE(label(home, "loginCode")->text(), fixture->server().loginCode());
        QCOMPARE(logic->connectionStatus(), QStringLiteral("未连接"));
        advance(999ms);
        QCOMPARE(logic->connectionStatus(), QStringLiteral("未连接"));
        QVERIFY(connectButton(home)->isEnabled());
        advance(1ms);
        QCOMPARE(logic->connectionStatus(), QStringLiteral("正在连接..."));
        QCOMPARE(label(home, "connectionStatus")->text(), QStringLiteral("正在连接..."));
        QVERIFY(!connectButton(home)->isEnabled());
        QTRY_COMPARE(label(home, "connectionStatus")->text(), teacherOnline);

        fixture->server().examinee().start();
        QTRY_COMPARE(label(home, "connectionStatus")->text(), paired);
        QVERIFY(!connectButton(home)->isEnabled());
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("开始连接服务器"));
        saveScreenshot(fixture->window(), QStringLiteral("home-before-practice"));

        // The relay goes: the next heartbeat finds it down, and the button offers a new attempt.
        fixture->server().dropTeachers();
        QTRY_VERIFY(!WebSocketService::instance().isConnected());
        advance(10s);
        QCOMPARE(label(home, "connectionStatus")->text(), QStringLiteral("连接失败"));
        QVERIFY(connectButton(home)->isEnabled());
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
        QCOMPARE(head->mapTo(&fixture->window(), QPoint(head->width(), 0)).x(),
                 fixture->window().width() - 16);
        QTest::mouseClick(head, Qt::LeftButton);
        QPushButton* logout = nullptr;
        QTRY_VERIFY((logout = fixture->window().findChild<QPushButton*>(QStringLiteral("logoutButton"))));
        QTRY_VERIFY(logout->isVisible());
        // The menu's entrance animation has ended.
        QTRY_VERIFY([this] {
            auto* panel = fixture->window().findChild<QWidget*>(QStringLiteral("headPanel"));
            auto* fade = panel ? qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect()) : nullptr;
            return fade && fade->opacity() == 1.0;
        }());
        saveScreenshot(fixture->window(), QStringLiteral("home-header-menu"));
        // The label stands out from its fill: the strongest contrast in the button is at least 4.5 to 1.
        const QImage shot = logout->grab().toImage();
        const QColor fill = shot.pixelColor(shot.width() / 8, shot.height() / 2);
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
        home->state().homeLogic->handleIncomingMessage(Json::parse(frame.toStdString()));
        QCOMPARE(label(home, "connectionStatus")->text(), status);
        QCOMPARE(connectButton(home)->isEnabled(), enabled);
    }

    void logPanelShowsTheHundredNewest()
    {
        HomePage* home = openHome();
        Clock::instance().setVirtualNow(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 0)));
        for (int i = 0; i < 105; ++i)
            home->state().homeLogic->addLog(QStringLiteral("entry %1").arg(i));
        const QStringList lines = logs(home);
        QCOMPARE(lines.size(), 100);
        QCOMPARE(lines.first(), QStringLiteral("08:30:00 entry 104"));
        QCOMPARE(lines.last(), QStringLiteral("08:30:00 entry 5"));
    }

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
        if (runSeconds > 0) {
            actionButton(home, 2)->click();
            advance(std::chrono::seconds(runSeconds));
        }
        QCOMPARE(displayPieces(home), pieces);
        for (int i = 0; i < 7; ++i) {
            QLabel* piece = label(home, qPrintable(QStringLiteral("timePiece%1").arg(i)));
            QCOMPARE(piece->font().family(), AppFonts::antonRegular());
            QCOMPARE(piece->font().pixelSize(), 54);
            QCOMPARE(piece->palette().color(QPalette::WindowText).alpha(), i == 1 || i == 5 ? 0 : 255);
        }
    }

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
        advance(890s);
        QCOMPARE(displayPieces(home).join(QString()), QStringLiteral("0 0 : 0 0"));
        QCOMPARE(startPause->picture(), QStringLiteral(":/assets/images/exam_btn_bg2_2.png"));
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
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(button, &enter);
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
    void stopButton()
    {
        QFETCH(QString, unit);
        HomePage* home = connectedHome();
        QVERIFY(!QTest::currentTestFailed());
        HomeLogic* logic = home->state().homeLogic;
        const int unitId = unit == QLatin1String("none") ? 0
                           : unit == QLatin1String("known")
                               ? fixture->server().students().first().units.first().id
                               : 12;
        logic->setCurrentUnitId(unitId);
        actionButton(home, 2)->click();
        advance(125s);
        fixture->server().clearTeacherFrames();

        LogCapture log;
        actionButton(home, 3)->click();
        if (unit == QLatin1String("none")) {
            QVERIFY(home->state().countdownLogic->isRunning());
            advance(1s);
            QCOMPARE(home->state().countdownLogic->remainingSeconds(), 774);
            QVERIFY(!label(home, "timeSummary")->isVisible());
            QCOMPARE(fixture->teacherFramesSoFar(), QStringList());
            QVERIFY(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).isEmpty());
            QCOMPARE(logic->currentUnitId(), 0);
            return;
        }
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).size(), 1);
        QTRY_COMPARE(fixture->server().teacherFrames(), QStringList{timerFrame("stop")});
        QCoreApplication::processEvents();
        QVERIFY(label(home, "timeSummary")->isVisible());
        QCOMPARE(label(home, "timeSummary")->text(), QStringLiteral("本次共用时2分5秒"));
        if (unit == QLatin1String("known")) {
            QTRY_COMPARE(logic->currentUnitId(), 0);
            return;
        }
        QTRY_VERIFY(log.contains(QStringLiteral("stop failed: "))); // the stop has ended
        QCOMPARE(logic->currentUnitId(), 12);
        // Pressing again repeats the whole stop for the unit.
        actionButton(home, 3)->click();
        QTRY_COMPARE(fixture->server().requests(QStringLiteral("/teacher/unit/complete")).size(), 2);
        QTRY_COMPARE(fixture->server().teacherFrames(),
                     (QStringList{timerFrame("stop"), timerFrame("stop")}));
        QCOMPARE(logs(home).first().section(u' ', 1), QStringLiteral("停止计时 - 单元ID: 12"));
        QCOMPARE(logic->currentUnitId(), 12);
    }

    void segmentsListOldestFirstAndKeptUntilReset()
    {
        HomePage* home = openHome();
        actionButton(home, 2)->click();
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
        QVERIFY(startTask(home->state().countdownLogic->stop(unitId))->wait());
        QCoreApplication::processEvents();
        QCOMPARE(segmentRows(home).size(), 2);
        home->state().countdownLogic->reset();
        QCoreApplication::processEvents();
        QVERIFY(segmentRows(home).isEmpty());
        QVERIFY(!label(home, "timeSummary")->isVisible());
    }

private:
    HomePage* openHome()
    {
        fixture->window().navigator().push<HomePage>();
        return qobject_cast<HomePage*>(fixture->window().navigator().topWidget());
    }

    HomePage* connectedHome()
    {
        HomePage* home = openHome();
        advance(1s);
        [&] { QTRY_COMPARE(home->state().homeLogic->connectionStatus(), teacherOnline); }();
        return home;
    }

    // WCAG contrast ratio of two colours.
    static double contrast(const QColor& a, const QColor& b)
    {
        auto luminance = [](const QColor& c) {
            auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = luminance(a), lb = luminance(b);
        return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
    }

    static QLabel* label(QWidget* home, const char* name)
    {
        auto* found = home->findChild<QLabel*>(QLatin1String(name));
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
        for (int i = 0;; ++i) {
            auto* row = home->findChild<QWidget*>(QStringLiteral("segmentRow%1").arg(i));
            if (!row)
                return rows;
            rows << row->findChild<QLabel*>(QStringLiteral("segmentLabel"))->text() + QLatin1Char('|') +
                        row->findChild<QLabel*>(QStringLiteral("segmentValue"))->text();
        }
    }

    std::unique_ptr<ServerFixture> fixture;
};

QUORVANE_TEST_MAIN(HomeTest)
#include "tst_home.moc"
