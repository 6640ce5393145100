// The window fitted to a small or scaled screen works as at full size, driven only by input events through
// its window (keys and mouse as the window system delivers them): a failed and a keyboard-only sign-in
// against the simulator, the toast drawn whole within the window, a card hovered and left, the head image's
// menu and sign-out, the roster opened and a start pressed. The screens are the offscreen platform's
// (tests/support/classroom_screens.json): a Windows or X11 scale is the screen's logical DPI. Here every
// scaled screen is drawn by the interface's zoom (UiScale) on a toolkit that draws a device pixel a logical
// unit, below 1 on a 100 % screen smaller than the layout, above 1 on a 125 % or 150 % one.
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/home_session.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/window_fixture.h"

#include "app/home/action_button.h"
#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "app/home/roster_dialog.h"
#include "app/home/roster_logic.h"
#include "app/login/login_logic.h"
#include "app/login/login_page.h"
#include "app/routes.h"
#include "framework/registry.h"
#include "framework/ui_scale.h"
#include "framework/widgets/keyboard_support.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "framework/widgets/widget_grid.h"
#include "framework/window_fit.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QApplication>
#include <QBackingStore>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtGui/private/qhighdpiscaling_p.h>

using VirtualTime::advance;
using VirtualTime::advanceUntil;

namespace {
QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// What the window system is given to show (the window's backing store), in device pixels.
QImage drawn(QWidget* top)
{
    QPaintDevice* device = top->backingStore() ? top->backingStore()->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image ? static_cast<QImage*>(device)->copy() : QImage();
}

bool dark(const QColor& color)
{
    return color.lightness() < 100;
}
} // namespace

class FittedWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Routes::registerScreens();
        Routes::registerDialogs();
        QVERIFY2(screenNamed(QStringLiteral("1366x768")), "run with the screens of classroom_screens.json");
    }
    void init() { ThemeUtil::apply(*qApp, chooseTheme(QString()).theme()); }

    void worksAsAtFullSize_data()
    {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<double>("zoom"); // device pixels a layout unit
        QTest::newRow("1920 x 1080, as it is") << QStringLiteral("1920x1080") << 1.0;
        // 100 % screens smaller than the layout.
        QTest::newRow("1366 x 768") << QStringLiteral("1366x768") << 0.74;
        QTest::newRow("1280 x 720") << QStringLiteral("1280x720") << 0.69;
        // The screen's scale times the factor that fits its logical area.
        QTest::newRow("1920 x 1080 at 150 %") << QStringLiteral("1920x1080@150") << 1.5 * 0.69;
        // What the taskbar leaves of 1920 x 1080 at 150 %: drawn one to one.
        QTest::newRow("1920 x 1020 at 150 %") << QStringLiteral("1920x1020@150") << 1.0;
        QTest::newRow("1920 x 1080 at 125 %") << QStringLiteral("1920x1080@125") << 1.25 * 0.83;
        QTest::newRow("2560 x 1440 at 150 %") << QStringLiteral("2560x1440@150") << 1.5 * 0.93;
    }
    void worksAsAtFullSize()
    {
        QFETCH(QString, screenName);
        QFETCH(double, zoom);
        QScreen* screen = screenNamed(screenName);
        QVERIFY(screen);
        // Decided before the window exists, as at start-up; undone once the window has gone.
        const auto unscaled = qScopeGuard([] {
            QHighDpiScaling::setGlobalFactor(1);
            UiScale::setZoom(1);
        });
        const WindowFit::Plan plan = WindowFit::prepare(*screen, MainWindow::fixedSize);
        QCOMPARE(plan.factor, zoom);
        QCOMPARE(UiScale::zoom(), zoom);
        // The theme after the plan, as at start-up: its style sheet at the zoom.
        ThemeUtil::apply(*qApp, chooseTheme(QString()).theme());

        WindowFixture fixture;
        QVERIFY2(fixture.started(), qPrintable(fixture.server().errorString()));
        const auto finish = qScopeGuard([] { HomeSession::finish(); });
        fixture.useRelay();
        PracticeServer& server = fixture.server();
        const PracticeStudent student = server.students().value(1);
        server.examinee().setChoice(student.units.value(0).id, PracticeExaminee::never);
        server.examinee().start();

        MainWindow& window = fixture.window();
        window.setScreen(screen);
        window.applyWindowOptions();
        top = &window;
        QVERIFY(QTest::qWaitForWindowExposed(top));
        QApplication::setActiveWindow(top);
        QVERIFY(QTest::qWaitForWindowActive(top));
        // The whole layout, in device pixels of the screen (a logical unit is one, so that what a screen
        // reader is told is where it is drawn), and its frame within the available area.
        QCOMPARE(top->screen(), screen);
        QCOMPARE(top->devicePixelRatioF(), 1.0);
        QCOMPARE(window.size(), UiScale::px(MainWindow::fixedSize));
        QVERIFY2(screen->availableGeometry().contains(top->frameGeometry()),
                 qPrintable(QStringLiteral("frame %1,%2 %3 x %4")
                                .arg(top->frameGeometry().x())
                                .arg(top->frameGeometry().y())
                                .arg(top->frameGeometry().width())
                                .arg(top->frameGeometry().height())));

        Navigator& nav = window.navigator();
        nav.replaceAll<LoginPage>();
        auto* page = qobject_cast<LoginPage*>(nav.topWidget());
        QVERIFY(page && page->logic());
        QSignalSpy captchas(page->logic(), &LoginLogic::captchaIdChanged);
        QVERIFY(QTest::qWaitFor([&captchas] { return captchas.count() >= 2; }, 15000));
        saveScreenshot(window, QStringLiteral("fitted-login-") + screenName);
        // Drawn at the screen's own pixels, not stretched from the layout's.
        QTRY_COMPARE(drawn(top).size(), (QSizeF(top->size()) * top->devicePixelRatioF()).toSize());

        // A wrong captcha: the failure's toast, centred, whole and rounded, as the screen shows it.
        QCOMPARE(focusName(), QStringLiteral("passwordInput"));
        type(server.password());
        key(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("captchaInput"));
        type(QStringLiteral("0"));
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("loginButton"));
        const int failedCaptchas = int(captchas.count());
        key(Qt::Key_Return);
        QTRY_VERIFY(window.toasts().shownKind() != ToastOverlay::Kind::None);
        auto* toast = window.findChild<QWidget*>(QStringLiteral("toastHint"));
        QVERIFY(toast);
        QTRY_COMPARE(qobject_cast<QGraphicsOpacityEffect*>(toast->graphicsEffect())->opacity(), 1.0);
        auto* panel = toast->findChild<QWidget*>(QStringLiteral("toastHintPanel"));
        const QRect box(panel->mapTo(&window, QPoint()), panel->size());
        QVERIFY(window.rect().contains(box));
        QVERIFY(qAbs(box.center().x() - window.width() / 2) <= 1);
        const QImage shown = drawn(top);
        QVERIFY(dark(shown.pixelColor(inDevice(box.center()))));
        QVERIFY(dark(shown.pixelColor(inDevice(box.topLeft() + QPoint(box.width() / 2, 2)))));
        QVERIFY(dark(shown.pixelColor(inDevice(box.bottomRight() - QPoint(box.width() / 2, 2)))));
        // Rounded: the very corners are the screen behind (the shadow falls below), a little inside the
        // panel.
        QVERIFY(!dark(shown.pixelColor(inDevice(box.topLeft()))));
        QVERIFY(!dark(shown.pixelColor(inDevice(box.topRight()))));
        QVERIFY(dark(shown.pixelColor(inDevice(box.topLeft() + QPoint(6, 6)))));
        QVERIFY(dark(shown.pixelColor(inDevice(box.topRight() + QPoint(-6, 6)))));
        saveScreenshot(window, QStringLiteral("fitted-login-failed-") + screenName);
        QTRY_VERIFY(captchas.count() > failedCaptchas);

        // Keyboard only: back to the emptied captcha field, the new answer, past the picture to the button.
        key(Qt::Key_Backtab);
        key(Qt::Key_Backtab);
        QCOMPARE(focusName(), QStringLiteral("captchaInput"));
        QVERIFY(ringsTheFocus());
        type(server.captchaAnswer(page->logic()->captchaId()));
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("loginButton"));
        QVERIFY(ringsTheFocus());
        key(Qt::Key_Return);
        QTRY_COMPARE(nav.routeNames(), QStringList{"HomePage"});
        auto* home = Registry::instance().find<HomeLogic>();
        QVERIFY(home);
        QVERIFY(advanceUntil([home] { return home->connectionStatus() == QStringLiteral("匹配成功"); }));
        saveScreenshot(window, QStringLiteral("fitted-home-") + screenName);

        // A card hovered is raised, and left it is drawn as before: nothing of the raised look stays.
        auto* card = window.findChild<ActionButton*>(QStringLiteral("actionButton2"));
        QVERIFY(card && card->isVisible());
        const QRect around =
            QRect(card->mapTo(&window, QPoint()), card->QWidget::size()).adjusted(-40, -40, 40, 120) &
            window.rect();
        mouseTo(window.rect().bottomLeft() + QPoint(5, -5));
        const QImage before = drawn(top).copy(inDevice(around));
        mouseTo(card->mapTo(&window, card->rect().center()));
        QTRY_VERIFY(card->isRaised());
        QTRY_VERIFY(drawn(top).copy(inDevice(around)) != before);
        mouseTo(window.rect().bottomLeft() + QPoint(5, -5));
        QTRY_VERIFY(!card->isRaised());
        QTRY_COMPARE(drawn(top).copy(inDevice(around)), before);

        // The head image opens the menu; its logout button signs out.
        auto* head = window.findChild<QPushButton*>(QStringLiteral("headImage"));
        QVERIFY(head);
        click(head);
        QTRY_COMPARE(nav.topClassName(), QStringLiteral("HeadMenu"));
        QPushButton* logout = nullptr;
        QTRY_VERIFY((logout = window.findChild<QPushButton*>(QStringLiteral("logoutButton"))) &&
                    logout->isVisible());
        auto* headPanel = window.findChild<QWidget*>(QStringLiteral("headPanel"));
        QTRY_VERIFY(qobject_cast<QGraphicsOpacityEffect*>(headPanel->graphicsEffect())->opacity() == 1.0);
        saveScreenshot(window, QStringLiteral("fitted-header-menu-") + screenName);
        // Its button is a pill (its radius half its height) at every zoom: the ends are round, the corners
        // the panel's.
        const QRect pill(logout->mapTo(&window, QPoint()), logout->size());
        const QImage menu = drawn(top);
        const QColor fill = menu.pixelColor(inDevice(QPoint(pill.center().x(), pill.top() + 1)));
        QVERIFY(menu.pixelColor(inDevice(pill.topLeft())) != fill);
        QVERIFY(menu.pixelColor(inDevice(pill.bottomRight())) != fill);
        const qsizetype captchaRequests = server.requests(QStringLiteral("/base/captcha")).size();
        click(logout);
        QCOMPARE(nav.routeNames(), (QStringList{"HomePage", "LoginPage"}));

        // Signed in again by the keyboard alone, once every captcha the screen asked for has come; the
        // roster from the pull card, a start pressed in it.
        auto* again = qobject_cast<LoginPage*>(nav.topWidget());
        QVERIFY(again && again->logic());
        QSignalSpy newCaptchas(again->logic(), &LoginLogic::captchaIdChanged);
        QTRY_VERIFY(newCaptchas.count() > 0 &&
                    newCaptchas.count() ==
                        server.requests(QStringLiteral("/base/captcha")).size() - captchaRequests);
        QTRY_COMPARE(focusName(), QStringLiteral("passwordInput"));
        type(server.password());
        key(Qt::Key_Tab);
        type(server.captchaAnswer(again->logic()->captchaId()));
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        key(Qt::Key_Return);
        QTRY_COMPARE(nav.topClassName(), QStringLiteral("HomePage"));
        QVERIFY(advanceUntil([] {
            auto* logic = Registry::instance().find<HomeLogic>();
            return logic && logic->connectionStatus() == QStringLiteral("匹配成功");
        }));
        click(window.findChild<QWidget*>(QStringLiteral("actionButton1")));
        QWidget* roster = nullptr;
        QTRY_VERIFY((roster = HomeSession::shown(window, QStringLiteral("rosterDialog"))));
        auto* grid = roster->findChild<WidgetGrid*>(QStringLiteral("rosterGrid"));
        QVERIFY(grid);
        const QModelIndex action = grid->model()->index(1, StudentDataSource::ActionColumn);
        QTRY_VERIFY(grid->isVisible() && grid->cellButton(action).enabled);
        saveScreenshot(window, QStringLiteral("fitted-roster-") + screenName);
        click(grid->viewport(), grid->drawnButtonRect(action).center());
        QTRY_VERIFY(HomeSession::shown(window, QStringLiteral("waitingDialog")));
        QVERIFY(!HomeSession::shown(window, QStringLiteral("rosterDialog")));
        QTRY_COMPARE(server.examinee().framesOfType(QStringLiteral("select_start")).size(), 1);
        saveScreenshot(window, QStringLiteral("fitted-waiting-") + screenName);

        // The examinee's choice: the question cards, the timer started and running, the pull card's question
        // while a unit runs, answered by a click.
        const PracticeUnit unit = student.units.value(0);
        server.examinee().chooseUnit(unit.id);
        auto* exam = Registry::instance().find<ExamLogic>();
        QVERIFY(exam);
        QVERIFY(advanceUntil([exam, &unit] { return exam->questions().size() == unit.questions.size(); }));
        QTRY_VERIFY(!HomeSession::shown(window, QStringLiteral("waitingDialog")));
        auto* cards = nav.topWidget()->findChild<QWidget*>(QStringLiteral("questionList"));
        QTRY_VERIFY(cards && cards->isVisible());
        saveScreenshot(window, QStringLiteral("fitted-questions-") + screenName);
        click(nav.topWidget()->findChild<QWidget*>(QStringLiteral("actionButton2")));
        advance(std::chrono::seconds(75));
        auto* remaining = nav.topWidget()->findChild<QWidget*>(QStringLiteral("timeDisplay"));
        QTRY_VERIFY(remaining && remaining->accessibleName().contains(QStringLiteral("13:45")));
        saveScreenshot(window, QStringLiteral("fitted-timer-") + screenName);
        click(nav.topWidget()->findChild<QWidget*>(QStringLiteral("actionButton1")));
        QTRY_COMPARE(nav.topClassName(), QStringLiteral("ConfirmDialog"));
        saveScreenshot(window, QStringLiteral("fitted-confirm-") + screenName);
        click(window.findChild<QPushButton*>(QStringLiteral("confirmNo")));
        QTRY_COMPARE(nav.topClassName(), QStringLiteral("HomePage"));
    }

