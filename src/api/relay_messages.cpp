/*
 * Builds the outgoing relay messages as JSON and turns received text into typed values. Messages
 * that carry the login code start from one helper and then add their own members. Incoming text
 * goes through read: parse gives up on anything that is not a JSON object, then decode picks the
 * variant by "type". A known type with unusable members still yields its kind, for example a
 * status report marked Abnormal. No state is kept between calls.
 */
#include "api/relay_messages.h"

#include "base/failure.h"
#include "base/json_decode.h"
#include "base/json_members.h"

namespace RelayMessages {
namespace {
// The members every practice message starts with.
Json practiceMessage(const char* type, const QString& loginCode)
{
    Json message = Json::object();
    message["type"] = type;
    message["code"] = toStd(loginCode);
    message["user_type"] = "teacher";
    message["status"] = practiceStatus;
    return message;
}

LinkStatus reportedStatus(const Json& message)
{
    const Json* status = JsonMembers::find(message, "status");
    if (!status || !status->is_number())
        return LinkStatus::Abnormal;
    // Compared as a double so that a fraction is not cut down to a valid code: 2.0 matches
    // teacherConnected, while 2.5 falls through to Abnormal.
    const double code = status->get<double>();
    if (code == RelayStatus::notConnected)
        return LinkStatus::NotConnected;
    if (code == RelayStatus::teacherConnected)
        return LinkStatus::TeacherConnected;
    if (code == RelayStatus::teacherDisconnected)
        return LinkStatus::TeacherDisconnected;
    if (code == RelayStatus::paired)
        return LinkStatus::Paired;
    return LinkStatus::Abnormal;
}

std::optional<QString> textMember(const Json& message, const char* key)
{
    const Json* member = JsonMembers::find(message, key);
    if (!member || !member->is_string())
        return std::nullopt;
    return QString::fromStdString(member->get<std::string>());
}

// A unit id as the examinee sends it: decimal digits only, within int.
std::optional<int> unitIdOf(const std::optional<QString>& text)
{
    // The digit check comes first because toInt alone would also take a sign or surrounding
    // spaces, as in "+5" or " 5". Range is left to toInt: "2147483648" is all digits but exceeds
    // int, so the result is none, while "007" gives 7.
    if (!text || text->isEmpty())
        return std::nullopt;
    for (const QChar c : *text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

const char* timerActionName(TimerAction action)
{
    switch (action) {
    case TimerAction::Start:
        return "start";
    case TimerAction::Pause:
        return "pause";
    case TimerAction::Reset:
        return "reset";
    case TimerAction::Stop:
        return "stop";
    case TimerAction::Segment:
        return "segment";
    }
    // Every enumerator returns above; a new one needs its own case, since reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

std::optional<Json> parse(const QString& text)
{
    Json message;
    try {
        message = JsonDecode::decode(text);
    } catch (const Failure&) {
        // Only Failure means unreadable text here; other exceptions pass on to the caller.
        return std::nullopt;
    }
    if (!message.is_object())
        return std::nullopt;
    return message;
}

Incoming decode(const Json& message)
{
    // A missing or non-string type becomes empty text, matches none of the names below and ends as
    // Unknown.
    const QString type = textMember(message, "type").value_or(QString());
    if (type == QLatin1String("confirm"))
        return Confirm{JsonMembers::memberText(message, "student")};
    if (type == QLatin1String("timer"))
        return TimerReport{JsonMembers::memberText(message, "timer")};
    if (type == QLatin1String("status"))
        return StatusReport{reportedStatus(message)};
    if (type == QLatin1String("select_done")) {
        // Only a JSON string can give a unit id: "12" yields 12, but the number 12 yields none.
        const std::optional<QString> text = textMember(message, "message");
        return SelectDone{JsonMembers::memberText(message, "message"), unitIdOf(text)};
    }
    if (type == QLatin1String("error")) {
        const std::optional<QString> text = textMember(message, "message");
        return RelayError{JsonMembers::memberText(message, "message"),
                          text && text->contains(QStringLiteral("登录"))};
    }
    return Unknown{JsonMembers::memberText(message, "type")};
}
} // namespace

Json heartbeat()
{
    return Json{{"type", "status"}, {"user_type", "teacher"}};
}

Json selectStart(const QString& loginCode, Json units)
{
    Json message = practiceMessage("select_start", loginCode);
    message["units"] = std::move(units);
    return message;
}

Json questions(const QString& loginCode, const QList<std::pair<QString, QString>>& titlesAndAnswers)
{
    Json message = practiceMessage("question", loginCode);
    // Set before the loop so that an empty list still sends "questions" as an empty array.
    message["questions"] = Json::array();
    for (const auto& [title, answer] : titlesAndAnswers) {
        Json question = Json::object();
        question["title"] = toStd(title);
        question["answer"] = toStd(answer);
        message["questions"].push_back(std::move(question));
    }
    return message;
}

Json animate(const QString& loginCode, int index)
{
    Json message = practiceMessage("animate", loginCode);
    // The index travels as decimal text, so 3 is sent as "3".
    message["message"] = toStd(QString::number(index));
    return message;
}

Json timer(TimerAction action)
{
    // Built without practiceMessage because a timer action carries no login code.
    Json message = Json::object();
    message["type"] = "timer";
    message["user_type"] = "teacher";
    message["status"] = practiceStatus;
    message["message"] = timerActionName(action);
    return message;
}

std::optional<Received> read(const QString& text)
{
    std::optional<Json> message = parse(text);
    if (!message)
        return std::nullopt;
    // Decoded before the object is moved: inside the braces below, the move would run first and
    // decode would read a moved-from object.
    Incoming kind = decode(*message);
    return Received{std::move(*message), std::move(kind)};
}
} // namespace RelayMessages
