// The exam pull and the roster dialog, against the practice simulator over TLS and WSS, rendered offscreen.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/widgets/home_session.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/shell_recorder.h"
#include "support/widgets/window_fixture.h"

#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "app/home/roster_logic.h"
#include "app/routes.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {
using HomeSession::teacherOnline;
const QString pullPath = QStringLiteral("/teacher/exam/pull");
const QString systemError = QStringLiteral("系统发生错误，没有抽取到试题");
const QString noExam = QStringLiteral("没有分配的试题");

QImage grabOf(QWidget* widget)
{
    return widget->grab().toImage();
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addPullFailureRows()
{
    QTest::addColumn<QByteArray>("data"); // the pull answer's "data"; empty: HTTP 500
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("line"); // debug line, or empty
    QTest::addColumn<int>("replaced"); // 0 nothing; 1 examInfo; 2 examInfo, students and the data source
    QTest::newRow("no exam (null)") << QByteArray("null") << noExam << QString() << 0;
    QTest::newRow("no exam (empty object)") << QByteArray("{}") << noExam << QString() << 0;
    QTest::newRow("id a text") << QByteArray(R"({"id":"301","name":"考试","students":[]})") << systemError
                               << QStringLiteral("Error in pullExam: ") << 0;
    QTest::newRow("id missing") << QByteArray(R"({"name":"考试","students":[]})") << systemError
                                << QStringLiteral("Error in pullExam: ") << 0;
    QTest::newRow("students not a list") << QByteArray(R"({"id":301,"name":"考试","students":{}})")
                                         << systemError << QStringLiteral("Error in pullExam: ") << 1;
    QTest::newRow("name not a text") << QByteArray(R"({"id":301,"name":7,"students":[{"student_id":1}]})")
                                     << systemError << QStringLiteral("Error in pullExam: ") << 2;
    QTest::newRow("server error") << QByteArray() << systemError << QStringLiteral("Error in createExam: ")
                                  << 0;
}
} // namespace

class RosterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Routes::registerDialogs(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        HomeSession::prepare(*fixture);
        recorder = std::make_unique<ShellRecorder>(fixture->window());
    }
    void cleanup()
    {
        recorder.reset();
        HomeSession::finish();
        fixture.reset();
    }

    void pullShowsTheRoster()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        QWidget* roster = pull(home);
        QVERIFY(roster);

        const Json info = home->examInfo();
        QStringList keys;
        for (auto it = info.begin(); it != info.end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        QCOMPARE(keys, (QStringList{"id", "name", "class_id", "class_name", "level", "level_name", "cate",
                                    "cate_name", "question_count", "student_count"}));
        QCOMPARE(info["id"].get<int>(), server.examId());
        QCOMPARE(home->students().size(), std::size_t(server.students().size()));
        QCOMPARE(home->dataSource()->examId(), qint64(server.examId()));
        QCOMPARE(home->logs().value(0).message, QStringLiteral("抽取试题"));

        auto* title = roster->findChild<QLabel*>(QStringLiteral("rosterTitle"));
        QCOMPARE(title->text(), QString::fromStdString(info["name"].get<std::string>()));
        QCOMPARE(title->textFormat(), Qt::PlainText);
        auto* grid = roster->findChild<QTableView*>(QStringLiteral("rosterGrid"));
        QCOMPARE(grid->size(), QSize(1000, 600));
        QStringList headers;
        for (int column = 0; column < grid->model()->columnCount(); ++column)
            headers.append(grid->model()->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{"考生姓名", "岗位代码", "职位", "已练习", "未练习", "操作"}));
        QCOMPARE(StudentDataSource::columnNames(),
                 (QStringList{"name", "job_code", "job", "practiced", "notPracticed", "action"}));
        QCOMPARE(grid->rowHeight(0), 60);
        QVERIFY(grid->showGrid());
        QCOMPARE(grid->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!grid->isSortingEnabled());
        // The six columns fill the width.
        int widths = 0;
        for (int column = 0; column < 6; ++column)
            widths += grid->columnWidth(column);
        QCOMPARE(widths, grid->viewport()->width());

        // Row cells as the students came, in order.
        const QList<PracticeStudent> students = server.students();
        for (int row = 0; row < students.size(); ++row) {
            QCOMPARE(cell(roster, row, 0)->text(), students[row].name);
            QCOMPARE(cell(roster, row, 1)->text(), students[row].jobCode);
            QCOMPARE(cell(roster, row, 2)->text(), students[row].jobName);
            QCOMPARE(cell(roster, row, 3)->text(), QString::number(students[row].practicedCount));
            QCOMPARE(cell(roster, row, 4)->text(), QString::number(students[row].notPracticedCount));
            QCOMPARE(startButton(roster, row)->isEnabled(), students[row].notPracticedCount > 0);
        }

        // Stripes starting with the near-white row; an orange header with white text.
        const QImage image = grabOf(grid);
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        const int headerHeight = grid->horizontalHeader()->height();
        const QColor row0 = image.pixelColor(grid->viewport()->x() + first.left() + 3,
                                             headerHeight + first.center().y() - 20);
        const QColor row1 = image.pixelColor(grid->viewport()->x() + first.left() + 3,
                                             headerHeight + first.center().y() + 40);
        QCOMPARE(row0, StudentDataSource::rowColor(0));
        QCOMPARE(row1, StudentDataSource::rowColor(1));
        QVERIFY(row0.lightness() > row1.lightness());
        QCOMPARE(StudentDataSource::rowColor(2), row0);
        const QColor header = image.pixelColor(5, headerHeight / 2);
        QCOMPARE(header, QColor(0xFF, 0x98, 0x00));
        Clock::instance().advance(2s); // the pairing's hint goes
        QVERIFY(saveScreenshot(fixture->window(), QStringLiteral("roster_dialog")));
    }

    void disabledButtonForNoneLeft()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        int row = 0;
        while (fixture->server().students().value(row).notPracticedCount != 0)
            ++row;
        QPushButton* start = startButton(roster, row);
        QVERIFY(!start->isEnabled());
        const QColor enabled = grabOf(startButton(roster, 0)).pixelColor(start->width() / 2, 3);
        const QColor disabled = grabOf(start).pixelColor(start->width() / 2, 3);
        QCOMPARE(enabled, QColor(0xFF, 0x98, 0x00));
        QCOMPARE(disabled.saturation(), 0);
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(recorder->hints(), QStringList{});
        QVERIFY(dialog("rosterDialog"));
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/exam/units")).isEmpty());
    }

    void notPairedOnlyHints()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QCOMPARE(home->connectionStatus(), teacherOnline);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        QTest::mouseClick(startButton(roster, 0), Qt::LeftButton);
        QCOMPARE(recorder->hints(),
                 QStringList{QStringLiteral("请教师/考生双方都已连接，匹配成功后，才能抽取试题")});
        QVERIFY(dialog("rosterDialog"));
        QVERIFY(fixture->httpCaughtUp());
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/exam/units")).isEmpty());
    }

    void cellTextCanBeCopied()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        QLabel* name = cell(roster, 1, 2);
        QVERIFY(name->textInteractionFlags() & Qt::TextSelectableByMouse);
        QApplication::clipboard()->clear();
        // Marked with the mouse: a double click selects the word under it.
        QTest::mouseDClick(name, Qt::LeftButton, {}, name->rect().center());
        QCOMPARE(name->selectedText(), name->text());
        QTest::keyClick(name, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), fixture->server().students().value(1).jobName);
        QVERIFY(dialog("rosterDialog"));
    }

    void closedByAClickOutside()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        // The barrier around the dialog.
        QTest::mouseClick(roster->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!dialog("rosterDialog"));
    }

    void closedByAStart()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        fixture->server().examinee().setChoice(0, -1);
        QTest::mouseClick(startButton(roster, 0), Qt::LeftButton);
        QVERIFY(!dialog("rosterDialog"));
        QCOMPARE(Registry::instance().find<ExamLogic>()->highlightedIndexes(), QList<int>{0});
        QTRY_VERIFY(dialog("waitingDialog"));
        Clock::instance().advance(60s);
        QVERIFY(!dialog("waitingDialog"));
    }

    // Button 1 twice in quick succession: two pulls under way at once, two rosters. The one opened first
    // keeps the rows it was opened with after the second pull has replaced the controller's, and its start
    // works on them and closes it, not the other.
    void twoQuickPullsKeepTheFirstRostersRows()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        const QList<PracticeStudent> students = server.students();
        QVERIFY(students.value(0).notPracticedCount > 0 && students.value(1).notPracticedCount > 0);
        // One of the two answers (whichever the server takes first) has another name and one student.
        const Json other{{"id", server.examId()},
                         {"name", "第二场"},
                         {"students", Json::array({Json{{"student_id", students[0].id},
                                                        {"student_name", "第二场的考生"},
                                                        {"job_code", "J2"},
                                                        {"job_name", "岗二"},
                                                        {"practiced_count", 0},
                                                        {"not_practiced_count", 1}}})}};
        server.injectFault(PracticeFault::data(other), 1, pullPath);
        server.examinee().setChoice(0, -1);

        startTask(home->pullExam());
        startTask(home->pullExam());
        QList<QPointer<QWidget>> rosters;
        QTRY_COMPARE((rosters = shownRosters()).size(), 2);
        // The second roster lies over the first.
        QPointer<QWidget> first = rosters[0];
        QPointer<QWidget> second = rosters[1];
        if (fixture->window().navigator().topWidget()->isAncestorOf(first))
            std::swap(first, second);
        QVERIFY(fixture->window().navigator().topWidget()->isAncestorOf(second));
        // Whatever the second pull left to be deleted is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        const bool firstIsOther = title(first) == QStringLiteral("第二场");
        // The controller holds the second pull's rows.
        QCOMPARE(home->dataSource()->rowCount(), firstIsOther ? students.size() : 1);
        auto* grid = first->findChild<QTableView*>(QStringLiteral("rosterGrid"));
        QVERIFY(grid->model());
        QStringList names;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            names.append(cell(first, row, 0)->text());
        QStringList expected;
        if (firstIsOther)
            expected.append(QStringLiteral("第二场的考生"));
        else
            for (const PracticeStudent& each : students)
                expected.append(each.name);
        QCOMPARE(names, expected);
        QCOMPARE(grid->model()->index(0, 0).data().toString(), expected.first());

        // Its start goes to its own row, and closes it alone.
        const int row = firstIsOther ? 0 : 1;
        const PracticeStudent student = students[firstIsOther ? 0 : 1];
        QPushButton* start = startButton(first, row);
        QVERIFY(start && start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY(!first || !fixture->window().navigator().isShown(first));
        QVERIFY(second && fixture->window().navigator().isShown(second));
        QCOMPARE(home->logs().value(0).message, QStringLiteral("开始练习 - 学生ID: %1").arg(student.id));
        QTRY_COMPARE(server.requests(QStringLiteral("/teacher/exam/units")).size(), 1);
        const QUrlQuery query = server.requests(QStringLiteral("/teacher/exam/units")).first().queryItems();
        QCOMPARE(query.queryItemValue(QStringLiteral("student_id")), QString::number(student.id));
        QCOMPARE(query.queryItemValue(QStringLiteral("exam_id")), QString::number(server.examId()));
        QTRY_VERIFY(dialog("waitingDialog"));
        Clock::instance().advance(60s);
        QVERIFY(!dialog("waitingDialog"));
    }

    void pullFailures_data() { addPullFailureRows(); }
    void pullFailures()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, hint);
        QFETCH(QString, line);
        QFETCH(int, replaced);
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        if (data.isEmpty())
            fixture->server().injectFault(PracticeFault::httpStatus(500), 1, pullPath);
        else
            fixture->server().injectFault(PracticeFault::data(Json::parse(data.toStdString())), 1, pullPath);
        LogCapture log;
        QVERIFY(startTask(home->pullExam())->wait());
        QCOMPARE(recorder->hints().value(recorder->hints().size() - 1), hint);
        if (!line.isEmpty())
            QVERIFY(log.contains(line));
        QVERIFY(!dialog("rosterDialog"));
        QCOMPARE(!home->examInfo().empty(), replaced >= 1);
        QCOMPARE(!home->students().empty(), replaced >= 2);
        QCOMPARE(home->dataSource() != nullptr, replaced >= 2);
    }

    void emptyRosterOpensAnEmptyGrid()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        fixture->server().injectFault(
            PracticeFault::data(Json{{"id", 9}, {"name", "空考试"}, {"students", Json::array()}}), 1,
            pullPath);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        QCOMPARE(roster->findChild<QTableView*>(QStringLiteral("rosterGrid"))->model()->rowCount(), 0);
        QCOMPARE(home->dataSource()->examId(), qint64(9));
    }

    // A value the record lacks shows as "-"; a count or id that is not an integer disables the start.
    void absentAndOddValues()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        const Json students = Json::parse(R"([
            {"student_id":1,"student_name":"甲","practiced_count":0,"not_practiced_count":2},
            {"student_id":2,"student_name":"乙","job_code":null,"job_name":"岗","practiced_count":1,
             "not_practiced_count":"3"},
            {"student_name":"丙","job_code":"J","job_name":"岗","practiced_count":1,"not_practiced_count":1},
            {"student_id":4,"student_name":"丁","job_code":"J","job_name":"岗","practiced_count":1.5,
             "not_practiced_count":1.0}])");
        fixture->server().injectFault(
            PracticeFault::data(Json{{"id", 9}, {"name", "考试"}, {"students", students}}), 1, pullPath);
        QWidget* roster = pull(home);
        QVERIFY(roster);
        QCOMPARE(cell(roster, 0, 1)->text(), QStringLiteral("-"));
        QCOMPARE(cell(roster, 0, 2)->text(), QStringLiteral("-"));
        QCOMPARE(cell(roster, 1, 1)->text(), QStringLiteral("-"));
        QCOMPARE(cell(roster, 1, 4)->text(), QStringLiteral("3"));
        QCOMPARE(cell(roster, 3, 3)->text(), QStringLiteral("1.5"));
        QVERIFY(startButton(roster, 0)->isEnabled());
        QVERIFY(!startButton(roster, 1)->isEnabled()); // "3" is a text
        QVERIFY(!startButton(roster, 2)->isEnabled()); // no student id to start with
        QVERIFY(!startButton(roster, 3)->isEnabled()); // 1.0 is not an integer
        const StudentDataSource* source = home->dataSource();
        QCOMPARE(source->rows().size(), 4);
        QCOMPARE(source->rows()[2][StudentDataSource::ActionColumn].columnName, QStringLiteral("action"));
        QVERIFY(source->rows()[2][StudentDataSource::ActionColumn].value.is_null());
    }

private:
    QWidget* dialog(const char* name) const
    {
        return HomeSession::shown(fixture->window(), QString::fromLatin1(name));
    }

    QList<QPointer<QWidget>> shownRosters() const
    {
        QList<QPointer<QWidget>> shown;
        for (QWidget* roster : fixture->window().findChildren<QWidget*>(QStringLiteral("rosterDialog")))
            if (roster->isVisible())
                shown.append(roster);
        return shown;
    }

    static QString title(QWidget* roster)
    {
        return roster->findChild<QLabel*>(QStringLiteral("rosterTitle"))->text();
    }

    static QLabel* cell(QWidget* roster, int row, int column)
    {
        return roster->findChild<QLabel*>(QStringLiteral("rosterCell_%1_%2").arg(row).arg(column));
    }

    static QPushButton* startButton(QWidget* roster, int row)
    {
        return roster->findChild<QPushButton*>(QStringLiteral("rosterStart_%1").arg(row));
    }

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
        recorder->clear();
        return home;
    }

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<ShellRecorder> recorder;
};

QUORVANE_TEST_MAIN(RosterTest)
#include "tst_roster.moc"
