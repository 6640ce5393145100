/*
 * Answers the practice service's REST calls from one PracticeClass. A request enters at answer,
 * which finds its row in the routes table by path, checks the method and then the token, and calls
 * the row's handler for the JSON envelope to send. A client first asks for a captcha, signs in
 * with it and the class password, and sends the token it gets in the X-Token header of the calls
 * that need one. Captchas and tokens live in memory only; the class is held by reference, and
 * completing a unit changes it.
 */
#include "practice_api.h"

#include "practice_class.h"
#include "practice_crypto.h"
#include "practice_faults.h"
#include "practice_http.h"

using PracticeWire::str;

namespace {
const QString badParameters = QStringLiteral("请求参数错误");

// A refusal is told by the code inside the envelope. The HTTP status stays as it was, unlike the
// 404 and 405 set in answer.
PracticeJson refuse(const QString& message)
{
    return PracticeEnvelope::make(PracticeCode::refused, message);
}

// Query values the client sends as decimal text; anything else is refused.
std::optional<int> queryInt(const RecordedRequest& request, const QString& key)
{
    bool valid = false;
    // A missing value reads as empty text and fails like "20x1" or a number too large for int, so
    // callers need a single check for all of these.
    const int value = request.queryItems().queryItemValue(key, QUrl::FullyDecoded).toInt(&valid);
    return valid ? std::optional<int>(value) : std::nullopt;
}

// Shared by login and validUser, so a client gets the same user object when it signs in and when
// it checks its token later.
PracticeJson userOf(const PracticeClass& data)
{
    PracticeJson user;
    user["userName"] = str(data.teacherName);
    user["examCode"] = str(data.loginCode);
    // The class id travels in the email member and as text: class 4321 is sent as "4321".
    user["email"] = std::to_string(data.classId);
    return user;
}

// The student named by "student_id" in the exam named by "exam_id"; null with `refusal` set otherwise.
const PracticeStudent* studentOf(const PracticeClass& data, const RecordedRequest& request,
                                 PracticeJson* refusal)
{
    const std::optional<int> studentId = queryInt(request, QStringLiteral("student_id"));
    const std::optional<int> examId = queryInt(request, QStringLiteral("exam_id"));
    if (!studentId || !examId) {
        *refusal = refuse(badParameters);
        return nullptr;
    }
    // The exam is checked before the student, so a wrong exam id is reported as such even when the
    // student id is unknown too.
    if (*examId != data.examId) {
        *refusal = refuse(QStringLiteral("考试不存在"));
        return nullptr;
    }
    const PracticeStudent* student = data.student(*studentId);
    if (!student)
        *refusal = refuse(QStringLiteral("考生不存在"));
    return student;
}
} // namespace

// Each row holds the path, whether the method is POST (GET otherwise), whether a token is needed,
// and the handler. The captcha and login rows need no token because a client has none before it
// signs in. A new call needs a row here and its handler.
const PracticeApi::Route PracticeApi::routes[] = {
    {"/base/captcha", true, false, &PracticeApi::captcha},
    {"/base/teacher/login", true, false, &PracticeApi::login},
    {"/jwt/valid_user", false, true, &PracticeApi::validUser},
    {"/teacher/exam/pull", false, true, &PracticeApi::pullExam},
    {"/teacher/exam/units", false, true, &PracticeApi::units},
    {"/teacher/exam/questions", false, true, &PracticeApi::questions},
    {"/teacher/unit/complete", true, true, &PracticeApi::completeUnit},
    {"/admin/config/version", false, false, &PracticeApi::version},
    {"/admin/config/config/proto", false, false, &PracticeApi::configProto},
    {"/admin/config/config/encr", false, true, &PracticeApi::configEncr},
};

// The class is kept by reference and must outlive this object. The endpoints are functions, called
// when an answer needs them, because the ports may not be known yet at this point.
PracticeApi::PracticeApi(PracticeClass& data, Endpoints endpoints)
    : data(data), endpoints(std::move(endpoints))
{
}

