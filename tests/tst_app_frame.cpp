// The application frame: translation tables, the frame settings, the fixed window and the launch screen's
// first frame before its checks.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/window_fixture.h"

#include "app/app_icon.h"
#include "app/launch/launch_page.h"
#include "app/my_app.h"
#include "app/routes.h"
#include "app/state.h"
#include "base/settings.h"
#include "component/messages.h"
#include "framework/clock.h"
#include "framework/ui_scale.h"
#include "framework/widgets/first_frame.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "framework/window_fit.h"
#include "theme/my_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

namespace {
// Swallows every paint event, as for a window the platform never draws.
class PaintSwallower : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Paint; }
};

// Calls `first` when the widget receives its first paint.
class PaintProbe : public QObject
{
public:
    PaintProbe(QWidget* widget, std::function<void()> first) : first(std::move(first))
    {
        widget->installEventFilter(this);
    }
    bool painted = false;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !std::exchange(painted, true))
            first();
        return false;
    }

private:
    std::function<void()> first;
};
} // namespace

class AppFrameTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bundledTablesLoad()
    {
        MainWindow window(QStringLiteral("test")); // makes the bundled assets available
        Messages messages;
        auto loaded = startTask(messages.init());
        QVERIFY(loaded->done);
        QVERIFY2(!loaded->failure, qPrintable(loaded->failure.value_or(QString())));
        // No screen looks a text up, so the bundled tables hold no key.
        QCOMPARE(messages.keys.keys().size(), 2);
        QVERIFY(messages.keys.contains(QStringLiteral("zh_CN")));
        QVERIFY(messages.keys.contains(QStringLiteral("en_US")));
    }

    void brokenTables_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the file is missing
        QTest::addColumn<bool>("fails");
        QTest::newRow("missing") << QByteArray() << true;
        QTest::newRow("not JSON") << QByteArray("{\"a\": ") << true;
        QTest::newRow("not an object") << QByteArray("[\"a\"]") << true;
        QTest::newRow("a number value") << QByteArray("{\"a\": 1}") << true;
        QTest::newRow("a nested value") << QByteArray("{\"a\": {\"b\": \"c\"}}") << true;
        QTest::newRow("empty object") << QByteArray("{}") << false;
    }
    void brokenTables()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("table.json"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        Messages messages;
        messages.keys.insert(QStringLiteral("zh_CN"), {{QStringLiteral("old"), QStringLiteral("旧")}});
        auto loaded = startTask(messages.load(QStringLiteral("zh_CN"), path));
        QVERIFY(loaded->done);
        QCOMPARE(bool(loaded->failure), fails);
        if (!fails)
            QVERIFY(messages.keys.value(QStringLiteral("zh_CN")).isEmpty()); // replaced by the empty table
    }

    void frameSettings()
    {
        const AppFrame frame = MyApp(chooseTheme(QString())).build();
        QCOMPARE(frame.title, QStringLiteral("Quorvane"));
        QCOMPARE(frame.locale, QStringLiteral("zh"));
        QCOMPARE(frame.supportedLocales, (QStringList{"en", "zh"}));
        QCOMPARE(frame.translations, &message());
        QCOMPARE(frame.theme.pageBackground, chooseTheme(QString()).background());
    }

    // The windows' icon has a picture at each size the package installs but the largest, and each is the
    // package's own (assets/icons, rendered from the same logo), so the title bar, the task list and the
    // applications menu show one icon.
    void windowIconAtThePackagesSizes()
    {
        const QIcon icon = AppIcon::make();
        QVERIFY(!icon.isNull());
        const QList<QSize> expected{{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                    {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        QCOMPARE(icon.availableSizes(), expected);
        for (const QSize& size : expected) {
            const QImage drawn =
                icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QString path = QStringLiteral(QUORVANE_SOURCE_DIR "/assets/icons/%1.png").arg(size.width());
            const QImage installed = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QVERIFY2(!installed.isNull(), qPrintable(path));
            QCOMPARE(drawn.size(), size);
            QCOMPARE(installed.size(), size);
            // The PNG keeps straight alpha: edge pixels come back a step off.
            int worst = 0;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb a = drawn.pixel(x, y);
                    const QRgb b = installed.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            }
            QVERIFY2(worst <= 2, qPrintable(QStringLiteral("%1 px: a channel %2 off the installed icon")
                                                .arg(size.width())
                                                .arg(worst)));
            // Not two empty pictures: a clear corner and the mark's blue.
            QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0);
            QCOMPARE(QColor(drawn.pixel(size.width() / 2, size.height() / 10)), QColor(0x51, 0x6b, 0xfa));
        }
    }

    void windowScaledToFitTheScreen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<double>("devicePixelRatio");
        QTest::addColumn<double>("factor"); // 0: not scaled
        // Where the toolkit draws the screen's scale: the toolkit's factor; 0: the zoom's.
        QTest::addColumn<double>("byToolkit");
        // Where the zoom draws it: device pixels a layout unit; 0: as it is.
        QTest::addColumn<double>("zoomed");
        QTest::newRow("exactly the window") << QSize(1728, 972) << 1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("larger") << QSize(1920, 1040) << 1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("classroom laptop") << QSize(1366, 768) << 1.0 << 0.74 << 0.0 << 0.74;
        QTest::newRow("laptop with a taskbar") << QSize(1366, 728) << 1.0 << 0.69 << 0.0 << 0.69;
        QTest::newRow("narrow and tall") << QSize(1280, 1024) << 1.0 << 0.73 << 0.0 << 0.73;
        QTest::newRow("one pixel short") << QSize(1727, 1200) << 1.0 << 0.99 << 0.0 << 0.99;
        QTest::newRow("tiny") << QSize(320, 240) << 1.0 << 0.25 << 0.0 << 0.25;
        // In logical units: 1920 x 1080 at 150 % and 125 % with and without a taskbar, 2560 x 1440 at 150 %.
        QTest::newRow("150 %") << QSize(1280, 720) << 1.5 << 0.69 << 0.69 << 1.035;
        QTest::newRow("150 %, a taskbar: one to one") << QSize(1280, 680) << 1.5 << 0.65 << 1 / 1.5 << 1.0;
        QTest::newRow("125 %") << QSize(1536, 864) << 1.25 << 0.83 << 0.83 << 1.0375;
        QTest::newRow("125 %, a taskbar: one to one") << QSize(1536, 816) << 1.25 << 0.79 << 1 / 1.25 << 1.0;
        QTest::newRow("2560 x 1440 at 150 %") << QSize(1706, 933) << 1.5 << 0.91 << 0.91 << 1.365;
        QTest::newRow("1366 x 768 at 125 %") << QSize(1092, 614) << 1.25 << 0.58 << 0.0 << 0.725;
        // 1920 x 1200 with QT_SCALE_FACTOR=1.5.
        QTest::newRow("1920 x 1200 at a scale of 1.5") << QSize(1280, 800) << 1.5 << 0.73 << 0.73 << 1.095;
        QTest::newRow("150 % and large enough") << QSize(1760, 1000) << 1.5 << 0.0 << 0.0 << 1.5;
        QTest::newRow("3840 x 2160 at 200 %") << QSize(1920, 1080) << 2.0 << 0.0 << 0.0 << 2.0;
    }
    void windowScaledToFitTheScreen()
    {
        QFETCH(QSize, available);
        QFETCH(double, devicePixelRatio);
        QFETCH(double, factor);
        QFETCH(double, byToolkit);
        QFETCH(double, zoomed);
        const std::optional<double> scale = WindowFit::scaleFactor(available, MainWindow::fixedSize);
        QCOMPARE(scale.value_or(0), factor);
        using Way = WindowFit::Plan::Way;
        // The toolkit draws it wherever a layout unit keeps at least a device pixel, else the zoom does.
        const WindowFit::Plan plan = WindowFit::plan(available, devicePixelRatio, MainWindow::fixedSize,
                                                     WindowFit::ScreenScale::ByToolkit);
        QCOMPARE(plan.way, !scale ? Way::AsIs : byToolkit > 0 ? Way::Toolkit : Way::Zoom);
        QCOMPARE(plan.factor, !scale ? 1 : byToolkit > 0 ? byToolkit : *scale);
        QVERIFY(!plan.devicePixels);
        if (plan.way == Way::Toolkit)
            QVERIFY(plan.factor * devicePixelRatio >= 1 - 1e-9);
        // The zoom alone draws every scaled screen, at the same device pixels a layout unit, the toolkit's
        // scale undone.
        const WindowFit::Plan zoomedPlan = WindowFit::plan(available, devicePixelRatio, MainWindow::fixedSize,
                                                           WindowFit::ScreenScale::ByZoom);
        QCOMPARE(zoomedPlan.way, zoomed == 0 ? Way::AsIs : Way::Zoom);
        QCOMPARE(zoomedPlan.factor, zoomed == 0 ? 1 : zoomed);
        QCOMPARE(zoomedPlan.devicePixels, devicePixelRatio != 1);
        if (!scale || factor == 0.25 || plan.factor > factor)
            return;
        // The scaled window and the room for its frame fit the area.
        const QMargins frame = WindowFit::frameAllowance;
        QVERIFY(MainWindow::fixedSize.width() * *scale + frame.left() + frame.right() <= available.width());
        QVERIFY(MainWindow::fixedSize.height() * *scale + frame.top() + frame.bottom() <= available.height());
    }

    // Lengths at the interface's zoom: a style sheet's px values (a 1px border stays), nothing else in it.
    void zoomedLengths_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("styleSheet");
        QTest::addColumn<QString>("zoomed");
        QTest::addColumn<int>("one");      // 1 zoomed: never 0
        QTest::addColumn<int>("minusTwo"); // -2 zoomed
        const QString sheet =
            QStringLiteral("#box2px { border: 1px solid #1E88E5; padding: 8px 18px; border-radius: 16px;"
                           " border-bottom-left-radius: 14px; margin: 0px; font-size: 18px; }");
        QTest::newRow("at 1") << 1.0 << sheet << sheet << 1 << -2;
        // Radii rounded down.
        QTest::newRow("0.74")
            << 0.74 << sheet
            << QStringLiteral(
                   "#box2px { border: 1px solid #1E88E5; padding: 6px 13px;"
                   " border-radius: 11px; border-bottom-left-radius: 10px; margin: 0px; font-size: 13px; }")
            << 1 << -1;
        QTest::newRow("0.69")
            << 0.69 << sheet
            << QStringLiteral(
                   "#box2px { border: 1px solid #1E88E5; padding: 6px 12px;"
                   " border-radius: 11px; border-bottom-left-radius: 9px; margin: 0px; font-size: 12px; }")
            << 1 << -1;
        // Above 1 where the zoom draws a scaled screen: 1920 x 1080 and 2560 x 1440 at 150 %, 200 %.
        QTest::newRow("1.035")
            << 1.035 << sheet
            << QStringLiteral(
                   "#box2px { border: 1px solid #1E88E5; padding: 8px 19px;"
                   " border-radius: 16px; border-bottom-left-radius: 14px; margin: 0px; font-size: 19px; }")
            << 1 << -2;
        QTest::newRow("1.365")
            << 1.365 << sheet
            << QStringLiteral(
                   "#box2px { border: 1px solid #1E88E5; padding: 11px 25px;"
                   " border-radius: 21px; border-bottom-left-radius: 19px; margin: 0px; font-size: 25px; }")
            << 1 << -3;
        QTest::newRow("2")
            << 2.0 << sheet
            << QStringLiteral(
                   "#box2px { border: 2px solid #1E88E5; padding: 16px 36px;"
                   " border-radius: 32px; border-bottom-left-radius: 28px; margin: 0px; font-size: 36px; }")
            << 2 << -4;
    }
    void zoomedLengths()
    {
        QFETCH(double, zoom);
        QFETCH(QString, styleSheet);
        QFETCH(QString, zoomed);
        QFETCH(int, one);
        QFETCH(int, minusTwo);
        const QFont font = QApplication::font();
        const auto unzoomed = qScopeGuard([] { UiScale::setZoom(1); });
        UiScale::setZoom(zoom);
        QCOMPARE(UiScale::css(styleSheet), zoomed);
        QCOMPARE(UiScale::px(MainWindow::fixedSize), QSize(qRound(1728 * zoom), qRound(972 * zoom)));
        QCOMPARE(UiScale::px(1), one);
        QCOMPARE(UiScale::px(-2), minusTwo);
        // The default font follows the zoom, and comes back whole.
        QVERIFY(qAbs(QApplication::font().pointSizeF() - font.pointSizeF() * zoom) < 0.01);
        UiScale::setZoom(1);
        QCOMPARE(QApplication::font(), font);
    }

    // The zoomed window is a real window of the zoomed size.
    void zoomedWindowIsARealWindow()
    {
        const auto unzoomed = qScopeGuard([] { UiScale::setZoom(1); });
        UiScale::setZoom(0.74);
        MainWindow window(QStringLiteral("Quorvane"));
        window.applyWindowOptions();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(1279, 719));
        QCOMPARE(window.windowHandle()->size(), QSize(1279, 719));
        QCOMPARE(window.devicePixelRatio(), 1);
    }

    // Work that waits for the first frame: held back until the window is drawn, at most a second when it is
    // shown but never drawn.
    void firstFrameOrASecond_data()
    {
        QTest::addColumn<bool>("drawn");
        QTest::newRow("drawn") << true;
        QTest::newRow("never drawn") << false;
    }
    void firstFrameOrASecond()
    {
        QFETCH(bool, drawn);
        Clock::instance().setVirtual(true);
        QWidget window;
        window.resize(200, 100);
        window.show();
        int runs = 0;
        FirstFrame::whenPainted(&window, &window, [&runs] { ++runs; });
        // Installed last, so it sees every event first.
        PaintSwallower swallower;
        if (!drawn)
            qApp->installEventFilter(&swallower);
        if (drawn) {
            QTRY_COMPARE(runs, 1);
            return;
        }
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        Clock::instance().advance(std::chrono::milliseconds(999));
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
        Clock::instance().advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(runs, 1);
        // Later work waits for nothing.
        FirstFrame::whenPainted(&window, &window, [&runs] { ++runs; });
        QTRY_COMPARE(runs, 2);
        Clock::instance().setVirtual(false);
    }

    void windowIsFixedCentredAndShown()
    {
        MainWindow window(QStringLiteral("Quorvane"));
        window.showMaximized();
        window.applyWindowOptions();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMaximized));
        QCOMPARE(window.size(), MainWindow::fixedSize);
        QCOMPARE(window.minimumSize(), MainWindow::fixedSize);
        QCOMPARE(window.maximumSize(), MainWindow::fixedSize);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // centre() rounds, so allow a pixel each way
        QVERIFY((window.geometry().center() - screen.center()).manhattanLength() <= 2);
    }

    // A stored login whose token does not open: the screen is drawn before either check starts (no request,
    // not even a read of the record, so no Secret Service call); then the version is checked, and the token,
    // which does not open, is never sent: the login screen follows with a hint that says why.
    void launchScreenDrawnBeforeAnyCheck()
    {
        Routes::registerScreens();
        auto fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->signIn();
        const QString key = QStringLiteral("teacher_data");
        Json stored = Json::parse(toStd(Preferences::store().value(key).toString()));
        QString token = QString::fromStdString(stored["token"].get<std::string>());
        // A letter past the header changed: still in protected form, but it no longer authenticates.
        token[20] = token[20] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        stored["token"] = toStd(token);
        Preferences::store().setValue(key, toQString(stored));

        MainWindow& window = fixture->window();
        window.show();
        LogCapture log;
        Navigator& nav = window.navigator();
        nav.replaceAll<LaunchPage>();
        int requestsAtFirstFrame = -1;
        bool recordReadAtFirstFrame = true;
        PaintProbe probe(nav.topWidget(), [&] {
            requestsAtFirstFrame =
                int(fixture->server().requests(QStringLiteral("/admin/config/version")).size() +
                    fixture->server().requests(QStringLiteral("/jwt/valid_user")).size());
            recordReadAtFirstFrame = log.contains(QStringLiteral("Stored login data"));
        });
        QTRY_VERIFY(probe.painted);
        QCOMPARE(requestsAtFirstFrame, 0);
        QVERIFY(!recordReadAtFirstFrame);

        QVERIFY(VirtualTime::advanceUntil(
            [&] { return nav.routeNames().contains(QStringLiteral("LoginPage")); }));
        QCOMPARE(fixture->server().requests(QStringLiteral("/admin/config/version")).size(), 1);
        QVERIFY(fixture->server().requests(QStringLiteral("/jwt/valid_user")).isEmpty());
        for (const RecordedRequest& request : fixture->server().requests())
            QVERIFY(!request.header("X-Token").contains(token.toLatin1()));
        QCOMPARE(window.toasts().shownText(), QStringLiteral("已保存的登录无法读取，请重新登录"));
    }
};

QUORVANE_TEST_MAIN(AppFrameTest)
#include "tst_app_frame.moc"
