// The exam pull and the roster's rows and starts, against the practice simulator over TLS and WSS, without a
// window (tst_home_dialogs draws the roster).
#include "support/deletion_hold.h"
#include "support/home_session.h"
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"

#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "app/home/roster_logic.h"
#include "common/expired_login.h"
#include "framework/clock.h"
#include "framework/registry.h"

#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {
// Faults are injected and recorded requests looked up by this path, so it has to be the one
// HomeLogic::pullExam asks for; with another path an injected fault would never be met.
const QString pullPath = QStringLiteral("/teacher/exam/pull");
const QString systemError = QStringLiteral("系统发生错误，没有抽取到试题");
const QString noExam = QStringLiteral("没有分配的试题");

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addPullFailureRows()
{
    QTest::addColumn<QByteArray>("data"); // the pull answer's "data"; empty: HTTP 500
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("line"); // debug line, or empty
    // The values build on each other: the test checks `>= 1` for examInfo and `>= 2` for the
    // students and the data source. They tell how far a pull gets before it fails, since what was
    // replaced up to that point stays.
    QTest::addColumn<int>("replaced"); // 0 nothing; 1 examInfo; 2 examInfo, students and the data source
    QTest::newRow("no exam (null)") << QByteArray("null") << noExam << QString() << 0;
    QTest::newRow("no exam (empty object)") << QByteArray("{}") << noExam << QString() << 0;
    // The id is checked before anything is replaced, so a text in its place leaves the controller
    // as it was.
    QTest::newRow("id a text") << QByteArray(R"({"id":"301","name":"考试","students":[]})") << systemError
                               << QStringLiteral("Error in pullExam: ") << 0;
    QTest::newRow("id missing") << QByteArray(R"({"name":"考试","students":[]})") << systemError
                                << QStringLiteral("Error in pullExam: ") << 0;
    // The id is good here, so examInfo is already replaced when the students turn out to be an
    // object; the student list and the data source are not reached.
    QTest::newRow("students not a list") << QByteArray(R"({"id":301,"name":"考试","students":{}})")
                                         << systemError << QStringLiteral("Error in pullExam: ") << 1;
    // The number in the name's place stops the pull last: examInfo, the students and the data
    // source are in place by then, and only the roster does not open.
    QTest::newRow("name not a text") << QByteArray(R"({"id":301,"name":7,"students":[{"student_id":1}]})")
                                     << systemError << QStringLiteral("Error in pullExam: ") << 2;
    // A failed request is logged under another prefix than a bad answer, though the user sees the
    // same hint for both.
    QTest::newRow("server error") << QByteArray() << systemError << QStringLiteral("Error in createExam: ")
                                  << 0;
}
} // namespace

