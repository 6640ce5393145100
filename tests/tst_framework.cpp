// The toolkit layer: registry, navigator and routes, toasts, the clock.
#include "support/test_app.h"

#include "base/failure.h"
#include "framework/clock.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/registry.h"
#include "framework/shell.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Counts onInit() calls over all FirstController instances. init() sets it back to 0 before each
// test, so a test can compare it with an absolute number.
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
    // Registering inside the constructor, while the navigator is making the screen, is what ties
    // the controller to the screen's route: the tests below rely on it having a route and going
    // when that route goes.
    ScreenA() { Registry::instance().putIfAbsent<FirstController>(); }
};

// Registers no controller, so a FirstController found while this screen is on top can only be the
// one of a ScreenA below it.
class ScreenB : public QLabel
{
    Q_OBJECT
};

class MenuPanel : public QLabel
{
    Q_OBJECT
};

// A dialog kind as a controller would declare it, and the panel the widget layer draws for it.
struct NoticeRequest
{
    QString text;
};

class NoticePanel : public QLabel
{
    Q_OBJECT
public:
    explicit NoticePanel(const QString& text) : QLabel(text) { setObjectName(QStringLiteral("notice")); }
};

// Must stay without a registerDialog() call: shellOpensDialogsByKind() uses it to see an unknown
// kind refused with route 0 and a log line.
struct UnregisteredRequest
{
};

// Runs up to the wait and throws only when the clock has passed the delay, so the exception comes
// after the caller has gone on and no try block around the call could catch it.
QCoro::Task<> failAfter(std::chrono::milliseconds delay)
{
    co_await Clock::wait(delay);
    throw Failure(QStringLiteral("the work broke"));
}
} // namespace

class FrameworkTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Under the virtual clock, time passes only through advance(). Delays of seconds cost no
        // real time, and checks one millisecond either side of a deadline are exact.
        Clock::instance().setVirtual(true);
        window = std::make_unique<MainWindow>(QStringLiteral("test"));
        window->resize(MainWindow::fixedSize);
        initCount = 0;
    }
    // The window goes first, so its screens and routes are closed while the registry still holds
    // their controllers. Objects left to deleteLater() by either step are then destroyed here
    // rather than during the next test. A window already reset by the test itself does no harm.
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
        // The unique_ptr takes over the second controller, so the test must not delete it. put()
        // hands back the registered first one, and initCount staying at 1 shows that onInit() did
        // not run for the rejected instance.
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
        // Two separate facts are checked: the registry forgets the controller as soon as its route
        // is replaced, while the object itself is only required to be gone once deferred deletions
        // have been delivered.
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
        // The expected names are the same in all three rows, so only the widget's identity tells
        // an ignored call from one that happened: push and replace keep the old widget, replaceAll
        // makes a new one. The old pointer is compared but not dereferenced, as its widget may be
        // gone.
        QCOMPARE(nav.topWidget() == before, operation != "replaceAll");
    }

    void replaceWhileDialogOpenReplacesTheDialog()
    {
        Navigator& nav = window->navigator();
        nav.push<ScreenA>();
        nav.openDialog([] { return new MenuPanel; });
        // The topmost route is the dialog, so replace() takes MenuPanel away and leaves the screen
        // below: ScreenA, MenuPanel becomes ScreenA, ScreenB.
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
        // A screen covered by a dialog still counts as shown; the last check of this test has it
        // false once replaceAll() has removed the screen.
        QVERIFY(nav.isShown(screen));
        QWidget* barrier = window->findChild<QWidget*>("dialogBarrier");
        QVERIFY(barrier);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!nav.contains(dismissible));

        DialogOptions fixed;
        fixed.barrierDismissible = false;
        fixed.closeOnEscape = false;
        const RouteId modal = nav.openDialog([] { return new MenuPanel; }, fixed);
        // Reached through the top panel's parent, which is this dialog's own barrier whatever
        // other object named dialogBarrier the window may still hold.
        barrier = nav.topWidget()->parentWidget();
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::keyClick(barrier, Qt::Key_Escape);
        QVERIFY(nav.contains(modal));

        bool closed = false;
        // The lambda captures nothing on purpose: the closure is a temporary that dies with this
        // statement, while the coroutine goes on. Its parameters live in the coroutine frame
        // instead, and the flag they refer to must outlive the wait.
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

    // What a controller asks through the Shell: dialogs by kind, the topmost dialog closed, "still shown".
    void shellOpensDialogsByKind()
    {
        DialogOptions fixed;
        fixed.barrierDismissible = false;
        // The factory and its options are stored under the request's type. Shell::openDialog() is
        // given the request alone, so whether a barrier click closes the dialog is decided here.
        Navigator::registerDialog<NoticeRequest>(
            [](const NoticeRequest& request) { return new NoticePanel(request.text); }, fixed);
        Navigator& nav = window->navigator();
        window->show();
        nav.push<ScreenA>();
        FirstController* controller = Registry::instance().find<FirstController>();
        QVERIFY(controller);
        QVERIFY(controller->route() != 0);
        QVERIFY(controller->isRouteShown());

        const RouteId notice = Shell::openDialog(NoticeRequest{QStringLiteral("考生正在选取题目...")});
        QVERIFY(notice != 0);
        QCOMPARE(nav.routeNames(), (QStringList{"ScreenA", "NoticePanel"}));
        auto* panel = qobject_cast<NoticePanel*>(nav.topWidget());
        QVERIFY(panel);
        QCOMPARE(panel->text(), QStringLiteral("考生正在选取题目..."));
        QVERIFY(Shell::isShown(notice));
        // The registered options hold: a barrier click leaves it open.
        QTest::mouseClick(panel->parentWidget(), Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(Shell::isShown(notice));

        bool closed = false;
        [](RouteId id, bool& flag) -> QCoro::Task<> {
            co_await Shell::waitClosed(id);
            flag = true;
        }(notice, closed);
        QVERIFY(Shell::closeTopDialog());
        QTRY_VERIFY(closed);
        QVERIFY(!Shell::isShown(notice));
        QCOMPARE(nav.routeNames(), QStringList{"ScreenA"});
        QVERIFY(!Shell::closeTopDialog()); // a screen is never closed this way
        QCOMPARE(nav.routeNames(), QStringList{"ScreenA"});

        LogCapture log;
        QCOMPARE(Shell::openDialog(UnregisteredRequest{}), RouteId(0));
        QCOMPARE(nav.routeNames(), QStringList{"ScreenA"});
        QVERIFY(log.contains(QStringLiteral("no dialog registered for")));

        nav.replaceAll<ScreenB>();
        // The controller is used through a plain pointer after its route has gone, which relies on
        // its deletion being deferred. Nothing that delivers deferred deletions may be put between
        // replaceAll() and this check.
        QVERIFY(!controller->isRouteShown());
    }

    void shellWithoutWindowOpensNothing()
    {
        window.reset();
        LogCapture log;
        Shell::showHint(QStringLiteral("提示"));
        QCOMPARE(Shell::openDialog(NoticeRequest{QStringLiteral("x")}), RouteId(0));
        QVERIFY(!Shell::isShown(1));
        QVERIFY(!Shell::closeTopDialog());
        QVERIFY(log.contains(QStringLiteral("hint without a window: 提示")));
    }

    void exitGoesThroughTheHandler()
    {
        QList<int> codes;
        // The handler refers to the local list, so the previous one is put back before the
        // comparison: a failing QCOMPARE returns at once and would leave a handler pointing at a
        // dead variable.
        const Shell::ExitHandler previous = Shell::setExitHandler([&codes](int code) { codes.append(code); });
        Shell::exitApplication(3);
        Shell::setExitHandler(previous);
        QCOMPARE(codes, QList<int>{3});
    }

    void detachedTaskFailureIsLogged()
    {
        LogCapture log;
        startDetached(lcApp, failAfter(1s));
        QVERIFY(!log.contains(QStringLiteral("the work broke")));
        // advance() resumes the waiting coroutine before it returns, so the failure is already in
        // the log on the next line without running an event loop.
        Clock::instance().advance(1s);
        QVERIFY(log.contains(QStringLiteral("a task started without waiting failed: the work broke")));
    }

    void toastGroupShowsOneAtATime()
    {
        ToastOverlay& toasts = window->toasts();
        toasts.showHint(QStringLiteral("第一条"));
        Clock::instance().advance(1s);
        toasts.showTextToast(QStringLiteral("第二条"));
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::Text);
        // The replaced hint must be out of the window's object tree at once, not merely hidden.
        QVERIFY(!window->findChild<QWidget*>("toastHint"));
        // The text toast lasts two seconds from its own start, not from the hint's: still there
        // after 1999 ms, gone one millisecond later.
        Clock::instance().advance(1999ms);
        QCOMPARE(toasts.shownText(), QStringLiteral("第二条"));
        Clock::instance().advance(1ms);
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::None);
    }

    void hintTextKeepsTwoLines()
    {
        // Seven characters repeated 60 times make 420 with no line break among them. The single
        // break counted below therefore comes from the wrapping, giving two lines, and the closing
        // ellipsis (U+2026) marks the cut.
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
        // The clock goes from 15 s to 25 s. The 10 s timer is due at 20 s and next at 30 s, so
        // this adds one tick to the one at 10 s.
        Clock::instance().advance(10s);
        QCOMPARE(fired.size(), 2);
    }

    // The log file is taken only when it is a regular file or a new one, without waiting: a FIFO without a
    // reader once blocked the start before any window. Anything refused is said once on stderr.
    void logFileIsOpenedSafely_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::newRow("a new file") << QStringLiteral("new") << QString();
        QTest::newRow("a regular file, appended to") << QStringLiteral("regular") << QString();
        QTest::newRow("a FIFO without a reader")
            << QStringLiteral("fifo") << QStringLiteral("not a regular file");
        // With a reader present a FIFO can be opened for writing without error, so here only a
        // check of the file's type can refuse it.
        QTest::newRow("a FIFO with a reader")
            << QStringLiteral("fifo with reader") << QStringLiteral("not a regular file");
        QTest::newRow("/dev/full") << QStringLiteral("/dev/full") << QStringLiteral("not a regular file");
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("not a regular file");
        QTest::newRow("in a missing folder")
            << QStringLiteral("missing folder") << QStringLiteral("No such file or directory");
    }
    void logFileIsOpenedSafely()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir folder;
        QString path = folder.filePath(QStringLiteral("debug.log"));
        int reader = -1;
        if (kind == QLatin1String("regular")) {
            // The QFile closes at the end of this block, so its line is on disk before the log is
            // installed on the same path.
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("earlier\n");
        } else if (kind.startsWith(QLatin1String("fifo"))) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            // Opened without blocking, since a plain read-only open of a FIFO waits for a writer.
            // It stays open until after the install so that the FIFO has a reader throughout.
            if (kind == QLatin1String("fifo with reader"))
                reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("debug.log")));
        } else if (kind == QLatin1String("missing folder")) {
            path = folder.filePath(QStringLiteral("missing/debug.log"));
        } else if (kind.startsWith(QLatin1Char('/'))) {
            path = kind;
        }

        // stderr goes to a file for the call, as a terminal would show it.
        const QString errors = folder.filePath(QStringLiteral("stderr.txt"));
        // Flushed before descriptor 2 is switched, so that earlier buffered text does not land in
        // the file, and again before it is switched back, so that text of this section is not lost
        // from it.
        std::fflush(stderr);
        const int savedStderr = ::dup(2);
        const int errorFile =
            ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errorFile, 2);
        // Passing null puts Qt's default handler in place and returns the test's own, which is
        // restored after the calls.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        const QString given = DebugLog::install(path);
        qCDebug(lcApp).noquote() << "a line after the install";
        DebugLog::install();
        qInstallMessageHandler(previous);
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        ::close(errorFile);
        if (reader >= 0)
            ::close(reader);

        // The checks wait until stderr and the message handler are restored, because a failing one
        // returns from the function at once.
        QCOMPARE(given, refusal);
        QFile errorText(errors);
        QVERIFY(errorText.open(QIODevice::ReadOnly));
        const QString said = QString::fromLocal8Bit(errorText.readAll());
        // The captured text spans both install() calls and the logged line, so a refusal repeated
        // by a later one would raise the count above 1.
        QCOMPARE(said.count(QStringLiteral("log file not used")), refusal.isEmpty() ? 0 : 1);
        if (!refusal.isEmpty()) {
            // Only the start is compared, as more output may follow the refusal; the newline in
            // the expected text still fixes the whole first line.
            QVERIFY2(
                said.startsWith(QStringLiteral("quorvane: log file not used: %1: %2\n").arg(path, refusal)),
                qPrintable(said));
            return;
        }
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        // True only for the file that had content: it was appended to, not truncated.
        QCOMPARE(written.startsWith("earlier\n"), kind == QLatin1String("regular"));
        QVERIFY2(written.endsWith("[quorvane.app] a line after the install\n"), written.constData());
    }

private:
    // Held by pointer so that a test can destroy the window early, as
    // shellWithoutWindowOpensNothing() does, and cleanup() can destroy it before the registry is
    // emptied.
    std::unique_ptr<MainWindow> window;
};

QUORVANE_TEST_MAIN(FrameworkTest)
#include "tst_framework.moc"
