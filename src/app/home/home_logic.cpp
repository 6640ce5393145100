/*
 * Implements the home screen's controller: the relay link on one side, the exam pull on the other.
 * The constructor routes the relay session's signals into the link status, the unit choice or a
 * sign-out, and the setters signal a change only when a value differs. The longer methods are
 * QCoro coroutines that check a QPointer before touching members again, since the screen may close
 * while they wait. loadUserData should finish before connectTeacher, which hands the login code
 * and class id stored there to the relay session. pullExam checks the answer piece by piece,
 * publishes each accepted piece and ends by opening the roster.
 */
#include "app/home/home_logic.h"

#include "api/exam_api.h"
#include "base/failure.h"
#include "base/json_members.h"
#include "common/app_data.h"
#include "common/expired_login.h"
#include "ex/ex_hint.h"
#include "framework/clock.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"
#include "services/relay_session.h"

#include <QPointer>

// The relay session is a child of this object, so the raw pointer stays valid for the controller's
// whole life.
HomeLogic::HomeLogic(WebSocketService& connection) : relaySession(new RelaySession(connection, this))
{
    connect(relaySession, &RelaySession::confirmed, this, [](const QString& student) {
        ExHint::toHint(QStringLiteral("Student: ") + student +
                       QStringLiteral(" has confirmed the connection."));
    });
    connect(relaySession, &RelaySession::statusReported, this, &HomeLogic::setLinkStatus);
    connect(relaySession, &RelaySession::unitSelected, this, &HomeLogic::setSelectedUnitId);
    // Only an expired login is acted on here; a relay error without it changes nothing in this
    // controller.
    connect(relaySession, &RelaySession::relayError, this, [this](bool loginExpired) {
        if (loginExpired)
            startDetached(lcHome, signOutExpired());
    });
    // A missed heartbeat counts as a failed link, which also makes canConnect true again, so the
    // user can retry by hand.
    connect(relaySession, &RelaySession::heartbeatMissed, this,
            [this] { setLinkStatus(LinkStatus::Failed); });
}

// The registry removes the controller with its screen, and its relay session (with the heartbeat) with it.
HomeLogic::~HomeLogic() = default;

bool HomeLogic::isHeartbeatRunning() const
{
    return relaySession->isHeartbeatRunning();
}

// Reached both through the property and from the relay's unitSelected. An id equal to the stored
// one returns early, so a repeated choice emits nothing and cannot start a signal loop.
void HomeLogic::setSelectedUnitId(int unitId)
{
    if (selectedUnitIdValue == unitId)
        return;
    selectedUnitIdValue = unitId;
    Q_EMIT selectedUnitIdChanged();
}

// HomePageState reads a value below 1 as "no unit in progress" and writes 0 here once a unit has
// been stopped.
void HomeLogic::setCurrentUnitId(int unitId)
{
    if (currentUnitIdValue == unitId)
        return;
    currentUnitIdValue = unitId;
    Q_EMIT currentUnitIdChanged();
}

// The switch has no default, so a compiler can warn when a new LinkStatus lacks a text.
QString HomeLogic::statusText(LinkStatus status)
{
    switch (status) {
    case LinkStatus::NotConnected:
        return QStringLiteral("未连接");
    case LinkStatus::Connecting:
        return QStringLiteral("正在连接...");
    case LinkStatus::Failed:
        return QStringLiteral("连接失败");
    case LinkStatus::TeacherConnected:
        return QStringLiteral("教师端已连接");
    case LinkStatus::TeacherDisconnected:
        return QStringLiteral("教师端断开，等待重连");
    case LinkStatus::Paired:
        return QStringLiteral("匹配成功");
    case LinkStatus::Abnormal:
        return QStringLiteral("状态异常，请联系技术人员");
    }
    // Reaching this is undefined behaviour, so a status must be a declared enumerator before it is
    // stored or passed in.
    Q_UNREACHABLE();
}

// A disconnected teacher does not count: that state's text says the link is waiting for the
// reconnect, so no manual connection is offered.
bool HomeLogic::canConnect() const
{
    return linkStatusValue == LinkStatus::NotConnected || linkStatusValue == LinkStatus::Failed;
}

// One signal notifies both the linkStatus and the connectionStatus property, because the text is
// derived from the status on each read.
void HomeLogic::setLinkStatus(LinkStatus status)
{
    if (linkStatusValue == status)
        return;
    linkStatusValue = status;
    Q_EMIT connectionStatusChanged();
}

// On failure the previous code and class id stay in place and the error is only logged, so a
// caller that awaits this carries on either way.
QCoro::Task<> HomeLogic::loadUserData()
{
    // The coroutine can resume after the controller is gone, so this pointer is tested before any
    // member is used. The catch block below touches no member and needs no test.
    QPointer<HomeLogic> self(this);
    try {
        const LoginData record = co_await LoginData::read();
        if (!self)
            co_return;
        // The record's fields stay out of the log: the token above all.
        qCDebug(lcHome).noquote() << "user loginData:";
        const QString code = record.examCode;
        // The class id is kept as text: a record id of 12 becomes "12", which replaces the initial
        // "0".
        const QString id = QString::number(record.id);
        if (loginCodeValue != code) {
            loginCodeValue = code;
            Q_EMIT loginCodeChanged();
        }
        if (classIdValue != id) {
            classIdValue = id;
            Q_EMIT classIdChanged();
        }
        qCDebug(lcHome).noquote() << QStringLiteral("user code:") + loginCodeValue + QStringLiteral(");");
    } catch (const std::exception& error) {
        qCDebug(lcHome).noquote() << QStringLiteral("Failed to load user data: ") + failureText(error);
    }
}

