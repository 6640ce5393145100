/*
 * Takes a student from unit list to decrypted questions on both screens, as one chain of
 * coroutines. startPractice fetches the units, waits behind a dialog while HomeLogic's selected
 * unit id is polled, fetches that unit's questions and hands the answer to showQuestions, which
 * updates the properties and sends the texts through the relay. Either controller can go during an
 * await, so QPointers are tested afterwards before members are used. Failures travel up as
 * exceptions to startPractice, which logs them and signs out when the login code has expired.
 */
#include "app/home/exam_logic.h"

#include "api/exam_api.h"
#include "app/home/home_logic.h"
#include "base/failure.h"
#include "base/json_members.h"
#include "common/encr_util.h"
#include "common/expired_login.h"
#include "ex/ex_hint.h"
#include "framework/clock.h"
#include "framework/list_position.h"
#include "framework/log.h"
#include "framework/shell.h"
#include "services/relay_session.h"

#include <vector>

using namespace std::chrono_literals;

namespace {
const QString noQuestions = QStringLiteral("考生试题为空");
constexpr std::chrono::milliseconds scrollDuration = 300ms;
constexpr double scrollAlignment = 0.5; // the middle of the viewport

// Debug lines are cut at this length anyway; a unit of questions dumps to megabytes.
constexpr qsizetype loggedChars = 2000;

// The question list as its debug line shows it: only the questions that fit are written out.
QString listForLog(const Json& list)
{
    QString text = QStringLiteral("[");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += toQString(list[i]);
        // Tested after each append, so at most one question past the limit is converted to text;
        // the count given is that of the whole list.
        if (text.size() > loggedChars)
            return text.left(loggedChars) + QStringLiteral("… (%1 questions)").arg(list.size());
    }
    return text + QLatin1Char(']');
}

// Present: in the object and not null.
bool isPresent(const Json& object, const char* key)
{
    const Json* member = JsonMembers::find(object, key);
    return member && !member->is_null();
}

// "select_start": each unit as {"id", "name"} copied from the server's object.
Json unitsOf(const Json& answer)
{
    const Json& lists = JsonMembers::required(answer, "lists");
    if (!lists.is_array())
        throw Failure::wrongKind(QStringLiteral("lists"), QStringLiteral("a list"));
    Json units = Json::array();
    for (const Json& element : lists) {
        if (!element.is_object())
            throw Failure(QStringLiteral("Invalid unit data format: ") + toQString(element));
        Json unit = Json::object();
        // A missing member is sent as null, so each unit has both keys; a value of another type is
        // copied as it is. A single element that is not an object fails the whole list.
        unit["id"] = element.contains("id") ? element["id"] : Json(nullptr);
        unit["name"] = element.contains("name") ? element["name"] : Json(nullptr);
        units.push_back(std::move(unit));
    }
    return units;
}
} // namespace

ExamLogic::ExamLogic(HomeLogic& home) : homeLogic(&home) {}

ExamLogic::~ExamLogic() = default;

void ExamLogic::onInit()
{
    listControllerValue = new ListPositionController(this);
}

void ExamLogic::setLoadingText(const QString& text)
{
    if (loadingTextValue == text)
        return;
    loadingTextValue = text;
    Q_EMIT loadingTextChanged();
}

RelaySession* ExamLogic::relay() const
{
    // Null once the home controller has gone, so callers test it before sending.
    return homeLogic ? &homeLogic->relay() : nullptr;
}

QString ExamLogic::loginCode() const
{
    return homeLogic ? homeLogic->loginCode() : QString();
}