// Writes httpStatus only for 404 and 405, so the caller must set it beforehand to the status for
// all other answers, the expired login among them.
PracticeJson PracticeApi::answer(const RecordedRequest& request, int* httpStatus)
{
    // Built on the first call and kept. It points into the static routes array, so the pointers
    // stay valid.
    static const QHash<QString, const Route*> byPath = [] {
        QHash<QString, const Route*> table;
        for (const Route& route : routes)
            table.insert(QString::fromLatin1(route.path), &route);
        return table;
    }();
    const Route* route = byPath.value(request.path);
    if (!route) {
        *httpStatus = 404;
        return PracticeEnvelope::make(404, QStringLiteral("接口不存在"));
    }
    if (request.method != QLatin1String(route->post ? "POST" : "GET")) {
        *httpStatus = 405;
        return PracticeEnvelope::make(405, QStringLiteral("请求方法不允许"));
    }
    // Checked after path and method, so an unknown path gives 404 with or without a token.
    if (route->needsToken && !tokenValid(request))
        return PracticeEnvelope::make(PracticeCode::expiredLogin, QStringLiteral("未登录或登录已过期"));
    return (this->*route->handler)(request);
}

QString PracticeApi::issueToken()
{
    // 24 random bytes give 48 hex characters. A token has no end time: it holds until revokeTokens
    // clears them all or the server stops.
    const QString token = QString::fromLatin1(PracticeCrypto::randomBytes(24).toHex());
    tokens.insert(token);
    return token;
}

bool PracticeApi::tokenValid(const RecordedRequest& request) const
{
    const QString token = QString::fromUtf8(request.header("X-Token"));
    return !token.isEmpty() && tokens.contains(token);
}

PracticeJson PracticeApi::captcha(const RecordedRequest&)
{
    // Keeps unanswered captchas from piling up. Once 1001 are stored, the next request drops them
    // all, and a client still looking at an older picture is told that its captcha has expired.
    if (captchas.size() > 1000)
        captchas.clear();
    const QString id = QString::fromLatin1(PracticeCrypto::randomBytes(12).toHex());
    const QString answer = captchaDigits.isEmpty() ? PracticeCrypto::randomDigits(4) : captchaDigits;
    captchas.insert(id, answer);
    PracticeJson result;
    result["captchaId"] = str(id);
    result["picPath"] =
        "data:image/png;base64," + PracticeCrypto::captchaPng(answer).toBase64().toStdString();
    return PracticeEnvelope::ok(result);
}

PracticeJson PracticeApi::login(const RecordedRequest& request)
{
    const PracticeJson body = request.jsonBody();
    if (!body.is_object())
        return refuse(badParameters);
    const QString captchaId = PracticeWire::textMember(body, "captchaId");
    // A captcha answers one attempt, right or wrong.
    const QString expected = captchas.take(captchaId);
    // take() gives empty text for an id it does not hold, so an unknown, already used or dropped
    // captcha ends here.
    if (captchaId.isEmpty() || expected.isEmpty())
        return refuse(QStringLiteral("验证码已失效，请刷新后重试"));
    if (PracticeWire::textMember(body, "captcha") != expected)
        return refuse(QStringLiteral("验证码错误"));
    // The captcha is already spent at this point, so a wrong password means fetching a new one
    // before the next try. A class with an empty password refuses every sign-in, even one that
    // sends an empty password.
    if (!body.contains("password") || PracticeWire::text(body["password"]) != data.password ||
        data.password.isEmpty())
        return refuse(QStringLiteral("班级密码错误"));
    PracticeJson result;
    result["token"] = str(issueToken());
    result["user"] = userOf(data);
    return PracticeEnvelope::ok(result);
}

PracticeJson PracticeApi::validUser(const RecordedRequest&)
{
    return PracticeEnvelope::ok(userOf(data));
}

PracticeJson PracticeApi::pullExam(const RecordedRequest&)
{
    PracticeJson exam;
    exam["id"] = data.examId;
    exam["name"] = "结构化面试模拟练习";
    exam["class_id"] = data.classId;
    exam["class_name"] = "面试一班";
    exam["level"] = 2;
    exam["level_name"] = "省考";
    exam["cate"] = 1;
    exam["cate_name"] = "结构化面试";
    exam["question_count"] = 3;
    exam["student_count"] = data.roster.size();
    exam["students"] = PracticeJson::array();
    // The counts come straight from the roster, so a unit completed through completeUnit shows in
    // the next pull.
    for (const PracticeStudent& student : data.roster) {
        PracticeJson row;
        row["student_id"] = student.id;
        row["student_name"] = str(student.name);
        row["job_code"] = str(student.jobCode);
        row["job_name"] = str(student.jobName);
        row["practiced_count"] = student.practicedCount;
        row["not_practiced_count"] = student.notPracticedCount;
        exam["students"].push_back(row);
    }
    return PracticeEnvelope::ok(exam);
}

