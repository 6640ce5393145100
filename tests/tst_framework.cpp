// The toolkit layer: registry, navigator and routes, toasts, the clock.
#include "support/test_app.h"

#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"

#include <QLabel>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {
int initCount = 0;

class FirstController : public Controller
{
    Q_OBJECT
public:
    void onInit() override { ++initCount; }
};

class ScreenA : public QLabel
{
    Q_OBJECT
public:
    ScreenA() { Registry::instance().putIfAbsent<FirstController>(); }
};

class ScreenB : public QLabel
{
    Q_OBJECT
};

class MenuPanel : public QLabel
{
    Q_OBJECT
};
} // namespace

class FrameworkTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        Clock::instance().setVirtual(true);
        window = std::make_unique<MainWindow>(QStringLiteral("test"));
        window->resize(MainWindow::fixedSize);
        initCount = 0;
    }
    void cleanup()
    {
        window.reset();
        Registry::instance().removeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void firstRegistrationWinsAndInitRunsOnce()
    {
        auto* first = Registry::instance().put(std::make_unique<FirstController>());
        QPointer<FirstController> second = new FirstController;
        QCOMPARE(Registry::instance().put(std::unique_ptr<FirstController>(second.data())), first);
        QCOMPARE(Registry::instance().find<FirstController>(), first);
        QCOMPARE(initCount, 1);
    }

    void controllerGoesWithItsRoute()
    {
        Navigator& nav = window->navigator();
        nav.push<ScreenA>();
        QPointer<FirstController> controller = Registry::instance().find<FirstController>();
        QVERIFY(controller);
        nav.push<ScreenB>();
        QCOMPARE(Registry::instance().find<FirstController>(), controller.data()); // still open below
        nav.replaceAll<ScreenB>();
        QVERIFY(!Registry::instance().find<FirstController>());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!controller);
    }

    void sameClassRule_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("push same class is ignored") << "push" << QStringList{"ScreenA"};
        QTest::newRow("replace same class is ignored") << "replace" << QStringList{"ScreenA"};
        QTest::newRow("replace all always happens") << "replaceAll" << QStringList{"ScreenA"};
    }
    void sameClassRule()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, expected);
        Navigator& nav = window->navigator();
        nav.push<ScreenA>();
        QWidget* before = nav.topWidget();
        if (operation == "push")
            nav.push<ScreenA>();
        else if (operation == "replace")
            nav.replace<ScreenA>();
        else
            nav.replaceAll<ScreenA>();
        QCOMPARE(nav.routeNames(), expected);
        QCOMPARE(nav.topWidget() == before, operation != "replaceAll");
    }

    void replaceWhileDialogOpenReplacesTheDialog()
    {
        Navigator& nav = window->navigator();
        nav.push<ScreenA>();
        nav.openDialog([] { return new MenuPanel; });
        nav.replace<ScreenB>();
        QCOMPARE(nav.routeNames(), (QStringList{"ScreenA", "ScreenB"}));
        // A screen of the class below a dialog is not "topmost": pushing it over the dialog still happens.
        nav.openDialog([] { return new MenuPanel; });
        nav.push<ScreenB>();
        QCOMPARE(nav.routeNames(), (QStringList{"ScreenA", "ScreenB", "MenuPanel", "ScreenB"}));
    }

    void dialogBarrierAndStillShown()
    {
        Navigator& nav = window->navigator();
        window->show();
        nav.push<ScreenA>();
        QPointer<QWidget> screen = nav.topWidget();
        const RouteId dismissible = nav.openDialog([] { return new MenuPanel; });
        QVERIFY(nav.isShown(screen));
        QWidget* barrier = window->findChild<QWidget*>("dialogBarrier");
        QVERIFY(barrier);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!nav.contains(dismissible));

        DialogOptions fixed;
        fixed.barrierDismissible = false;
        fixed.closeOnEscape = false;
        const RouteId modal = nav.openDialog([] { return new MenuPanel; }, fixed);
        barrier = nav.topWidget()->parentWidget();
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::keyClick(barrier, Qt::Key_Escape);
        QVERIFY(nav.contains(modal));

        bool closed = false;
        [](Navigator& n, RouteId id, bool& flag) -> QCoro::Task<> {
            co_await n.waitClosed(id);
            flag = true;
        }(nav, modal, closed);
        QVERIFY(!closed);
        nav.closeRoute(modal);
        QTRY_VERIFY(closed);

        nav.replaceAll<ScreenB>();
        QVERIFY(!nav.isShown(screen));
    }

    void toastGroupShowsOneAtATime()
    {
        ToastOverlay& toasts = window->toasts();
        toasts.showHint(QStringLiteral("第一条"));
        Clock::instance().advance(1s);
        toasts.showTextToast(QStringLiteral("第二条"));
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::Text);
        QVERIFY(!window->findChild<QWidget*>("toastHint"));
        Clock::instance().advance(1999ms);
        QCOMPARE(toasts.shownText(), QStringLiteral("第二条"));
        Clock::instance().advance(1ms);
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::None);
    }

    void hintTextKeepsTwoLines()
    {
        const QString threeLines = QString(QStringLiteral("很长的提示文字")).repeated(60);
        window->toasts().showHint(threeLines);
        const QString shown = window->toasts().shownDisplayText();
        QCOMPARE(shown.count(QLatin1Char('\n')), 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
    }

    void virtualClockFiresTimersInOrder()
    {
        QStringList fired;
        ClockTimer periodic;
        QObject::connect(&periodic, &ClockTimer::timeout, [&] { fired << "tick"; });
        periodic.start(10s);
        bool waited = false;
        [](bool& flag) -> QCoro::Task<> {
            co_await Clock::wait(15s);
            flag = true;
        }(waited);
        Clock::instance().advance(9999ms);
        QVERIFY(fired.isEmpty());
        Clock::instance().advance(1ms);
        QCOMPARE(fired, QStringList{"tick"});
        QVERIFY(!waited);
        Clock::instance().advance(5s);
        QVERIFY(waited);
        Clock::instance().advance(10s);
        QCOMPARE(fired.size(), 2);
    }

private:
    std::unique_ptr<MainWindow> window;
};

QUORVANE_TEST_MAIN(FrameworkTest)
#include "tst_framework.moc"