QCoro::Task<> ExamLogic::startPractice(qint64 studentId, qint64 examId)
{
    QPointer<ExamLogic> self(this);
    QPointer<HomeLogic> home = homeLogic;
    if (home)
        home->addLog(QStringLiteral("开始练习 - 学生ID: ") + QString::number(studentId));
    // The sign-out needs co_await, which C++ does not allow inside a catch block, so the handler
    // only notes that it is due.
    bool loginCodeExpired = false;
    try {
        // Each task is made before it is awaited: g++ 12 can destroy temporaries of a co_await twice.
        auto unitsRequest = ExamApi::examUnits(Json{{"student_id", studentId}, {"exam_id", examId}});
        const Json units = co_await std::move(unitsRequest);
        // The waiting dialog opens only over this controller's own screen.
        if (!self || !home || !isRouteShown())
            co_return;
        auto selection = _simulateQuestionSelection(units);
        const int unitId = co_await std::move(selection);
        if (!self || !home)
            co_return;
        // Cleared once the wait is over: the next run's polling takes any id above 0, and would
        // otherwise accept this run's choice after its first second.
        home->setSelectedUnitId(0);
        home->setCurrentUnitId(unitId);
        if (unitId == 0) {
            ExHint::toHint(QStringLiteral("考生未完成选题，请稍后重试"));
            co_return;
        }

        auto questionsRequest =
            ExamApi::examQuestions(Json{{"student_id", studentId}, {"exam_id", examId}, {"unit_id", unitId}});
        const Json answer = co_await std::move(questionsRequest);
        if (!self || !home)
            co_return;
        auto showing = showQuestions(answer);
        co_await std::move(showing);
    } catch (const std::exception& error) {
        const QString text = failureText(error);
        qCDebug(lcHome).noquote() << QStringLiteral("Error in startPractice: ") + text;
        // The expiry is recognised by its wording in the failure text; other failures end here
        // with the debug line.
        loginCodeExpired = text.contains(QStringLiteral("登录码已过期"));
    }
    if (loginCodeExpired && self) {
        auto signingOut = ExpiredLogin::signOut(ExpiredLogin::LoginScreen::PushOnTop, this);
        co_await std::move(signingOut);
    }
}

QCoro::Task<> ExamLogic::showQuestions(Json answer)
{
    QPointer<ExamLogic> self(this);
    // A null answer counts as no questions and gives a hint, while any other non-object is
    // malformed and throws.
    if (answer.is_null()) {
        ExHint::toHint(noQuestions);
        co_return;
    }
    if (!answer.is_object())
        throw Failure(QStringLiteral("the questions answer is not an object"));

    if (isPresent(answer, "student") && isPresent(answer, "questions"))
        takeStudent(answer["student"]);
    else
        ExHint::toHint(noQuestions);

    // Returning here leaves questionsValue as it was and sends the examinee nothing. A member that
    // is present but not a list passes this test and throws below.
    if (!isPresent(answer, "questions") || (answer["questions"].is_array() && answer["questions"].empty())) {
        ExHint::toHint(noQuestions);
        co_return;
    }
    const Json& list = answer["questions"];
    if (!list.is_array())
        throw Failure::wrongKind(QStringLiteral("questions"), QStringLiteral("a list"));
    qCDebug(lcHome).noquote() << QStringLiteral("questions: ") + listForLog(list);

    // Converted into a local list first: a failed decryption throws before questionsValue changes
    // or the questions are sent.
    auto converting = toQuestions(list);
    QList<Question> converted = co_await std::move(converting);
    if (!self)
        co_return;
    questionsValue = std::move(converted);
    Q_EMIT questionsChanged();

    QList<std::pair<QString, QString>> titlesAndAnswers;
    titlesAndAnswers.reserve(questionsValue.size());
    for (const Question& question : std::as_const(questionsValue))
        titlesAndAnswers.append({question.title, question.answer});
    if (RelaySession* session = relay())
        session->sendQuestions(loginCode(), titlesAndAnswers);
}

void ExamLogic::takeStudent(const Json& student)
{
    if (!student.is_object())
        throw Failure::wrongKind(QStringLiteral("student"), QStringLiteral("an object"));
    // Everything is read before anything is shown, so a malformed member leaves the old details.
    const QString dash = QStringLiteral("-");
    const QString name = JsonMembers::optionalText(student, "name").value_or(dash);
    const QString code = JsonMembers::optionalText(student, "job_code").value_or(dash);
    const QString job = JsonMembers::optionalText(student, "job_name").value_or(dash);
    const QString desc = JsonMembers::optionalText(student, "job_desc").value_or(dash);
    // A missing or null list gives the dash, an empty list gives an empty text, and ["A", "B"]
    // gives "A, B".
    QString majors = dash;
    if (isPresent(student, "major_names")) {
        const Json& list = student["major_names"];
        if (!list.is_array())
            throw Failure::wrongKind(QStringLiteral("major_names"), QStringLiteral("a list"));
        QStringList texts;
        for (const Json& item : list) {
            if (!item.is_string())
                throw Failure::wrongKind(QStringLiteral("major_names"), QStringLiteral("a list of texts"));
            texts.append(QString::fromStdString(item.get<std::string>()));
        }
        majors = texts.join(QStringLiteral(", "));
    }
    studentNameValue = name;
    jobCodeValue = code;
    jobNameValue = job;
    majorNamesValue = majors;
    jobDescValue = desc;
    Q_EMIT studentChanged();
}