PracticeJson PracticeApi::units(const RecordedRequest& request)
{
    PracticeJson refusal;
    const PracticeStudent* student = studentOf(data, request, &refusal);
    if (!student)
        return refusal;
    PracticeJson lists = PracticeJson::array();
    for (const PracticeUnit& unit : student->units) {
        PracticeJson item;
        item["id"] = unit.id;
        item["name"] = str(unit.name);
        lists.push_back(item);
    }
    PracticeJson result;
    result["lists"] = lists;
    return PracticeEnvelope::ok(result);
}

PracticeJson PracticeApi::questions(const RecordedRequest& request)
{
    PracticeJson refusal;
    const PracticeStudent* student = studentOf(data, request, &refusal);
    if (!student)
        return refusal;
    const std::optional<int> unitId = queryInt(request, QStringLiteral("unit_id"));
    if (!unitId)
        return refuse(badParameters);
    // Finds the student again by id, because questionsData is also open to callers that have only
    // the two ids.
    const PracticeJson result = questionsData(student->id, *unitId);
    return result.is_null() ? refuse(QStringLiteral("单元不存在")) : PracticeEnvelope::ok(result);
}

PracticeJson PracticeApi::questionsData(int studentId, int unitId) const
{
    const PracticeStudent* student = data.student(studentId);
    const PracticeUnit* unit = nullptr;
    // The conditional gives a const temporary list that shares its storage with the student's own.
    // The loop therefore does not detach it, and the pointer kept in unit stays valid after the
    // temporary is gone, as long as the student's list is left unchanged.
    for (const PracticeUnit& candidate : student ? student->units : QList<PracticeUnit>())
        if (candidate.id == unitId)
            unit = &candidate;
    if (!unit)
        return nullptr;
    PracticeJson details;
    details["name"] = str(student->name);
    details["job_code"] = str(student->jobCode);
    details["job_name"] = str(student->jobName);
    details["major_names"] = PracticeJson::array();
    for (const QString& major : student->majorNames)
        details["major_names"].push_back(str(major));
    details["job_desc"] = str(student->jobDesc);
    PracticeJson list = PracticeJson::array();
    for (const PracticeQuestion& question : unit->questions) {
        PracticeJson item;
        // The plain members are sent empty and the text goes only into the "_encr" ones, so a
        // client has to decrypt them with the key made from both halves.
        item["topic_title"] = "";
        item["topic_title_encr"] = str(data.encrypt(question.title));
        item["topic_answer"] = "";
        item["topic_answer_encr"] = str(data.encrypt(question.answer));
        list.push_back(item);
    }
    PracticeJson result;
    result["student"] = details;
    result["questions"] = list;
    return result;
}

PracticeJson PracticeApi::completeUnit(const RecordedRequest& request)
{
    // The body names no student: unit ids are unique across the roster, so the unit id alone leads
    // to its owner.
    const std::optional<int> unitId = PracticeWire::intMember(request.jsonBody(), "unit_id");
    if (!unitId)
        return refuse(badParameters);
    return data.completeUnit(*unitId) ? PracticeEnvelope::ok(nullptr) : refuse(QStringLiteral("单元不存在"));
}

PracticeJson PracticeApi::version(const RecordedRequest& request)
{
    if (request.queryItems().queryItemValue(QStringLiteral("app")) != QLatin1String("teacher"))
        return refuse(badParameters);
    PracticeJson result;
    // Both members are read for each request, so a change to them shows in the next answer.
    result["app_version"] = str(appVersion);
    result["app_url_win"] = str(appUrlWin);
    return PracticeEnvelope::ok(result);
}

PracticeJson PracticeApi::configProto(const RecordedRequest&)
{
    PracticeJson result;
    result["oss_url"] = str(endpoints.origin().toString() + QStringLiteral("/oss"));
    result["ws_url"] = str(QStringLiteral("wss://") + endpoints.origin().host());
    result["ws_port"] = std::to_string(endpoints.relayPort());
    return PracticeEnvelope::ok(result);
}

PracticeJson PracticeApi::configEncr(const RecordedRequest&)
{
    PracticeJson result;
    // Only the server's half is sent, and only to a signed-in client, as its route needs a token.
    // The client's half reaches it through client.conf.
    result["server_key"] = str(data.serverKeyHalf);
    return PracticeEnvelope::ok(result);
}
