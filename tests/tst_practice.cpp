// The practice run against the practice simulator over TLS and WSS, on the virtual clock: the roster's start,
// the examinee's unit choice while the waiting dialog shows, the decrypted questions and what the examinee
// receives; every way the run ends early.
#include "support/deletion_hold.h"
#include "support/home_session.h"
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"

#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "app/home/roster_logic.h"
#include "base/settings.h"
#include "common/expired_login.h"
#include "framework/clock.h"
#include "framework/list_position.h"
#include "framework/registry.h"

#include <QSettings>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {
// questionsAnswer() compares the shown hints with zero, one or two copies of this text, so it must
// match the client's hint character for character.
const QString noQuestions = QStringLiteral("考生试题为空");
// The two paths do double duty: they aim an injected fault at one endpoint and they look up the
// requests recorded for it. They carry no query, because the recorder keeps that apart.
const QString questionsPath = QStringLiteral("/teacher/exam/questions");
const QString unitsPath = QStringLiteral("/teacher/exam/units");

using VirtualTime::advance;

// The relay text of a message built key by key, as the examinee receives it.
QString text(const Json& message)
{
    return toQString(message);
}

// The head shared by the teacher's frames. The caller adds the field of its own kind afterwards
// ("message", "units" or "questions"). Frames are compared as whole strings, so a missing, extra
// or differently typed field fails the comparison.
Json teacherMessage(const char* type, const QString& code)
{
    Json message = Json::object();
    message["type"] = type;
    message["code"] = toStd(code);
    message["user_type"] = "teacher";
    message["status"] = 3;
    return message;
}

// Strings "ENC:<plain>" become the simulator's encryption of <plain>.
Json encrypted(const Json& value, const PracticeServer& server)
{
    // Encryption has to happen in the running test: Qt Test calls a _data function before init(),
    // when no simulator exists yet to encrypt with. "ENC:新题" therefore travels through the row as
    // it is and becomes the encryption of "新题" here, the four marker characters cut off. A string
    // without the marker comes back unchanged.
    if (value.is_string()) {
        const QString plain = QString::fromStdString(value.get<std::string>());
        return plain.startsWith(QLatin1String("ENC:")) ? Json(toStd(server.encrypt(plain.mid(4)))) : value;
    }
    Json copy = value;
    // Objects and arrays are walked and their values replaced in the copy. The check matters:
    // iterating a JSON number or boolean visits the value itself once, so without it the recursion
    // would not end.
    if (value.is_structured())
        for (auto it = copy.begin(); it != copy.end(); ++it)
            *it = encrypted(*it, server);
    return copy;
}

// A snapshot by value, so the details before a run can be held against those after it. It is
// filled by position, in detailsOf() and from the rows' "details" lists alike, so the member order
// must stay name, job code, job, majors, description.
struct Details
{
    QString name, jobCode, jobName, majors, desc;
};

Details detailsOf(const ExamLogic& exam)
{
    return {exam.studentName(), exam.jobCode(), exam.jobName(), exam.majorNames(), exam.jobDesc()};
}

// Comparing field by field makes a failure name the field that differs. A failing QCOMPARE returns
// from this function alone: the test is marked as failed, but its caller carries on with the next
// statement.
void compareDetails(const Details& actual, const Details& expected)
{
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.jobCode, expected.jobCode);
    QCOMPARE(actual.jobName, expected.jobName);
    QCOMPARE(actual.majors, expected.majors);
    QCOMPARE(actual.desc, expected.desc);
}

