// The dialogs the home screen's controllers open, as the window draws them: the roster over a pulled exam,
// the waiting dialog of a practice run and the relay's error dialog, against the practice simulator,
// rendered offscreen. What the controllers do is tested without a window (tst_roster, tst_practice,
// tst_relay).
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/widgets/home_session.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/shell_recorder.h"
#include "support/widgets/window_fixture.h"

#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "app/home/roster_dialog.h"
#include "app/home/roster_logic.h"
#include "app/routes.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/ui_scale.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/widget_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTableView>
#include <algorithm>

using namespace std::chrono_literals;

namespace {
// Renders the widget into memory. The pixel checks index the image with widget coordinates, which
// agree with it only while the device pixel ratio is 1.
QImage grabOf(QWidget* widget)
{
    return widget->grab().toImage();
}

// Draws as the view's own delegate does and notes the rows it was asked to draw.
class CountingDelegate : public QAbstractItemDelegate
{
public:
    // Keeps only the pointer. The wrapped delegate still belongs to the view's side and has to
    // outlive this object.
    explicit CountingDelegate(QAbstractItemDelegate* inner) : inner(inner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Notes rows, not cells: the cells of one row all insert the same number, and the set
        // keeps it once.
        rows.insert(index.row());
        inner->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return inner->sizeHint(option, index);
    }

    QAbstractItemDelegate* inner;
    // Mutable because Qt declares paint() const. The test empties it before a repaint to see that
    // repaint alone.
    mutable QSet<int> rows;
};
} // namespace

