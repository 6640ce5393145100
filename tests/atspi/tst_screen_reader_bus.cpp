// A screen reader's way through a practice over the real AT-SPI bus (run under scripts/atspi-session.sh):
// the client shows its login screen against the simulator, and an AT-SPI client in another process
// (drive_practice.py) signs in, pulls the exam and starts the second student's practice only by what the bus
// publishes: fields and buttons found by role and name, text set through the editable-text interface, buttons
// pressed through their action. The in-process check (tst_accessibility) covers the rest of the tree.
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/accessibility_check.h"
#include "support/widgets/home_session.h"
#include "support/widgets/window_fixture.h"

#include "app/home/home_logic.h"
#include "app/login/login_logic.h"
#include "app/login/login_page.h"
#include "app/routes.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

using namespace std::chrono_literals;

class ScreenReaderBusTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Routes::registerScreens();
        Routes::registerDialogs();
        QVERIFY2(AccessibilityCheck::activate(),
                 "the accessibility bridge is off: run the test under scripts/atspi-session.sh");
    }

    void practiceStartedOverTheBus()
    {
        ThemeUtil::apply(*qApp, chooseTheme(QString()).theme());
        WindowFixture fixture;
        QVERIFY2(fixture.started(), qPrintable(fixture.server().errorString()));
        PracticeServer& server = fixture.server();
        fixture.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));
        fixture.useRelay();
        const auto finish = qScopeGuard([] { HomeSession::finish(); });

        // The examinee is waiting and never chooses, so the practice stays at the waiting dialog.
        const QList<PracticeStudent> students = server.students();
        const PracticeStudent student = students.value(1);
        QVERIFY(student.notPracticedCount > 0);
        QCOMPARE(students.value(2).notPracticedCount, 0);
        PracticeExaminee& examinee = server.examinee();
        examinee.setChoice(student.units.value(0).id, PracticeExaminee::never);
        examinee.start();

        Navigator& nav = fixture.window().navigator();
        nav.replaceAll<LoginPage>();
        auto* page = qobject_cast<LoginPage*>(nav.topWidget());
        QVERIFY(page && page->logic());
        QSignalSpy captchas(page->logic(), &LoginLogic::captchaIdChanged);
        QTRY_VERIFY_WITH_TIMEOUT(captchas.count() >= 2, 15000);

        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QStringLiteral(QUORVANE_ATSPI_PYTHON),
                     {QStringLiteral(QUORVANE_ATSPI_DRIVER), QStringLiteral("--pid"),
                      QString::number(QCoreApplication::applicationPid()), QStringLiteral("--password"),
                      server.password(), QStringLiteral("--captcha"),
                      server.captchaAnswer(page->logic()->captchaId()), QStringLiteral("--student"),
                      student.name, QStringLiteral("--done-student"), students.value(2).name});
        QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));

        // The client answers the driver's calls while it works. The home screen connects a second after it
        // has read the login: the virtual clock moves on only while the home screen waits for the pair.
        QEventLoop loop;
        connect(&driver, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(150s);
        QTimer clockStep;
        connect(&clockStep, &QTimer::timeout, &clockStep, [] {
            if (auto* home = Registry::instance().find<HomeLogic>();
                home && home->linkStatus() != HomeLogic::LinkStatus::Paired)
                VirtualTime::advance(50ms);
        });
        clockStep.start(20ms);
        if (driver.state() != QProcess::NotRunning)
            loop.exec();
        clockStep.stop();
        const QString output = QString::fromUtf8(driver.readAll());
        qInfo().noquote() << output;
        if (driver.state() != QProcess::NotRunning) {
            driver.kill();
            driver.waitForFinished();
            QFAIL("the driver did not finish in time");
        }
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, qPrintable(output));

        // What the driver saw happened: the student's run started and waits for the examinee's choice.
        QVERIFY(HomeSession::shown(fixture.window(), QStringLiteral("waitingDialog")));
        QVERIFY(!HomeSession::shown(fixture.window(), QStringLiteral("rosterDialog")));
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("select_start")).size(), 1);
        QCOMPARE(examinee.offeredUnitIds().size(), student.units.size());
    }
};

QUORVANE_TEST_MAIN(ScreenReaderBusTest)
#include "tst_screen_reader_bus.moc"
