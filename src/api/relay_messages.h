#pragma once

#include "base/json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>
#include <variant>

// The relay protocol as this client speaks it: every message it sends, every kind it understands and the
// numbers on the wire. The relay connection (ws_api) only carries the texts; the controllers build and read
// messages here. Keys are written in the order the examinee's side expects.
namespace RelayMessages {
Q_NAMESPACE

// The "status" of the relay's status reports.
namespace RelayStatus {
inline constexpr int notConnected = 0;
inline constexpr int teacherConnected = 2;
inline constexpr int teacherDisconnected = 4;
inline constexpr int paired = 6;
} // namespace RelayStatus
// The "status" every practice message of the teacher carries.
inline constexpr int practiceStatus = 3;

// The link between this client and the examinee's as the teacher sees it: the relay's reports and the
// client's own connecting and failure.
enum class LinkStatus
{
    NotConnected,
    Connecting,
    Failed,
    TeacherConnected,
    TeacherDisconnected,
    Paired,
    Abnormal, // a report with an unknown or malformed status
};
Q_ENUM_NS(LinkStatus)

// Sent: the heartbeat, every 10 seconds.
Json heartbeat();
// Sent: the units of a student for the examinee to choose from, each as {"id", "name"}.
Json selectStart(const QString& loginCode, Json units);
// Sent: the chosen unit's questions, decrypted, in the list's order: title and answer each.
Json questions(const QString& loginCode, const QList<std::pair<QString, QString>>& titlesAndAnswers);
// Sent: the examinee's view follows the teacher to the question at the index.
Json animate(const QString& loginCode, int index);
enum class TimerAction
{
    Start,
    Pause,
    Reset,
    Stop,
    Segment
};
// Sent: a timer action.
Json timer(TimerAction action);

// Received kinds, only the members the client reads.
struct Confirm
{
    QString student;
};
struct TimerReport
{
    QString timer;
};
struct StatusReport
{
    LinkStatus status;
};
struct SelectDone
{
    QString message;
    std::optional<int> unitId; // none unless the message is decimal digits within int
};
struct RelayError
{
    QString message;
    bool loginExpired; // the relay no longer accepts the login
};
struct Unknown
{
    QString type; // display form of "type", "null" when missing
};
using Incoming = std::variant<Confirm, TimerReport, StatusReport, SelectDone, RelayError, Unknown>;

// One received text frame: the decoded object and the kind its "type" names.
struct Received
{
    Json message;
    Incoming kind;
};
// One text frame through the bounded decode, then as its kind; none when it is not a JSON object (too deep or
// too long counts as not JSON).
std::optional<Received> read(const QString& text);
} // namespace RelayMessages