// Kept out of the test class: moc cannot read some of these initialiser lists.
void addQuestionsAnswerRows()
{
    QTest::addColumn<QByteArray>("data");       // the questions answer's "data"; "ENC:" texts get encrypted
    QTest::addColumn<int>("hints");             // how often "考生试题为空" shows
    QTest::addColumn<QStringList>("questions"); // title|answer of each question afterwards; empty: unchanged
    QTest::addColumn<QStringList>("details");   // name, job code, job, majors, description; empty: unchanged
    // The missing student costs one hint, yet the questions are still taken and the old details
    // stay.
    QTest::newRow("without student")
        << QByteArray(R"({"questions":[{"topic_title":"","topic_title_encr":"ENC:新题",)"
                      R"("topic_answer":"","topic_answer_encr":"ENC:新答"}]})")
        << 1 << QStringList{"新题|新答"} << QStringList{};
    // A missing list gives the hint twice and the whole answer is dropped: the name that did
    // arrive is not shown. The null list below behaves the same.
    QTest::newRow("without questions")
        << QByteArray(R"({"student":{"name":"赵六"}})") << 2 << QStringList{} << QStringList{};
    QTest::newRow("questions null") << QByteArray(R"({"student":{"name":"赵六"},"questions":null})") << 2
                                    << QStringList{} << QStringList{};
    // An empty list differs from a missing one: one hint, the old questions stay, but the student
    // is taken over. Only the name was sent, so the four other details become "-".
    QTest::newRow("questions empty: details still taken")
        << QByteArray(R"({"student":{"name":"赵六"},"questions":[]})") << 1 << QStringList{}
        << QStringList{"赵六", "-", "-", "-", "-"};
    QTest::newRow("data null") << QByteArray("null") << 1 << QStringList{} << QStringList{};
    // Absent and empty are told apart. The first question has an empty answer, which stays empty
    // ("Q|"); the second has no title and gets "未知标题"; the third has neither and gets both
    // substitutes. Likewise the null job name becomes "-" while the empty description stays empty.
    QTest::newRow("plain texts and what stands in for absent ones")
        << QByteArray(R"({"student":{"name":"赵六","job_code":"J9","job_name":null,"major_names":["A","B"],)"
                      R"("job_desc":""},"questions":[{"topic_title":"Q","topic_title_encr":"",)"
                      R"("topic_answer":""},{"topic_answer_encr":"ENC:答"},{}]})")
        << 0 << QStringList{"Q|", "未知标题|答", "未知标题|暂无答案"}
        << QStringList{"赵六", "J9", "-", "A, B", ""};
}
} // namespace