// Each test gets a simulator, a home session and a shell of its own. A test opens the controllers
// with connectedHome, has them pull an exam, and reads the outcome from the controller, from the
// dialogs and hints the shell recorded, and from the requests the server received.
class RosterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The order counts: the session is prepared against the fixture, so the server has to be up
    // first. QVERIFY2 returns at once on failure, which keeps the later steps from running without
    // a server.
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        HomeSession::prepare(*fixture);
        shell = std::make_unique<RecordingShell>();
    }
    void cleanup()
    {
        // The fixture goes last, because the session was prepared against it and is finished while
        // the server still exists.
        shell.reset();
        HomeSession::finish();
        fixture.reset();
    }

    // One pull has to show up consistently in the controller, in the data source and in the dialog
    // request, so each is compared with the simulator's own exam.
    void pullOpensTheRoster()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        const std::optional<StudentsDialogRequest> roster = pull(home);
        QVERIFY(roster);

        const Json info = home->examInfo();
        QStringList keys;
        for (auto it = info.begin(); it != info.end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        // The order is compared along with the names. "id" standing before "cate" means the Json
        // type keeps the order of insertion; sorted keys would fail here. "students" is not among
        // the keys, as the list is held apart from examInfo.
        QCOMPARE(keys, (QStringList{"id", "name", "class_id", "class_name", "level", "level_name", "cate",
                                    "cate_name", "question_count", "student_count"}));
        QCOMPARE(info["id"].get<int>(), server.examId());
        QCOMPARE(home->students().size(), std::size_t(server.students().size()));
        QCOMPARE(home->dataSource()->examId(), qint64(server.examId()));
        QCOMPARE(home->logs().value(0).message, QStringLiteral("抽取试题"));
        QCOMPARE(roster->title, QString::fromStdString(info["name"].get<std::string>()));
        // The same object, not an equal one: the dialog shows the very rows the controller holds.
        QCOMPARE(roster->dataSource.get(), home->dataSource());
        QCOMPARE(StudentDataSource::columnNames(),
                 (QStringList{"name", "job_code", "job", "practiced", "notPracticed", "action"}));

        // Rows as the students came, in order; a start only for a student with something left.
        const QList<PracticeStudent> students = server.students();
        // Columns 0 to 4 follow columnNames() above. The action column holds no text to compare,
        // so canStart stands in for it.
        for (int row = 0; row < students.size(); ++row) {
            QCOMPARE(cell(*roster, row, 0), students[row].name);
            QCOMPARE(cell(*roster, row, 1), students[row].jobCode);
            QCOMPARE(cell(*roster, row, 2), students[row].jobName);
            QCOMPARE(cell(*roster, row, 3), QString::number(students[row].practicedCount));
            QCOMPARE(cell(*roster, row, 4), QString::number(students[row].notPracticedCount));
            QCOMPARE(roster->dataSource->canStart(row), students[row].notPracticedCount > 0);
        }
    }

    // start() is called directly although canStart() says no, which shows that start() refuses by
    // itself and does not rely on the view disabling its button.
    void noStartForNoneLeft()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        const std::optional<StudentsDialogRequest> roster = pull(home);
        QVERIFY(roster);
        int row = 0;
        // Stops at the first student with nothing left, so the simulator's students must include
        // one: counts of 3, 2 and 0 would leave `row` at 2.
        while (fixture->server().students().value(row).notPracticedCount != 0)
            ++row;
        QVERIFY(!roster->dataSource->canStart(row));
        roster->dataSource->start(row);
        QCOMPARE(shell->hints(), QStringList{});
        QVERIFY(shell->shownDialog<StudentsDialogRequest>());
        // This comes before the look at the requests, because an empty list proves something only
        // once whatever the client sent has arrived.
        QVERIFY(fixture->httpCaughtUp());
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/exam/units")).isEmpty());
    }

    // With the teacher alone on the relay a pull still works, but a start is turned down: it gives
    // the hint, leaves the roster open and asks the server for no units.
    void notPairedOnlyHints()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        QCOMPARE(home->linkStatus(), HomeLogic::LinkStatus::TeacherConnected);
        const std::optional<StudentsDialogRequest> roster = pull(home);
        QVERIFY(roster);
        roster->dataSource->start(0);
        // The list holds exactly this hint because connectedHome cleared what was shown while
        // connecting.
        QCOMPARE(shell->hints(),
                 QStringList{QStringLiteral("请教师/考生双方都已连接，匹配成功后，才能抽取试题")});
        QVERIFY(shell->shownDialog<StudentsDialogRequest>());
        QVERIFY(fixture->httpCaughtUp());
        QVERIFY(fixture->server().requests(QStringLiteral("/teacher/exam/units")).isEmpty());
    }

    void closedByAStart()
    {
        HomeLogic* home = connectedHome(true);
        QVERIFY(home);
        const std::optional<StudentsDialogRequest> roster = pull(home);
        QVERIFY(roster);
        fixture->server().examinee().setChoice(0, -1);
        roster->dataSource->start(0);
        // Checked without waiting, so the roster has to be closed by the time start() returns. The
        // waiting dialog below comes later and is therefore polled for.
        QVERIFY(!shell->shownDialog<StudentsDialogRequest>());
        QCOMPARE(Registry::instance().find<ExamLogic>()->highlightedIndexes(), QList<int>{0});
        QTRY_VERIFY(shell->shownDialog<WaitingDialogRequest>());
        // Moves the application's Clock on instead of waiting a real minute. The waiting dialog
        // has to be gone as soon as advance() returns.
        Clock::instance().advance(60s);
        QVERIFY(!shell->shownDialog<WaitingDialogRequest>());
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
        // Either of the first two rows may be the one started below, depending on which pull got
        // which answer, so both need something left.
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

        // Both pulls are started back to back, so the second is under way before the test has let
        // the event loop handle the first one's answer.
        startTask(home->pullExam());
        startTask(home->pullExam());
        QTRY_COMPARE(shell->dialogsOf<StudentsDialogRequest>().size(), 2);
        // The second roster lies over the first.
        const QList<StudentsDialogRequest> rosters = shell->dialogsOf<StudentsDialogRequest>();
        const StudentsDialogRequest first = rosters[0];
        const StudentsDialogRequest second = rosters[1];
        // Whatever the second pull left to be deleted is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents does not deliver deferred deletions when called outside a running loop,
        // which is why they are sent explicitly first; this then handles whatever those deletions
        // posted.
        QCoreApplication::processEvents();

        // The title tells which answer the first roster got, and every expectation below follows
        // from it.
        const bool firstIsOther = first.title == QStringLiteral("第二场");
        // The controller holds the second pull's rows.
        QCOMPARE(home->dataSource(), second.dataSource.get());
        // With the injected answer in the first roster, the controller holds the simulator's full
        // list; otherwise it holds the single injected row.
        QCOMPARE(home->dataSource()->rowCount(), firstIsOther ? students.size() : 1);
        QStringList names;
        for (int row = 0; row < first.dataSource->rowCount(); ++row)
            names.append(cell(first, row, 0));
        QStringList expected;
        if (firstIsOther)
            expected.append(QStringLiteral("第二场的考生"));
        else
            for (const PracticeStudent& each : students)
                expected.append(each.name);
        QCOMPARE(names, expected);

        // Its start goes to its own row, and closes it alone.
        const int row = firstIsOther ? 0 : 1;
        // The injected row carries the id of students[0], so row 0 maps to that student. In the
        // other case row 1 is used, which the second roster's single row cannot provide: a start
        // that went to the controller's current rows would not find this student.
        const PracticeStudent student = students[firstIsOther ? 0 : 1];
        QVERIFY(first.dataSource->canStart(row));
        first.dataSource->start(row);
        QCOMPARE(shell->dialogsOf<StudentsDialogRequest>().size(), 1);
        QCOMPARE(shell->shownDialog<StudentsDialogRequest>()->dataSource, second.dataSource);
        // Entry 0 is the newest log line; the pulls before it logged theirs as well.
        QCOMPARE(home->logs().value(0).message, QStringLiteral("开始练习 - 学生ID: %1").arg(student.id));
        // One start gives exactly one request. The ids in its query show that the row's own
        // student was sent, whichever roster lies on top.
        QTRY_COMPARE(server.requests(QStringLiteral("/teacher/exam/units")).size(), 1);
        const QUrlQuery query = server.requests(QStringLiteral("/teacher/exam/units")).first().queryItems();
        QCOMPARE(query.queryItemValue(QStringLiteral("student_id")), QString::number(student.id));
        QCOMPARE(query.queryItemValue(QStringLiteral("exam_id")), QString::number(server.examId()));
        QTRY_VERIFY(shell->shownDialog<WaitingDialogRequest>());
        Clock::instance().advance(60s);
        QVERIFY(!shell->shownDialog<WaitingDialogRequest>());
    }

    void pullFailures_data() { addPullFailureRows(); }
    // Every row opens new controllers, so examInfo and the students begin empty and the data
    // source null; anything found there afterwards was put in place by this failing pull.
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
        // The task has to end normally even for a bad answer, as the pull turns the error into a
        // hint by itself.
        QVERIFY(startTask(home->pullExam())->wait());
        // value() gives an empty text for index -1, so having no hint at all shows as a failed
        // comparison and not as an out-of-range access.
        QCOMPARE(shell->hints().value(shell->hints().size() - 1), hint);
        if (!line.isEmpty())
            QVERIFY(log.contains(line));
        QVERIFY(!shell->shownDialog<StudentsDialogRequest>());
        QCOMPARE(!home->examInfo().empty(), replaced >= 1);
        QCOMPARE(!home->students().empty(), replaced >= 2);
        QCOMPARE(home->dataSource() != nullptr, replaced >= 2);
    }

    // The teacher is signed out while the pull's answer is on its way, and the answer is handled after the
    // home screen has gone but before its controller is deleted: no roster opens over the login screen and
    // nothing shows but the sign-out's hint.
    void pullAnswerAfterTheScreenHasGone()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        server.injectFault(PracticeFault::held(), 1, pullPath);
        const auto pulling = startTask(home->pullExam());
        // The request has to be with the server before the sign-out, or there would be no held
        // answer to release afterwards.
        QTRY_COMPARE(server.requests(pullPath).size(), 1);
        // Set up before the sign-out so that it catches the controller's deletion; the controller
        // then stays alive while the late answer is handled.
        DeletionHold hold({home});
        QVERIFY(HomeSession::signOutByRelay(*fixture, *shell));
        QVERIFY(hold.deletionAsked(home));
        // Makes sure the pull is still waiting, since an answer handled earlier would not test the
        // late case.
        QVERIFY(!pulling->done);

        QCOMPARE(server.releaseHeldAnswers(), 1);
        QVERIFY(pulling->wait());
        QVERIFY2(shell->routeNames() == QStringList{"LoginPage"},
                 qPrintable(shell->routeNames().join(QLatin1Char('|'))));
        QCOMPARE(shell->hints(), QStringList{ExpiredLogin::hintText});
        QCOMPARE(shell->textToasts(), QStringList{});
    }

    // An exam without students is not a failure: the roster opens with no rows, and the data
    // source still takes the exam's id.
    void emptyRosterOpensAnEmptyGrid()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        fixture->server().injectFault(
            PracticeFault::data(Json{{"id", 9}, {"name", "空考试"}, {"students", Json::array()}}), 1,
            pullPath);
        const std::optional<StudentsDialogRequest> roster = pull(home);
        QVERIFY(roster);
        QCOMPARE(roster->dataSource->rowCount(), 0);
        QCOMPARE(home->dataSource()->examId(), qint64(9));
    }

    // A value the record lacks shows as "-"; a count or id that is not an integer disables the start.
    void absentAndOddValues()
    {
        HomeLogic* home = connectedHome(false);
        QVERIFY(home);
        // Row 0 lacks both job fields, row 1 has a null job code and a text as its count, row 2
        // has no student id, and row 3 has counts written as decimals.
        const Json students = Json::parse(R"([
            {"student_id":1,"student_name":"甲","practiced_count":0,"not_practiced_count":2},
            {"student_id":2,"student_name":"乙","job_code":null,"job_name":"岗","practiced_count":1,
             "not_practiced_count":"3"},
            {"student_name":"丙","job_code":"J","job_name":"岗","practiced_count":1,"not_practiced_count":1},
            {"student_id":4,"student_name":"丁","job_code":"J","job_name":"岗","practiced_count":1.5,
             "not_practiced_count":1.0}])");
        fixture->server().injectFault(
            PracticeFault::data(Json{{"id", 9}, {"name", "考试"}, {"students", students}}), 1, pullPath);
        const std::optional<StudentsDialogRequest> roster = pull(home);
        QVERIFY(roster);
        QCOMPARE(cell(*roster, 0, 1), QStringLiteral("-"));
        QCOMPARE(cell(*roster, 0, 2), QStringLiteral("-"));
        QCOMPARE(cell(*roster, 1, 1), QStringLiteral("-"));
        // Showing and starting differ: the text "3" appears like a number would, yet canStart(1)
        // below turns it down.
        QCOMPARE(cell(*roster, 1, 4), QStringLiteral("3"));
        QCOMPARE(cell(*roster, 3, 3), QStringLiteral("1.5"));
        const StudentDataSource& rows = *roster->dataSource;
        // Row 0 may start although no examinee is connected: canStart looks at the record alone,
        // and the pairing is checked in start().
        QVERIFY(rows.canStart(0));
        QVERIFY(!rows.canStart(1)); // "3" is a text
        QVERIFY(!rows.canStart(2)); // no student id to start with
        QVERIFY(!rows.canStart(3)); // 1.0 is not an integer
        const StudentDataSource* source = home->dataSource();
        // The rows keep the column name and the raw value of each cell. The action cell has a name
        // but a null value, because no field of the record belongs to it.
        QCOMPARE(source->rows().size(), 4);
        QCOMPARE(source->rows()[2][StudentDataSource::ActionColumn].columnName, QStringLiteral("action"));
        QVERIFY(source->rows()[2][StudentDataSource::ActionColumn].value.is_null());
    }