// A QCoro task starts running at the call, so the log entry and the Connecting status are in place
// before the caller gets control back. With that status canConnect is false, which disables the
// connect button during the attempt.
QCoro::Task<> HomeLogic::connectTeacher()
{
    QPointer<HomeLogic> self(this);
    addLog(QStringLiteral("开始连接服务器"));
    try {
        setLinkStatus(LinkStatus::Connecting);
        try {
            co_await relaySession->open(loginCodeValue, classIdValue);
        } catch (const std::exception& error) {
            if (!self)
                co_return;
            qCDebug(lcHome).noquote() << QStringLiteral("WebSocket 连接错误: ") + failureText(error);
            showErrorDialog(QStringLiteral("WebSocket 连接失败，请重试。"));
            setLinkStatus(LinkStatus::Failed);
            relaySession->stopHeartbeat();
        }
        if (!self)
            co_return;
        relaySession->startHeartbeat();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        qCDebug(lcHome).noquote() << QStringLiteral("连接 WebSocket 发生错误: ") + failureText(error);
        showErrorDialog(QStringLiteral("连接 WebSocket 失败，请重试。"));
        setLinkStatus(LinkStatus::Failed);
        relaySession->stopHeartbeat();
    }
}

QCoro::Task<> HomeLogic::signOutExpired()
{
    // A relay that repeats its refusal must not stack sign-outs.
    if (signingOut)
        co_return;
    // Set before the first suspension, so a second refusal arriving while the sign-out is pending
    // already finds it true.
    signingOut = true;
    // Replacing every route removes the home screen, and this controller with it.
    QCoro::Task<> signingOutTask = ExpiredLogin::signOut(ExpiredLogin::LoginScreen::ReplaceAll, this);
    co_await std::move(signingOutTask);
}

// Entries are kept newest first. With 100 stored, the prepend makes 101 and removeLast drops the
// oldest. The time carries no date: five past nine in the evening reads "21:05:00".
void HomeLogic::addLog(const QString& message)
{
    const QString time = Clock::instance().now().toString(QStringLiteral("HH:mm:ss"));
    logsValue.prepend(OperationLog{message, time});
    if (logsValue.size() > maxLogs)
        logsValue.removeLast();
    Q_EMIT logsChanged();
}

// The flag is never cleared, so a later failure shows only in the link status and the log output.
void HomeLogic::showErrorDialog(const QString& text)
{
    if (errorDialogShown)
        return;
    Shell::openDialog(ErrorDialogRequest{text});
    errorDialogShown = true;
}

QCoro::Task<> HomeLogic::pullExam()
{
    QPointer<HomeLogic> self(this);
    addLog(QStringLiteral("抽取试题"));
    try {
        auto request = ExamApi::pullExam();
        const Json exam = co_await std::move(request);
        if (!self)
            co_return;
        // No assigned exam is a normal answer, not an error: the user gets a hint and the data of
        // the previous pull stays.
        if (exam.is_null() || exam.empty()) {
            ExHint::toHint(QStringLiteral("没有分配的试题"));
            co_return;
        }
        // Checked before any member changes, so an answer without an id leaves the previous pull
        // intact.
        const std::optional<qint64> examId = JsonMembers::optionalInt64(exam, "id");
        if (!examId)
            throw Failure::missingField(QStringLiteral("id"));

        static const char* const infoKeys[] = {
            "id",         "name", "class_id",  "class_name",     "level",
            "level_name", "cate", "cate_name", "question_count", "student_count"};
        // Every listed key gets an entry: an exam without "level" yields a null "level", so
        // readers can rely on the key being there.
        Json info = Json::object();
        for (const char* key : infoKeys) {
            const Json* value = JsonMembers::find(exam, key);
            info[key] = value ? *value : Json(nullptr);
        }
        examInfoValue = std::move(info);
        Q_EMIT examInfoChanged();

        // A missing or wrong list throws before the students and the row source are replaced; the
        // exam info above is already the new one at that point.
        const Json* students = JsonMembers::find(exam, "students");
        if (!students || !students->is_array())
            throw Failure::wrongKind(QStringLiteral("students"), QStringLiteral("a list"));
        studentsValue = *students;
        Q_EMIT studentsChanged();

        // A roster still shown (the previous pull's) keeps its own source until it closes.
        dataSourceValue = std::make_shared<StudentDataSource>(studentsValue, *examId, rosterActions);
        Q_EMIT dataSourceChanged();

        // The loop above gave the info a "name" entry in any case, so this lookup adds nothing; a
        // null name fails the text check. The check comes last, so such an exam is still stored
        // and only its roster stays closed.
        const Json& name = examInfoValue["name"];
        if (!name.is_string())
            throw Failure::wrongKind(QStringLiteral("name"), QStringLiteral("a text"));
        // The roster opens only over this controller's own screen.
        if (isRouteShown())
            showStudentsDialog(QString::fromStdString(name.get<std::string>()));
    } catch (const std::exception& error) {
        // The wait itself may throw after the screen has closed; then no hint is shown.
        if (!self)
            co_return;
        qCDebug(lcHome).noquote() << QStringLiteral("Error in pullExam: ") + failureText(error);
        ExHint::toHint(QStringLiteral("系统发生错误，没有抽取到试题"));
    }
}

// The dialog gets a share of the row source, and the source is told the dialog's route in return.
void HomeLogic::showStudentsDialog(const QString& title)
{
    const RouteId route = Shell::openDialog(StudentsDialogRequest{title, dataSourceValue});
    if (dataSourceValue)
        dataSourceValue->setDialogRoute(route);
}

// The pointer is borrowed. The next successful pull replaces the source, so fetch it again after
// dataSourceChanged instead of keeping it.
StudentDataSource* HomeLogic::dataSource() const
{
    return dataSourceValue.get();
}