// Network steps run in real time and are awaited with the QTRY_ macros, while the wait for the
// examinee's choice moves on through advance(). A test must therefore see a frame or a dialog
// arrive before it moves the clock, or the time passes before the client has reached that step.
class PracticeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        HomeSession::prepare(*fixture);
        shell = std::make_unique<RecordingShell>();
    }
    void cleanup()
    {
        // The reverse of init(): the shell was made last and goes first, and the simulator
        // outlives the session that was prepared against it.
        shell.reset();
        HomeSession::finish();
        fixture.reset();
    }

    // The whole road: pull → roster → "开始练习" → waiting → the examinee's choice → decrypted questions.
    void rosterToQuestions_data()
    {
        // 0 lets the examinee answer by itself at once. 59 keeps it silent (delay -1) until the
        // test has moved the clock and calls chooseUnit().
        QTest::addColumn<int>("secondsBeforeChoice");
        QTest::newRow("choice within the first second") << 0;
        QTest::newRow("choice after 59 seconds") << 59;
    }
    void rosterToQuestions()
    {
        QFETCH(int, secondsBeforeChoice);
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        PracticeServer& server = fixture->server();
        PracticeExaminee& examinee = server.examinee();
        const PracticeStudent student = server.students().value(0);
        QVERIFY(student.notPracticedCount > 0);
        // The second unit, not the first: a client that simply took the first unit offered would
        // fail the comparisons below.
        const PracticeUnit unit = student.units.value(1);
        examinee.setChoice(unit.id, secondsBeforeChoice == 0 ? 0 : -1);
        examinee.clearFrames();

        startTask(home->pullExam());
        QTRY_VERIFY(shell->shownDialog<StudentsDialogRequest>());
        // The pointer is copied out of the request because start(0) closes the dialog, and the
        // request goes with it.
        const std::shared_ptr<StudentDataSource> roster =
            shell->shownDialog<StudentsDialogRequest>()->dataSource;
        QVERIFY(roster && roster->canStart(0));
        roster->start(0);
        // Checked without waiting: the roster must be gone by the time start(0) returns, before
        // the units have been fetched.
        QVERIFY(!shell->shownDialog<StudentsDialogRequest>());
        QTRY_VERIFY(waiting());
        QCOMPARE(shell->shownDialog<WaitingDialogRequest>()->examLogic.data(), exam);
        QCOMPARE(exam->loadingText(), QStringLiteral("考生正在选取题目..."));
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("select_start")).size(), 1);

        if (secondsBeforeChoice == 0) {
            QTRY_COMPARE(home->selectedUnitId(), unit.id);
        } else {
            advance(59s);
            QVERIFY(waiting());
            examinee.chooseUnit(unit.id);
            QTRY_COMPARE(home->selectedUnitId(), unit.id);
        }
        // The wait looks at the choice once a second. A choice made at 0 s is taken at 1 s, and
        // one made after 59 s is taken at 60 s, the last look. Stopping at 999 ms and then adding
        // 1 ms pins that edge in both rows.
        advance(999ms);
        QVERIFY(waiting());
        advance(1ms);
        QVERIFY(!waiting());
        QCOMPARE(home->currentUnitId(), unit.id);
        // Taking the choice moves it from the selected to the current unit and sets the selected
        // one back to 0. Otherwise the next run would find this choice and end its wait with it.
        QCOMPARE(home->selectedUnitId(), 0);
        QCOMPARE(exam->loadingText(), QString());

        // The questions are requested after the dialog has closed, so they arrive over the network
        // and need a real wait.
        QTRY_COMPARE(exam->questions().size(), unit.questions.size());
        for (qsizetype i = 0; i < unit.questions.size(); ++i) {
            QCOMPARE(exam->questions()[i].title, unit.questions[i].title);
            QCOMPARE(exam->questions()[i].answer, unit.questions[i].answer);
        }
        compareDetails(detailsOf(*exam), {student.name, student.jobCode, student.jobName,
                                          student.majorNames.join(QStringLiteral(", ")), student.jobDesc});
        QCOMPARE(exam->highlightedIndexes(), QList<int>{0});
        QCOMPARE(shell->hints(), QStringList{});

        // What the examinee received, field by field and in order.
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("question")).size(), 1);
        const QString code = server.loginCode();
        Json animate = teacherMessage("animate", code);
        // The index of the highlighted card travels as text, "0" and not 0.
        animate["message"] = "0";
        Json selectStart = teacherMessage("select_start", code);
        selectStart["units"] = Json::array();
        for (const PracticeUnit& offered : student.units)
            selectStart["units"].push_back(Json{{"id", offered.id}, {"name", toStd(offered.name)}});
        Json question = teacherMessage("question", code);
        question["questions"] = Json::array();
        for (const PracticeQuestion& asked : unit.questions)
            question["questions"].push_back(
                Json{{"title", toStd(asked.title)}, {"answer", toStd(asked.answer)}});
        // Comparing the complete list also fails on an extra or reordered frame. The questions
        // appear here in plain text: the teacher's side decrypts them before passing them on.
        QCOMPARE(examinee.frames(), (QStringList{text(animate), text(selectStart), text(question)}));

        QCOMPARE(home->logs().value(0).message, QStringLiteral("开始练习 - 学生ID: %1").arg(student.id));
        QCOMPARE(home->logs().value(1).message, QStringLiteral("抽取试题"));
        const QUrlQuery query = server.requests(questionsPath).value(0).queryItems();
        QCOMPARE(query.queryItemValue(QStringLiteral("unit_id")), QString::number(unit.id));
        QCOMPARE(query.queryItemValue(QStringLiteral("student_id")), QString::number(student.id));
        QCOMPARE(query.queryItemValue(QStringLiteral("exam_id")), QString::number(server.examId()));
    }

    // The first unit after sign-in, with no key half cached: its questions are decrypted at once, and one
    // request for the key half serves them all.
    void oneKeyHalfRequestForAWholeUnit()
    {
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        // Must come before students() is read: the copies taken below then carry 100 questions per
        // unit.
        server.setClassSize(5, 100);
        const PracticeStudent student = server.students().value(0);
        const PracticeUnit unit = student.units.value(0);
        QCOMPARE(unit.questions.size(), 100);
        // With a key half already in the store, the single request counted at the end would prove
        // nothing.
        QVERIFY(!Preferences::store().contains(QStringLiteral("cachedK2")));
        auto run = runWithChoice(student.id, unit.id);
        QVERIFY(run->wait());
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        QCOMPARE(exam->questions().size(), unit.questions.size());
        for (qsizetype i = 0; i < unit.questions.size(); ++i) {
            QCOMPARE(exam->questions()[i].title, unit.questions[i].title);
            QCOMPARE(exam->questions()[i].answer, unit.questions[i].answer);
        }
        // 100 titles and 100 answers make 200 texts to decrypt, many of them under way together,
        // and they must share one fetch of the key half.
        QCOMPARE(server.requests(QStringLiteral("/admin/config/config/encr")).size(), 1);
    }

    // No choice within 60 waits; a choice that comes later ends the next run's wait after its first second.
    void noChoiceThenLateChoice()
    {
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        PracticeServer& server = fixture->server();
        PracticeExaminee& examinee = server.examinee();
        const PracticeStudent student = server.students().value(1);
        examinee.setChoice(0, -1);
        // A leftover value: the 0 expected after the time-out then shows that the run itself reset
        // the current unit.
        home->setCurrentUnitId(77);

        auto run = startTask(exam->startPractice(student.id, server.examId()));
        QTRY_VERIFY(waiting());
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("select_start")).size(), 1);
        // 59 looks without a choice leave the dialog open and the 60th closes it. The run is
        // finished at that same moment, because without a choice no questions are requested.
        advance(59s);
        QVERIFY(waiting());
        advance(1s);
        QVERIFY(!waiting());
        QVERIFY(run->done);
        QCOMPARE(home->currentUnitId(), 0);
        QCOMPARE(shell->hints(), QStringList{QStringLiteral("考生未完成选题，请稍后重试")});
        QVERIFY(server.requests(questionsPath).isEmpty());
        QVERIFY(exam->questions().isEmpty());

        const PracticeUnit late = student.units.value(2);
        examinee.chooseUnit(late.id);
        QTRY_COMPARE(home->selectedUnitId(), late.id);
        // No run was waiting when the late choice came, so it stayed in selectedUnitId(). Starting
        // a run does not clear it, and the first look after 1 s takes it, although the examinee is
        // still set to never choose by itself.
        auto next = startTask(exam->startPractice(student.id, server.examId()));
        QTRY_VERIFY(waiting());
        advance(1s);
        QVERIFY(!waiting());
        QCOMPARE(home->currentUnitId(), late.id);
        QTRY_COMPARE(exam->questions().size(), late.questions.size());
        QCOMPARE(exam->questions().value(0).title, late.questions.value(0).title);
        QVERIFY(next->wait());
    }

    void questionsAnswer_data() { addQuestionsAnswerRows(); }
    void questionsAnswer()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, hints);
        QFETCH(QStringList, questions);
        QFETCH(QStringList, details);
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().value(0);
        const PracticeUnit unit = student.units.value(0);

        // A first run leaves its questions and details on the screen.
        runWithChoice(student.id, unit.id);
        QTRY_COMPARE(exam->questions().size(), unit.questions.size());
        // The first run's question frame has to be in before clearFrames(). Arriving later, it
        // would be counted as sent by the second run.
        QTRY_COMPARE(server.examinee().framesOfType(QStringLiteral("question")).size(), 1);
        const QList<Question> before = exam->questions();
        const Details detailsBefore = detailsOf(*exam);
        shell->clearToasts();
        server.examinee().clearFrames();

        // Injected after the first run and for one answer, so that run got the normal questions
        // and the second gets the row's data.
        server.injectFault(PracticeFault::data(encrypted(Json::parse(data.toStdString()), server)), 1,
                           questionsPath);
        auto run = runWithChoice(student.id, unit.id);
        QVERIFY(run->wait());
        // The parentheses make a list of `hints` equal texts, for example two copies for 2 and an
        // empty list for 0.
        QCOMPARE(shell->hints(), QStringList(hints, noQuestions));
        QStringList shown;
        for (const Question& question : exam->questions())
            shown.append(question.title + QLatin1Char('|') + question.answer);
        // An empty column means the answer brought nothing usable: the old questions stay and no
        // question frame goes to the examinee.
        if (questions.isEmpty()) {
            QCOMPARE(exam->questions(), before);
            QVERIFY(server.examinee().framesOfType(QStringLiteral("question")).isEmpty());
        } else {
            QCOMPARE(shown, questions);
            QTRY_COMPARE(server.examinee().framesOfType(QStringLiteral("question")).size(), 1);
        }
        if (details.isEmpty())
            compareDetails(detailsOf(*exam), detailsBefore);
        else
            compareDetails(detailsOf(*exam), {details[0], details[1], details[2], details[3], details[4]});
    }

    void malformedUnitClosesTheDialog()
    {
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        PracticeServer& server = fixture->server();
        // One well-formed unit followed by the bare number 5. The bad entry fails the whole list:
        // the good unit is not offered alone, and no select_start goes out.
        server.injectFault(
            PracticeFault::data(Json{{"lists", Json::array({Json{{"id", 1}, {"name", "一"}}, 5})}}), 1,
            unitsPath);
        QSignalSpy texts(exam, &ExamLogic::loadingTextChanged);
        LogCapture log;
        auto run = startTask(exam->startPractice(server.students().value(0).id, server.examId()));
        QVERIFY(run->wait());
        QVERIFY(log.contains(QStringLiteral("Error in startPractice: Invalid unit data format: 5")));
        QVERIFY(!waiting());
        QCOMPARE(texts.size(), 2); // shown, then cleared
        QCOMPARE(exam->loadingText(), QString());
        QCOMPARE(shell->hints(), QStringList{});
        // The run has ended, so no request of it is still under way; a frame it sent reaches the examinee
        // before the marker.
        QVERIFY(fixture->examineeCaughtUp());
        QVERIFY(server.examinee().framesOfType(QStringLiteral("select_start")).isEmpty());
        QVERIFY(server.requests(questionsPath).isEmpty());
    }

    void expiredLoginCodeSignsOut_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("units") << unitsPath;
        QTest::newRow("questions") << questionsPath;
    }
    void expiredLoginCodeSignsOut()
    {
        QFETCH(QString, path);
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().value(0);
        server.injectFault(PracticeFault::envelopeCode(7, QStringLiteral("登录码已过期")), 1, path);
        LogCapture log;
        auto run = runWithChoice(student.id, student.units.value(0).id);
        QTRY_VERIFY(log.contains(QStringLiteral("Error in startPractice: 登录码已过期")));
        // The service's own message comes first, then the sign-out's hint. The stored teacher data
        // is gone at once, while the change of screen follows later.
        QCOMPARE(shell->hints(),
                 (QStringList{QStringLiteral("登录码已过期"), QStringLiteral("登录已失效，需重新登录")}));
        QVERIFY(!Preferences::store().contains(QStringLiteral("teacher_data")));
        // The login page opens one second after the sign-out: at 999 ms the home screen is still
        // the last route, and the next millisecond adds the new one.
        advance(999ms);
        QCOMPARE(shell->routeNames().last(), QStringLiteral("HomeScreen"));
        advance(1ms);
        QCOMPARE(shell->routeNames(),
                 (QStringList{QStringLiteral("HomeScreen"), QStringLiteral("LoginPage")}));
        QVERIFY(run->wait());
    }

    // The teacher is signed out while the units answer is on its way, and the answer is handled after the
    // home screen has gone but before its controllers are deleted: no waiting dialog opens over the login
    // screen and nothing shows but the sign-out's hint.
    void unitsAnswerAfterTheScreenHasGone()
    {
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        PracticeServer& server = fixture->server();
        // A held answer stays in the simulator until releaseHeldAnswers(), which lets the sign-out
        // happen while the request is still open.
        server.injectFault(PracticeFault::held(), 1, unitsPath);
        const auto run = startTask(exam->startPractice(server.students().value(0).id, server.examId()));
        QTRY_COMPARE(server.requests(unitsPath).size(), 1);
        // Must exist before the sign-out. It keeps both controllers alive after their deletion was
        // asked for, so the late answer still meets live objects.
        DeletionHold hold({home, exam});
        QVERIFY(HomeSession::signOutByRelay(*fixture, *shell));
        QVERIFY(hold.deletionAsked(home) && hold.deletionAsked(exam));
        QVERIFY(!run->done);

        QCOMPARE(server.releaseHeldAnswers(), 1);
        // Waiting for either outcome lets a wrongly opened dialog end the wait at once instead of
        // after 15 seconds; the next two checks then tell which one happened.
        QVERIFY(QTest::qWaitFor([&] { return run->done || waiting(); }, 15000));
        QVERIFY(!waiting());
        QVERIFY(run->done);
        QCOMPARE(shell->routeNames(), QStringList{"LoginPage"});
        QCOMPARE(shell->hints(), QStringList{ExpiredLogin::hintText});
        QCOMPARE(exam->loadingText(), QString());
    }

    void otherFailuresOnlyLog()
    {
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        PracticeServer& server = fixture->server();
        const PracticeStudent student = server.students().value(0);
        // The student is present but empty, because a missing one would already give a hint. "!!"
        // is not Base64, so decrypting the title fails, and this error is logged without a hint or
        // a sign-out.
        server.injectFault(
            PracticeFault::data(Json{{"student", Json::object()},
                                     {"questions", Json::array({Json{{"topic_title_encr", "!!"}}})}}),
            1, questionsPath);
        LogCapture log;
        auto run = runWithChoice(student.id, student.units.value(0).id);
        QVERIFY(run->wait());
        QVERIFY(log.contains(QStringLiteral("Error in startPractice: Invalid Base64 text")));
        QVERIFY(Preferences::store().contains(QStringLiteral("teacher_data")));
        // Twice the second that a sign-out takes to change the screen, so a jump already under way
        // would show.
        advance(2s);
        QCOMPARE(shell->routeNames().last(), QStringLiteral("HomeScreen"));
        QCOMPARE(shell->hints(), QStringList{});
        QVERIFY(Registry::instance().find<ExamLogic>()->questions().isEmpty());
    }

    // The relay's error dialog may open over the waiting dialog; the run closes its own dialog, not the top
    // one.
    void closesItsOwnDialogUnderAnother()
    {
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        auto run = startUnchosenRun();
        QVERIFY(waiting());
        home->showErrorDialog(QStringLiteral("WebSocket 消息监听失败。"));
        QVERIFY(shell->shownDialog<ErrorDialogRequest>());
        // No choice in 60 looks ends the run while the error dialog lies on top; closing simply
        // the top dialog would remove the wrong one.
        advance(60s);
        QVERIFY(run->done);
        QVERIFY(!waiting());
        QVERIFY(shell->shownDialog<ErrorDialogRequest>());
    }

    void animateToItem_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("first card, list view attached") << 0 << true << true;
        QTest::newRow("last card") << 2 << true << true;
        // Three cards give the indexes 0 to 2. For 5 the highlight and the animate frame still
        // follow the index; just the scroll request is left out.
        QTest::newRow("past the end: no scroll") << 5 << true << false;
        QTest::newRow("no list view: no scroll") << 1 << false << false;
    }
    void animateToItem()
    {
        QFETCH(int, index);
        QFETCH(bool, attached);
        QFETCH(bool, scrolls);
        HomeLogic* home = pairedHome();
        QVERIFY(home);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        // Plain titles need no key half and so no network: the questions are set by the time
        // startTask() returns.
        auto shown = startTask(exam->showQuestions(Json::parse(
            R"({"student":{},"questions":[{"topic_title":"一"},{"topic_title":"二"},{"topic_title":"三"}]})")));
        QVERIFY(shown->done);
        QCOMPARE(exam->questions().size(), 3);
        QObject view;
        if (attached)
            exam->listController()->attach(&view);
        QSignalSpy scroll(exam->listController(), &ListPositionController::scrollRequested);
        // Set to true first, so that finding it false afterwards shows animateToItem() resets it.
        exam->setScrolledToHighlight(true);
        fixture->server().examinee().clearFrames();

        exam->animateToItem(index);
        QCOMPARE(exam->highlightedIndexes(), QList<int>{index});
        QVERIFY(!exam->scrolledToHighlight());
        QCOMPARE(scroll.size(), scrolls ? 1 : 0);
        if (scrolls) {
            QCOMPARE(scroll[0][0].toInt(), index);
            QCOMPARE(scroll[0][1].toDouble(), 0.5);
            QCOMPARE(scroll[0][2].toInt(), 300);
            // The curve is checked by its shape: halfway at half time, slower than linear at the
            // start (below 0.1 at 0.1) and ahead of it near the end (above 0.9 at 0.9).
            const auto curve = scroll[0][3].value<QEasingCurve>();
            QVERIFY(qAbs(curve.valueForProgress(0.5) - 0.5) < 1e-3);
            QVERIFY(curve.valueForProgress(0.1) < 0.1 && curve.valueForProgress(0.9) > 0.9);
        }
        Json animate = teacherMessage("animate", fixture->server().loginCode());
        animate["message"] = toStd(QString::number(index));
        QTRY_COMPARE(fixture->server().examinee().framesOfType(QStringLiteral("animate")),
                     QStringList{text(animate)});
    }

