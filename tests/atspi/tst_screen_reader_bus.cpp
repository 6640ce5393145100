// A screen reader's way through the client over the real AT-SPI bus (run under scripts/atspi-session.sh): the
// client shows its login screen against the simulator, and an AT-SPI client in another process works it only
// by what the bus publishes, as a screen reader does: tab_through_login.py follows the focus round the login
// screen as Tab moves it; drive_practice.py signs in, pulls the exam, reads the roster through its table and
// starts the second student's practice (fields and buttons found by role and name, text set through the
// editable-text interface, buttons pressed through their action, keys typed through the window system). The
// window is fitted to the screen as at start-up, so that under a scale (QT_SCALE_FACTOR) the positions the
// bus publishes are checked against where the controls are drawn. The in-process check (tst_accessibility)
// covers the rest of the tree.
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
#include "framework/window_fit.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>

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
        // Before the first window, as at start-up.
        QVERIFY(QGuiApplication::primaryScreen());
        WindowFit::prepare(*QGuiApplication::primaryScreen(), MainWindow::fixedSize);
    }
    void init() { ThemeUtil::apply(*qApp, chooseTheme(QString()).theme()); }

    // The reader hears the focus on the field itself, with its role and name, at every Tab, and is told the
    // place where the field is drawn (for its mouse review and touch).
    void loginFocusFollowsTheKeyboard()
    {
        WindowFixture fixture;
        QVERIFY2(fixture.started(), qPrintable(fixture.server().errorString()));
        LoginPage* page = showLogin(fixture);
        QVERIFY(page);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("passwordInput"));
        QString output;
        QVERIFY2(runDriver("tab_through_login.py", {}, output), qPrintable(output));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("passwordInput"));
        const qsizetype focusReports = output.count(QStringLiteral("driver: focus on "));
        QVERIFY(focusReports > 0);
        QCOMPARE(output.count(QStringLiteral("driver: extents of ")), focusReports);
        const QStringList misplaced = placesNotDrawn(fixture.window(), output);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QLatin1Char('\n'))));
    }

    void practiceStartedOverTheBus()
    {
        WindowFixture fixture;
        QVERIFY2(fixture.started(), qPrintable(fixture.server().errorString()));
        PracticeServer& server = fixture.server();
        fixture.useRelay();
        const auto finish = qScopeGuard([] { HomeSession::finish(); });

        // The examinee is waiting and never chooses, so the practice stays at the waiting dialog.
        const QList<PracticeStudent> students = server.students();
        const int startRow = 1;
        const int doneRow = 2;
        const PracticeStudent student = students.value(startRow);
        QVERIFY(student.notPracticedCount > 0);
        QCOMPARE(students.value(doneRow).notPracticedCount, 0);
        PracticeExaminee& examinee = server.examinee();
        examinee.setChoice(student.units.value(0).id, PracticeExaminee::never);
        examinee.start();

        LoginPage* page = showLogin(fixture);
        QVERIFY(page);
        QStringList arguments{QStringLiteral("--password"),  server.password(),
                              QStringLiteral("--captcha"),   server.captchaAnswer(page->logic()->captchaId()),
                              QStringLiteral("--done-row"),  QString::number(doneRow),
                              QStringLiteral("--start-row"), QString::number(startRow),
                              QStringLiteral("--students")};
        for (const PracticeStudent& each : students)
            arguments << each.name;
        QString output;
        QVERIFY2(runDriver("drive_practice.py", arguments, output), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("the waiting dialog is shown")), qPrintable(output));

        // What the driver saw happened: the student's run started and waits for the examinee's choice.
        QVERIFY(HomeSession::shown(fixture.window(), QStringLiteral("waitingDialog")));
        QVERIFY(!HomeSession::shown(fixture.window(), QStringLiteral("rosterDialog")));
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("select_start")).size(), 1);
        QCOMPARE(examinee.offeredUnitIds().size(), student.units.size());
    }

private:
    // The driver's "extents of <element>: x y width height" lines (screen pixels) that are not where the
    // control of that name that Tab reaches is drawn on the screen, give or take rounding; as "name published
    // at ..., drawn at ...".
    static QStringList placesNotDrawn(QWidget& window, const QString& output)
    {
        static const QRegularExpression said(QStringLiteral("^driver: extents of .* '(.+)': (\\d+) (\\d+) "
                                                            "(\\d+) (\\d+)$"),
                                             QRegularExpression::MultilineOption);
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        const qreal ratio = window.devicePixelRatioF();
        QStringList misplaced;
        for (auto it = said.globalMatch(output); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QString name = match.captured(1);
            const QRect published(match.captured(2).toInt(), match.captured(3).toInt(),
                                  match.captured(4).toInt(), match.captured(5).toInt());
            QWidget* control = tabbedTo(window, name);
            if (!control) {
                misplaced << name + QStringLiteral(": no control Tab reaches has that name");
                continue;
            }
            const QRect drawn =
                QRectF(QPointF(control->mapToGlobal(QPoint())) * ratio, QSizeF(control->size()) * ratio)
                    .toRect();
            const int off = std::max(
                {qAbs(published.left() - drawn.left()), qAbs(published.top() - drawn.top()),
                 qAbs(published.right() - drawn.right()), qAbs(published.bottom() - drawn.bottom())});
            if (off > 2)
                misplaced << QStringLiteral("%1 published at %2, drawn at %3 (device pixel ratio %4)")
                                 .arg(name, text(published), text(drawn))
                                 .arg(ratio);
        }
        return misplaced;
    }

    static QWidget* tabbedTo(QWidget& window, const QString& name)
    {
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
                continue;
            if (QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
                element && element->text(QAccessible::Name) == name)
                return widget;
        }
        return nullptr;
    }

    // The login screen in the active window (where typed keys go), once both of its first captchas came.
    static LoginPage* showLogin(WindowFixture& fixture)
    {
        fixture.window().show();
        fixture.window().activateWindow();
        if (!QTest::qWaitForWindowActive(&fixture.window()))
            return nullptr;
        Navigator& nav = fixture.window().navigator();
        nav.replaceAll<LoginPage>();
        auto* page = qobject_cast<LoginPage*>(nav.topWidget());
        if (!page || !page->logic())
            return nullptr;
        QSignalSpy captchas(page->logic(), &LoginLogic::captchaIdChanged);
        return QTest::qWaitFor([&captchas] { return captchas.count() >= 2; }, 15000) ? page : nullptr;
    }

    // Runs a driver of tests/atspi on this process; true when it succeeded. output gets what it printed (and
    // why it failed). The client answers the driver's calls while it works; the virtual
    // clock moves on only while a home screen waits for the pair (it connects a second after it has read the
    // login).
    static bool runDriver(const char* script, QStringList arguments, QString& output)
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        arguments.prepend(QString::number(QCoreApplication::applicationPid()));
        arguments.prepend(QStringLiteral("--pid"));
        arguments.prepend(QStringLiteral(QUORVANE_ATSPI_DRIVERS) + QLatin1Char('/') + QLatin1String(script));
        driver.start(QStringLiteral(QUORVANE_ATSPI_PYTHON), arguments);
        if (!driver.waitForStarted()) {
            output = driver.errorString();
            return false;
        }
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
        output = QString::fromUtf8(driver.readAll());
        qInfo().noquote() << output;
        if (driver.state() != QProcess::NotRunning) {
            driver.kill();
            driver.waitForFinished();
            output += QStringLiteral("the driver did not finish in time");
            return false;
        }
        return driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0;
    }
};

QUORVANE_TEST_MAIN(ScreenReaderBusTest)
#include "tst_screen_reader_bus.moc"