QCoro::Task<QList<Question>> ExamLogic::toQuestions(Json list)
{
    // Every question starts now; each is awaited in order, so the results keep the list's order.
    std::vector<QCoro::Task<Question>> running;
    running.reserve(list.size());
    // QCoro tasks run as soon as they are called, up to their first suspension. toQuestion takes
    // its item by value, so the coroutine holds its own copy across awaits.
    for (const Json& item : list)
        running.push_back(toQuestion(item));
    QList<Question> questions;
    questions.reserve(qsizetype(running.size()));
    for (QCoro::Task<Question>& task : running) {
        // A failure is rethrown here, at its question's turn: if the second and fourth both fail,
        // the caller sees the second's.
        Question question = co_await std::move(task);
        questions.append(std::move(question));
    }
    co_return questions;
}

QCoro::Task<Question> ExamLogic::toQuestion(Json item)
{
    if (!item.is_object())
        throw Failure(QStringLiteral("a question is not an object: ") + (toQString(item)));
    Question question;
    auto title = _getDecryptedText(JsonMembers::optionalText(item, "topic_title"),
                                   JsonMembers::optionalText(item, "topic_title_encr"));
    const std::optional<QString> titleText = co_await std::move(title);
    question.title = titleText.value_or(QStringLiteral("未知标题"));
    auto answer = _getDecryptedText(JsonMembers::optionalText(item, "topic_answer"),
                                    JsonMembers::optionalText(item, "topic_answer_encr"));
    const std::optional<QString> answerText = co_await std::move(answer);
    question.answer = answerText.value_or(QStringLiteral("暂无答案"));
    co_return question;
}

QCoro::Task<std::optional<QString>> ExamLogic::_getDecryptedText(std::optional<QString> plain,
                                                                 std::optional<QString> encrypted)
{
    // A non-empty encrypted text wins over the plain one, which is used only when the encrypted
    // member is missing or empty; a failed decryption does not fall back to it.
    if (encrypted && !encrypted->isEmpty()) {
        auto decryption = EncryptionUtil::instance().decryptAES256(*encrypted);
        co_return co_await std::move(decryption);
    }
    co_return plain;
}

QCoro::Task<int> ExamLogic::_simulateQuestionSelection(Json answer)
{
    QPointer<ExamLogic> self(this);
    QPointer<HomeLogic> home = homeLogic;
    setLoadingText(QStringLiteral("考生正在选取题目..."));
    // Opened before the units are sent, and its id kept, as the dialog has to be closed on each
    // way out of the wait.
    const RouteId dialog = Shell::openDialog(WaitingDialogRequest{this});
    int chosen = 0;
    // Held until the dialog is closed, then rethrown, so a malformed unit list or a failed send
    // cannot leave the dialog open.
    std::exception_ptr failure;
    try {
        Json units = unitsOf(answer);
        if (home)
            home->relay().sendSelectStart(home->loginCode(), std::move(units));

        // Each round sleeps first and then looks: a unit chosen after 2.4 seconds is picked up by
        // the third round, and after 60 rounds without one the result stays 0.
        for (int wait = 0; wait < maxSelectionWaits && chosen == 0; ++wait) {
            co_await Clock::wait(1s);
            // A break, not a return: the dialog still has to be closed when either controller has
            // gone.
            if (!self || !home)
                break;
            if (home->selectedUnitId() > 0)
                chosen = home->selectedUnitId();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Its own route, not whatever dialog is on top now: another dialog (the relay's error dialog) may have
    // opened over it meanwhile, and this one cannot be closed by the teacher.
    qCDebug(lcHome).noquote() << "closing the waiting dialog";
    Shell::closeRoute(dialog);
    qCDebug(lcHome).noquote() << "waiting dialog closed";
    if (self)
        setLoadingText(QString());
    if (failure)
        std::rethrow_exception(failure);
    co_return chosen;
}

void ExamLogic::animateToItem(int index)
{
    // Reset before the signal, so listeners that react to the new highlight already find the
    // scroll pending.
    scrolledToHighlightValue = false;
    highlightedIndexesValue = {index};
    Q_EMIT highlightedIndexesChanged();
    // Only the scroll needs an index within the list; the highlight and the message to the
    // examinee take it unchanged.
    if (index >= 0 && index < questionsValue.size())
        listControllerValue->scrollTo(index, scrollAlignment, scrollDuration,
                                      ListPositionController::easeInOut());

    if (RelaySession* session = relay())
        session->sendAnimate(loginCode(), index);
}