private:
    // Where a point of the window is in what the window system is given to show.
    QRect inDevice(QRect shown) const
    {
        const qreal ratio = top->devicePixelRatioF();
        return QRectF(QPointF(shown.topLeft()) * ratio, QPointF(shown.bottomRight() + QPoint(1, 1)) * ratio)
            .toRect();
    }
    QPoint inDevice(QPoint shown) const { return (QPointF(shown) * top->devicePixelRatioF()).toPoint(); }

    void key(Qt::Key key) { QTest::keyClick(top->windowHandle(), key); }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(top->windowHandle(), c.toLatin1());
    }
    void mouseTo(QPoint shown) { QTest::mouseMove(top->windowHandle(), shown); }
    void click(QWidget* widget) { click(widget, widget ? widget->rect().center() : QPoint()); }
    // A click where the widget draws the given point of its own.
    void click(QWidget* widget, QPoint point)
    {
        QVERIFY(widget);
        const QPoint at = widget->mapTo(top, point);
        QTest::mouseMove(top->windowHandle(), at);
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
    }

    static QString focusName()
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }
    // The focus ring stands round the focused control (unless it shows its own, as a text field does).
    bool ringsTheFocus() const
    {
        auto* ring = top->findChild<KeyboardSupport*>(QStringLiteral("focusRing"));
        QWidget* focused = QApplication::focusWidget();
        if (!ring || !focused)
            return false;
        if (focused->testAttribute(Qt::WA_InputMethodEnabled))
            return true;
        return ring->ringTarget() == focused &&
               ring->ringRect().contains(QRect(focused->mapTo(top, QPoint()), focused->size()));
    }

    QWidget* top = nullptr;
};

QUORVANE_TEST_MAIN(FittedWindowTest)
#include "tst_fitted_window.moc"