private:
    // Looks through the shown dialogs of this kind rather than at the top one, so it also answers
    // correctly when an error dialog lies over the waiting dialog.
    bool waiting() const { return !shell->dialogsOf<WaitingDialogRequest>().isEmpty(); }

    // The home screen's controllers, connected to the relay and paired with the examinee; the pairing's hint
    // and frames are not part of what the tests look at.
    HomeLogic* pairedHome()
    {
        HomeLogic* home = HomeSession::open(*fixture, *shell, true);
        shell->clearToasts();
        // The result may be null; each caller checks it with QVERIFY before using it.
        fixture->server().examinee().clearFrames();
        return home;
    }

    // A run of the first student whose examinee does not choose, once its waiting dialog shows.
    std::shared_ptr<TaskOutcome<void>> startUnchosenRun()
    {
        PracticeServer& server = fixture->server();
        server.examinee().setChoice(0, -1);
        ExamLogic* exam = Registry::instance().find<ExamLogic>();
        auto run = startTask(exam->startPractice(server.students().value(0).id, server.examId()));
        // QTRY_VERIFY returns without a value and cannot be used in a function that returns a run,
        // hence the plain wait.
        const bool shown = QTest::qWaitFor([this] { return waiting(); }, 15000);
        Q_UNUSED(shown); // the caller checks
        return run;
    }

    // A run whose examinee chooses `unitId` at once; the wait is passed on the clock.
    std::shared_ptr<TaskOutcome<void>> runWithChoice(qint64 studentId, int unitId)
    {
        PracticeServer& server = fixture->server();
        server.examinee().setChoice(unitId, 0);
        HomeLogic* home = Registry::instance().find<HomeLogic>();
        auto run =
            startTask(Registry::instance().find<ExamLogic>()->startPractice(studentId, server.examId()));
        // A run that fails on its units may be over without the dialog being seen, so the end of
        // the run also stops this wait.
        if (!QTest::qWaitFor([this, &run] { return waiting() || run->done; }, 15000))
            return run;
        if (run->done)
            return run;
        // The choice must have come over the relay before the clock moves, or the look after one
        // second would find nothing. This relies on the previous run having set selectedUnitId()
        // back to 0: with the same unit left in it, the condition would hold too early. The
        // returned run may still be fetching its questions.
        if (QTest::qWaitFor([home, unitId] { return home->selectedUnitId() == unitId; }, 15000))
            advance(1s);
        return run;
    }

    // Declared before the shell, so it is destroyed after it, the same order as in cleanup().
    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<RecordingShell> shell;
};

QUORVANE_TEST_MAIN(PracticeTest)
#include "tst_practice.moc"