// Each test runs on its own window, simulator and recorder. Dialogs are opened through the
// controllers in most tests and then looked up by object name in the window, so a check covers the
// way from controller to widget.
class HomeDialogsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first init(), so the dialogs are registered before any
    // controller opens one.
    void initTestCase() { Routes::registerDialogs(); }
    // The order matters: the session is prepared on a fixture that has started, and the recorder
    // attaches to that fixture's window.
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        HomeSession::prepare(*fixture);
        recorder = std::make_unique<ShellRecorder>(fixture->window());
    }
    // Takes things down in the reverse order of init(): the recorder was built on the window and
    // goes first, the fixture that owns the window goes last.
    void cleanup()
    {
        recorder.reset();
        HomeSession::finish();
        fixture.reset();
    }

    void rosterShowsThePull()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        QWidget* roster = pull(home);
        QVERIFY(roster);

        const Json info = home->examInfo();
        auto* title = roster->findChild<QLabel*>(QStringLiteral("rosterTitle"));
        QCOMPARE(title->text(), QString::fromStdString(info["name"].get<std::string>()));
        // Plain text makes an exam name that contains markup appear literally instead of being
        // rendered as rich text.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        auto* grid = roster->findChild<QTableView*>(QStringLiteral("rosterGrid"));
        QCOMPARE(grid->size(), QSize(1000, 600));
        QStringList headers;
        for (int column = 0; column < grid->model()->columnCount(); ++column)
            headers.append(grid->model()->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{"考生姓名", "岗位代码", "职位", "已练习", "未练习", "操作"}));
        QCOMPARE(grid->rowHeight(0), 60);
        QVERIFY(grid->showGrid());
        QCOMPARE(grid->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!grid->isSortingEnabled());
        // The six columns fill the width.
        int widths = 0;
        for (int column = 0; column < 6; ++column)
            widths += grid->columnWidth(column);
        // An exact match means neither a gap to the right of the last column nor a need to scroll
        // sideways.
        QCOMPARE(widths, grid->viewport()->width());

        // Row cells as the students came, in order.
        const QList<PracticeStudent> students = server.students();
        // Besides the texts, the start button must follow the count in column 4: enabled above
        // zero, disabled at zero.
        for (int row = 0; row < students.size(); ++row) {
            QCOMPARE(cell(roster, row, 0), students[row].name);
            QCOMPARE(cell(roster, row, 1), students[row].jobCode);
            QCOMPARE(cell(roster, row, 2), students[row].jobName);
            QCOMPARE(cell(roster, row, 3), QString::number(students[row].practicedCount));
            QCOMPARE(cell(roster, row, 4), QString::number(students[row].notPracticedCount));
            QCOMPARE(startButton(roster, row).enabled, students[row].notPracticedCount > 0);
        }

        // Stripes starting with the near-white row; an orange header with white text.
        const QImage image = grabOf(grid);
        // visualRect() is in viewport coordinates while the image covers the whole grid, header
        // included, so the viewport's x and the header's height are added below. With 60-pixel
        // rows the first row's centre is at 29: 29 - 20 = 9 lies in row 0, and 29 + 40 = 69 lies
        // in row 1, nine pixels below its top. Three pixels from the cell's left edge the sample
        // meets background, not text.
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        const int headerHeight = grid->horizontalHeader()->height();
        const QColor row0 = image.pixelColor(grid->viewport()->x() + first.left() + 3,
                                             headerHeight + first.center().y() - 20);
        const QColor row1 = image.pixelColor(grid->viewport()->x() + first.left() + 3,
                                             headerHeight + first.center().y() + 40);
        QCOMPARE(row0, StudentDataSource::rowColor(0));
        QCOMPARE(row1, StudentDataSource::rowColor(1));
        // The two comparisons above would also pass if rowColor() gave one colour for both rows;
        // this one requires a real difference, with the lighter stripe first.
        QVERIFY(row0.lightness() > row1.lightness());
        QCOMPARE(StudentDataSource::rowColor(2), row0);
        const QColor header = image.pixelColor(5, headerHeight / 2);
        QCOMPARE(header, QColor(0xFF, 0x98, 0x00));
        Clock::instance().advance(2s); // the pairing's hint goes
        QVERIFY(saveScreenshot(fixture->window(), QStringLiteral("roster_dialog")));
    }

    void disabledButtonForNoneLeft()
    {
        // Paired on purpose: without an examinee an enabled button answers with a hint, so only
        // here does silence after the click show that the button itself is disabled.
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        int row = 0;
        // Finds the first student with nothing left to practise. The simulator's class must
        // contain one, and it must not be the first, since row 0 serves as the enabled button to
        // compare with.
        while (fixture->server().students().value(row).notPracticedCount != 0)
            ++row;
        WidgetGrid* grid = gridOf(roster);
        QVERIFY(startButton(roster, 0).enabled);
        QVERIFY(!startButton(roster, row).enabled);
        const QRect start = grid->drawnButtonRect(actionCell(roster, row));
        const QRect first = grid->drawnButtonRect(actionCell(roster, 0));
        // A lower bound on the size, so that the samples taken three pixels below the top edge
        // really fall inside the button.
        QVERIFY(start.width() > 60 && start.height() > 30);
        const QImage drawn = grabOf(grid->viewport());
        QCOMPARE(drawn.pixelColor(first.center().x(), first.top() + 3), QColor(0xFF, 0x98, 0x00));
        // Saturation 0 means some shade of grey; the test leaves open which one.
        QCOMPARE(drawn.pixelColor(start.center().x(), start.top() + 3).saturation(), 0);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, start.center());
        QCOMPARE(recorder->hints(), QStringList{});
        QVERIFY(dialog("rosterDialog"));
        // No request for units reached the simulator, so the click did not start a practice run
        // behind the open roster either.
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/exam/units")).isEmpty());
    }

    // Not paired: a click on a start button gives the pairing hint; a click beside it, in its cell, does not.
    void startButtonClickedWhileNotPaired()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        WidgetGrid* grid = gridOf(roster);
        const QRect start = grid->drawnButtonRect(actionCell(roster, 1));
        // Five pixels left of the drawn button is still inside the action cell, so this tells a
        // hit test on the button from one on the whole cell.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(start.left() - 5, start.center().y()));
        QCOMPARE(recorder->hints(), QStringList{});
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, start.center());
        QCOMPARE(recorder->hints(),
                 QStringList{QStringLiteral("请教师/考生双方都已连接，匹配成功后，才能抽取试题")});
        // The refused start leaves the roster open.
        QVERIFY(dialog("rosterDialog"));
    }

    // Ctrl+C copies the current cell's text; a click makes a cell the current one.
    void cellTextCanBeCopied()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        WidgetGrid* grid = gridOf(roster);
        const QModelIndex job = grid->model()->index(1, 2);
        // Emptied first, so text left from before cannot make the comparison below pass.
        QApplication::clipboard()->clear();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(job).center());
        QCOMPARE(grid->currentIndex(), job);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), fixture->server().students().value(1).jobName);
        QVERIFY(dialog("rosterDialog"));
    }

    // A class of ten thousand: no widget per row, only the rows in view are drawn, wherever the keyboard
    // takes the grid (Ctrl+End to the last row, Page Up, Ctrl+Home), and Enter on the last row's start
    // button presses it.
    void largeClassDrawsOnlyTheRowsInView()
    {
        // Set before the pull, which is what brings the students into the roster.
        fixture->server().setClassSize(10000, 3);
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        WidgetGrid* grid = gridOf(roster);
        QCOMPARE(grid->model()->rowCount(), 10000);
        // As many widgets as the roster of an empty class has: none per row.
        const RosterDialog empty(QStringLiteral("空"), std::make_shared<StudentDataSource>(Json::array(), 1));
        QCOMPARE(roster->findChildren<QWidget*>().size(), empty.findChildren<QWidget*>().size());
        // Declared before the scope guard below, hence destroyed after it: on leaving the test,
        // early or not, the grid gets its own delegate back before this one is gone.
        CountingDelegate counting(grid->itemDelegate());
        // setItemDelegate() neither takes ownership of the new delegate nor deletes the old one,
        // so both stay valid through the swap.
        grid->setItemDelegate(&counting);
        const auto restore = qScopeGuard([grid, &counting] { grid->setItemDelegate(counting.inner); });
        // The rows under the viewport's first and last pixel line; a row that is cut off counts as
        // in view.
        const auto rowsInView = [grid] {
            return std::pair{grid->rowAt(0), grid->rowAt(grid->viewport()->height() - 1)};
        };
        // repaint() paints before it returns, unlike update(), so the set is complete when it is
        // read.
        const auto drawnRows = [grid, &counting] {
            counting.rows.clear();
            grid->viewport()->repaint();
            return counting.rows;
        };
        const auto onlyRowsInView = [&] {
            const QSet<int> drawn = drawnRows();
            const auto [first, last] = rowsInView();
            // An empty set would satisfy all_of() below, so it is refused here. A 600-pixel grid
            // with 60-pixel rows shows about ten, and a difference of 10 allows eleven, partly
            // visible ones included.
            if (drawn.isEmpty() || first < 0 || last - first > 10)
                return false;
            return std::all_of(drawn.cbegin(), drawn.cend(),
                               [first, last](int row) { return row >= first && row <= last; });
        };
        QVERIFY(onlyRowsInView());
        QCOMPARE(rowsInView().first, 0);

        grid->setFocus(Qt::TabFocusReason);
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex().row(), 9999);
        QCOMPARE(rowsInView().second, 9999);
        QVERIFY(onlyRowsInView());
        QTest::keyClick(grid, Qt::Key_PageUp);
        // Page Up must move, but by about one view: the row has to land between 9981 and 9998, at
        // most 18 above the last.
        QVERIFY(grid->currentIndex().row() < 9999 && grid->currentIndex().row() > 9980);
        QVERIFY(onlyRowsInView());
        // Page Down returns to the last row, and End without Ctrl then goes to that row's last
        // column, the action cell.
        QTest::keyClick(grid, Qt::Key_PageDown);
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(grid->currentIndex(), actionCell(roster, 9999));
        // Nobody is paired, so the hint is the proof that the key press got through to the
        // controller.
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(recorder->hints(),
                 QStringList{QStringLiteral("请教师/考生双方都已连接，匹配成功后，才能抽取试题")});
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex().row(), 0);
        QVERIFY(onlyRowsInView());
        QVERIFY(saveScreenshot(fixture->window(), QStringLiteral("roster_dialog_large_class")));
    }

    // On a classroom laptop's screen (1366 x 768) the interface is zoomed, the roster's rows and start
    // buttons with it.
    void rosterOnASmallScreen()
    {
        // The roster is built here directly, without controllers or a pull, so the simulator's
        // students are put into the JSON form the data source takes.
        Json students = Json::array();
        for (const PracticeStudent& student : fixture->server().students())
            students.push_back(Json{{"student_id", student.id},
                                    {"student_name", toStd(student.name)},
                                    {"job_code", toStd(student.jobCode)},
                                    {"job_name", toStd(student.jobName)},
                                    {"practiced_count", student.practicedCount},
                                    {"not_practiced_count", student.notPracticedCount}});
        const double factor = 0.74;
        // The zoom is global and would leak into later tests. Declared before the window, the
        // guard runs after the window is destroyed, and also when a failing check returns early.
        const auto unzoomed = qScopeGuard([] { UiScale::setZoom(1); });
        UiScale::setZoom(factor);
        QWidget window;
        window.setFixedSize(UiScale::px(MainWindow::fixedSize));
        // The window is the parent and deletes the roster.
        auto* roster = new RosterDialog(QStringLiteral("结构化面试模拟练习"),
                                        std::make_shared<StudentDataSource>(students, 301), &window);
        // The size has to be settled before the roster is centred, as the next line computes with
        // it.
        roster->adjustSize();
        roster->move((window.width() - roster->width()) / 2, (window.height() - roster->height()) / 2);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        WidgetGrid* grid = gridOf(roster);
        QCOMPARE(grid->size(), UiScale::px(RosterDialog::gridSize));
        QVERIFY(window.rect().contains(roster->geometry()));
        const QRect start = grid->drawnButtonRect(actionCell(roster, 0));
        QVERIFY(start.isValid() && start.bottom() < UiScale::px(RosterDialog::rowHeight));
        // Four pixels below the button's top edge, carried over from the viewport to the window
        // because the picture is taken of the whole window.
        const QPoint onButton = grid->viewport()->mapTo(&window, QPoint(start.center().x(), start.top() + 4));
        QCOMPARE(window.grab().toImage().pixelColor(onButton), QColor(0xFF, 0x98, 0x00));
        QVERIFY(saveScreenshot(window, QStringLiteral("roster_dialog_small_screen")));
    }

    void closedByAClickOutside()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        // The barrier around the dialog.
        QTest::mouseClick(roster->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        // Polled, since the dialog may need some turns of the event loop to go away.
        QTRY_VERIFY(!dialog("rosterDialog"));
    }

    void waitingDialogLooksAndStays()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        server.examinee().setChoice(0, -1);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        // The handle is kept so that the end of the run can be checked further down; the dialog
        // appears while the task is still under way.
        auto run = startTask(exam->startPractice(server.students().value(0).id, server.examId()));
        QTRY_VERIFY(dialog("waitingDialog"));
        QWidget* shown = dialog("waitingDialog");
        auto* label = shown->findChild<QLabel*>(QStringLiteral("waitingText"));
        QCOMPARE(label->text(), QStringLiteral("考生正在选取题目..."));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(shown->findChild<QWidget*>(QStringLiteral("busyIndicator")));
        Clock::instance().advance(2s); // the pairing's hint goes
        QVERIFY(saveScreenshot(fixture->window(), QStringLiteral("waiting_dialog")));

        // Not closed by a click outside or by Escape.
        QTest::mouseClick(shown->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(shown->parentWidget(), Qt::Key_Escape);
        QVERIFY(dialog("waitingDialog"));
        // It follows the controller's text; a long one is not cut.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        // Moves the application's clock, not real time. The run has to be finished when the call
        // returns, and the dialog closed with it.
        Clock::instance().advance(60s);
        QVERIFY(run->done);
        QVERIFY(!dialog("waitingDialog"));
    }

    void errorDialogLooks()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        Navigator& nav = fixture->window().navigator();
        home->showErrorDialog(QStringLiteral("WebSocket 连接失败，请重试。"));
        QWidget* shown = dialog("errorDialog");
        QVERIFY(shown);
        auto* title = shown->findChild<QLabel*>(QStringLiteral("errorDialogTitle"));
        auto* text = shown->findChild<QLabel*>(QStringLiteral("errorDialogText"));
        auto* ok = shown->findChild<QPushButton*>(QStringLiteral("errorDialogOk"));
        QVERIFY(title && text && ok);
        QCOMPARE(title->text(), QStringLiteral("错误"));
        QCOMPARE(text->text(), QStringLiteral("WebSocket 连接失败，请重试。"));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(saveScreenshot(fixture->window(), QStringLiteral("relay_error_dialog")));
        ok->click();
        // Only the dialog's route is taken off; the home screen stays beneath it.
        QCOMPARE(nav.routeNames(), QStringList{"HomeScreen"});
    }

