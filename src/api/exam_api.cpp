/*
 * Turns exam calls into HTTP requests, each awaited through logFailure so that a failure is logged
 * and still reaches the caller. The two student queries are reduced to a fixed set of members
 * first, while unit completion posts its parameters whole after a check.
 */
#include "api/exam_api.h"

#include "api/endpoint_support.h"
#include "base/json_members.h"
#include "common/http_util.h"

namespace {
// Every named member is sent; a missing or null one as an empty value.
Json toQuery(const Json& params, std::initializer_list<const char*> names)
{
    // Built from the listed names alone, so other members of params are not sent.
    Json query = Json::object();
    for (const char* name : names)
        query[name] = toStd(ExamApi::handleNullOrEmpty(JsonMembers::memberText(params, name)));
    return query;
}
} // namespace

QString ExamApi::handleNullOrEmpty(const QString& text)
{
    // The comparison is case-sensitive and covers the whole text: "null" becomes empty, "Null" and
    // "null1" stay.
    return text == QLatin1String("null") ? QString() : text;
}

QCoro::Task<Json> ExamApi::pullExam()
{
    co_return co_await EndpointSupport::logFailure("Error in createExam: ",
                                                   HttpUtil::get(QStringLiteral("/teacher/exam/pull")));
}

QCoro::Task<Json> ExamApi::examUnits(Json params)
{
    const Json query = toQuery(params, {"student_id", "exam_id"});
    co_return co_await EndpointSupport::logFailure(
        "Error in examQuestions: ", HttpUtil::get(QStringLiteral("/teacher/exam/units"), query));
}

QCoro::Task<Json> ExamApi::examQuestions(Json params)
{
    const Json query = toQuery(params, {"student_id", "exam_id", "unit_id"});
    co_return co_await EndpointSupport::logFailure(
        "Error in examQuestions: ", HttpUtil::get(QStringLiteral("/teacher/exam/questions"), query));
}

namespace {
// As a coroutine, this keeps the exception of a failed check in its task and throws it where
// logFailure awaits it, not at the call.
QCoro::Task<Json> checkedCompleteUnit(Json params)
{
    EndpointSupport::requireFields(params, {"unit_id"});
    co_return co_await HttpUtil::post(QStringLiteral("/teacher/unit/complete"), params);
}
} // namespace

QCoro::Task<Json> ExamApi::completeUnit(Json params)
{
    // The field check runs inside the failure logging, so a missing unit id is logged too.
    co_return co_await EndpointSupport::logFailure("Error in topicCreate: ",
                                                   checkedCompleteUnit(std::move(params)));
}