private:
    // A cell's text as the roster shows it.
    static QString cell(const StudentsDialogRequest& roster, int row, int column)
    {
        // Reads the default display role, as a view would. An invalid index gives an empty text
        // and so fails the comparison.
        return roster.dataSource->index(row, column).data().toString();
    }

    // Waits for the dialog and not for the task. On a timeout it returns none, which callers
    // check, since QVERIFY cannot be used in a function that returns a value.
    std::optional<StudentsDialogRequest> pull(HomeLogic* home)
    {
        startTask(home->pullExam());
        QTest::qWaitFor([this] { return shell->shownDialog<StudentsDialogRequest>().has_value(); }, 15000);
        return shell->shownDialog<StudentsDialogRequest>();
    }

    // The home screen's controllers, connected to the relay, paired when asked; the pairing's hint is not
    // part of what the tests look at.
    HomeLogic* connectedHome(bool withExaminee)
    {
        // May give null when the session does not come up, so each test verifies the pointer
        // before using it.
        HomeLogic* home = HomeSession::open(*fixture, *shell, withExaminee);
        shell->clearToasts();
        return home;
    }

    // Declared before the shell so that, if cleanup() has not run, the members are still destroyed
    // in its order: the shell first, then the server.
    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<RecordingShell> shell;
};

QUORVANE_TEST_MAIN(RosterTest)
#include "tst_roster.moc"