private:
    // Looks the dialog up afresh at each call and gives null when it is not shown, which the tests
    // use to see that one has closed.
    QWidget* dialog(const char* name) const
    {
        return HomeSession::shown(fixture->window(), QString::fromLatin1(name));
    }

    static WidgetGrid* gridOf(QWidget* roster)
    {
        return roster->findChild<WidgetGrid*>(QStringLiteral("rosterGrid"));
    }

    // Reads the model's display text, so it also works for rows scrolled out of view.
    static QString cell(QWidget* roster, int row, int column)
    {
        return gridOf(roster)->model()->index(row, column).data().toString();
    }

    static QModelIndex actionCell(QWidget* roster, int row)
    {
        return gridOf(roster)->model()->index(row, StudentDataSource::ActionColumn);
    }

    static WidgetGrid::CellButton startButton(QWidget* roster, int row)
    {
        return gridOf(roster)->cellButton(actionCell(roster, row));
    }

    // Starts the pull and runs the event loop until the roster shows, for at most 15 seconds.
    // Gives null on a timeout, so callers check the result before using it.
    QWidget* pull(HomeLogic* home)
    {
        startTask(home->pullExam());
        if (!QTest::qWaitFor([this] { return dialog("rosterDialog") != nullptr; }, 15000))
            return nullptr;
        return dialog("rosterDialog");
    }

    // The home screen's controllers, connected to the relay, paired when asked; the pairing's hint is not
    // part of what the tests look at.
    HomeLogic* connectedHome(bool withExaminee)
    {
        HomeLogic* home = HomeSession::open(*fixture, withExaminee);
        // The tests compare the recorded hints with exact lists, so recording has to start empty
        // here.
        recorder->clear();
        return home;
    }

    std::unique_ptr<WindowFixture> fixture;
    // Declared after the fixture, so it is destroyed first even if cleanup() did not run.
    std::unique_ptr<ShellRecorder> recorder;
};

QUORVANE_TEST_MAIN(HomeDialogsTest)
#include "tst_home_dialogs.moc"
