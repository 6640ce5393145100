#include "app/home/home_logic.h"

#include "api/exam_api.h"
#include "api/ws_api.h"
#include "app/home/roster_logic.h"
#include "base/failure.h"
#include "base/json_decode.h"
#include "base/json_members.h"
#include "base/protocol.h"
#include "common/app_data.h"
#include "common/expired_login.h"
#include "ex/ex_hint.h"
#include "framework/clock.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {
const QString statusNotConnected = QStringLiteral("未连接");
const QString statusConnecting = QStringLiteral("正在连接...");
const QString statusFailed = QStringLiteral("连接失败");
const QString statusAbnormal = QStringLiteral("状态异常，请联系技术人员");
constexpr std::chrono::milliseconds heartbeatInterval = 10s;
QString statusText(const Json& message)
{
    const auto it = message.find("status");
    if (it == message.end() || !it->is_number())
        return statusAbnormal;
    const double code = it->get<double>();
    if (code == RelayStatus::notConnected)
        return statusNotConnected;
    if (code == RelayStatus::teacherConnected)
        return QStringLiteral("教师端已连接");
    if (code == RelayStatus::teacherDisconnected)
        return QStringLiteral("教师端断开，等待重连");
    if (code == RelayStatus::paired)
        return QStringLiteral("匹配成功");
    return statusAbnormal;
}

// A unit id as the examinee sends it: decimal digits only, within int.
std::optional<int> unitIdOf(const Json& message)
{
    const auto it = message.find("message");
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

HomeLogic::HomeLogic() : webSocketService(WebSocketService::instance()) {}

// The registry removes the controller with its screen; a heartbeat left running would keep sending.
HomeLogic::~HomeLogic()
{
    stopHeartbeat();
}

void HomeLogic::setSelectedUnitId(int unitId)
{
    if (selectedUnitIdValue == unitId)
        return;
    selectedUnitIdValue = unitId;
    Q_EMIT selectedUnitIdChanged();
}

void HomeLogic::setCurrentUnitId(int unitId)
{
    if (currentUnitIdValue == unitId)
        return;
    currentUnitIdValue = unitId;
    Q_EMIT currentUnitIdChanged();
}

void HomeLogic::setConnectionStatus(const QString& status)
{
    if (connectionStatusValue == status)
        return;
    connectionStatusValue = status;
    Q_EMIT connectionStatusChanged();
}

QCoro::Task<> HomeLogic::loadUserData()
{
    QPointer<HomeLogic> self(this);
    try {
        const LoginData record = co_await LoginData::read();
        if (!self)
            co_return;
        // The record's fields stay out of the log: the token above all.
        qCDebug(lcHome).noquote() << "user loginData:";
        const QString code = record.examCode;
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

QCoro::Task<> HomeLogic::connectTeacher()
{
    QPointer<HomeLogic> self(this);
    addLog(QStringLiteral("开始连接服务器"));
    try {
        setConnectionStatus(statusConnecting);
        try {
            co_await webSocketService.connect(loginCodeValue, classIdValue);
        } catch (const std::exception& error) {
            if (!self)
                co_return;
            qCDebug(lcHome).noquote() << QStringLiteral("WebSocket 连接错误: ") + failureText(error);
            showErrorDialog(QStringLiteral("WebSocket 连接失败，请重试。"));
            setConnectionStatus(statusFailed);
            stopHeartbeat();
        }
        if (!self)
            co_return;

        // Each message is handled once: a new subscription replaces the one of an earlier attempt.
        messageSubscription = webSocketService.messages();
        QObject::connect(messageSubscription.get(), &MessageSubscription::message, this,
                         &HomeLogic::handleRelayText);

        startHeartbeat();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        qCDebug(lcHome).noquote() << QStringLiteral("连接 WebSocket 发生错误: ") + failureText(error);
        showErrorDialog(QStringLiteral("连接 WebSocket 失败，请重试。"));
        setConnectionStatus(statusFailed);
        stopHeartbeat();
    }
}

void HomeLogic::handleRelayText(const QString& text)
{
    Json message;
    try {
        message = JsonDecode::decode(text);
    } catch (const Failure&) {
        // Too deep or too long counts as not JSON.
    }
    if (!message.is_object()) {
        qCDebug(lcHome).noquote() << QStringLiteral("relay text dropped, not a JSON object: ") + text;
        return;
    }
    qCDebug(lcHome).noquote() << QStringLiteral("decoded message: ") + toQString(message);
    handleIncomingMessage(message);
}

void HomeLogic::startHeartbeat()
{
    stopHeartbeat();
    heartbeatTimer = new ClockTimer(this);
    QObject::connect(heartbeatTimer, &ClockTimer::timeout, this, &HomeLogic::heartbeatTick);
    heartbeatTimer->start(heartbeatInterval);
}

void HomeLogic::stopHeartbeat()
{
    if (!heartbeatTimer)
        return;
    heartbeatTimer->stop();
    heartbeatTimer->deleteLater();
    heartbeatTimer = nullptr;
}

void HomeLogic::heartbeatTick()
{
    if (webSocketService.isConnected()) {
        webSocketService.sendMessage(Json{{"type", "status"}, {"user_type", "teacher"}});
        qCDebug(lcHome).noquote() << "Heartbeat sent to server";
    } else {
        setConnectionStatus(statusFailed);
    }
}

void HomeLogic::handleIncomingMessage(const Json& message)
{
    const bool isObject = message.is_object();
    const auto typeIt = isObject ? message.find("type") : message.end();
    const std::string type = isObject && typeIt != message.end() && typeIt->is_string()
                                 ? typeIt->get<std::string>()
                                 : std::string();

    if (type == "confirm") {
        ExHint::toHint(QStringLiteral("Student: ") + JsonMembers::memberText(message, "student") +
                       QStringLiteral(" has confirmed the connection."));
    } else if (type == "timer") {
        qCDebug(lcHome).noquote() << QStringLiteral("Timer: ") + JsonMembers::memberText(message, "timer") +
                                         QStringLiteral(" seconds remaining.");
    } else if (type == "status") {
        qCDebug(lcHome).noquote() << QStringLiteral("receive message: ") + toQString(message);
        setConnectionStatus(statusText(message));
    } else if (type == "select_done") {
        qCDebug(lcHome).noquote() << QStringLiteral("receive select: ") +
                                         JsonMembers::memberText(message, "message");
        if (const std::optional<int> unitId = unitIdOf(message))
            setSelectedUnitId(*unitId);
    } else if (type == "error") {
        qCDebug(lcHome).noquote() << QStringLiteral("receive error: ") +
                                         JsonMembers::memberText(message, "message");
        const auto it = message.find("message");
        if (it != message.end() && it->is_string() &&
            QString::fromStdString(it->get<std::string>()).contains(QStringLiteral("登录")))
            startDetached(lcHome, signOutExpired());
    } else {
        qCDebug(lcHome).noquote() << QStringLiteral("Unknown message type: ") +
                                         JsonMembers::memberText(message, "type");
    }
}

QCoro::Task<> HomeLogic::signOutExpired()
{
    // A relay that repeats its refusal must not stack sign-outs.
    if (signingOut)
        co_return;
    signingOut = true;
    // Replacing every route removes the home screen, and this controller with it.
    QCoro::Task<> signingOutTask = ExpiredLogin::signOut(ExpiredLogin::LoginScreen::ReplaceAll, this);
    co_await std::move(signingOutTask);
}

void HomeLogic::addLog(const QString& message)
{
    const QString time = Clock::instance().now().toString(QStringLiteral("HH:mm:ss"));
    logsValue.prepend(OperationLog{message, time});
    if (logsValue.size() > maxLogs)
        logsValue.removeLast();
    Q_EMIT logsChanged();
}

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
        if (exam.is_null() || exam.empty()) {
            ExHint::toHint(QStringLiteral("没有分配的试题"));
            co_return;
        }
        const std::optional<qint64> examId = JsonMembers::optionalInt64(exam, "id");
        if (!examId)
            throw Failure::missingField(QStringLiteral("id"));

        static const char* const infoKeys[] = {
            "id",         "name", "class_id",  "class_name",     "level",
            "level_name", "cate", "cate_name", "question_count", "student_count"};
        Json info = Json::object();
        for (const char* key : infoKeys) {
            const Json* value = JsonMembers::find(exam, key);
            info[key] = value ? *value : Json(nullptr);
        }
        examInfoValue = std::move(info);
        Q_EMIT examInfoChanged();

        const Json* students = JsonMembers::find(exam, "students");
        if (!students || !students->is_array())
            throw Failure::wrongKind(QStringLiteral("students"), QStringLiteral("a list"));
        studentsValue = *students;
        Q_EMIT studentsChanged();

        // A roster still shown (the previous pull's) keeps its own source until it closes.
        dataSourceValue = std::make_shared<StudentDataSource>(studentsValue, *examId);
        Q_EMIT dataSourceChanged();

        const Json& name = examInfoValue["name"];
        if (!name.is_string())
            throw Failure::wrongKind(QStringLiteral("name"), QStringLiteral("a text"));
        // The roster opens only over this controller's own screen.
        if (isRouteShown())
            showStudentsDialog(QString::fromStdString(name.get<std::string>()));
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        qCDebug(lcHome).noquote() << QStringLiteral("Error in pullExam: ") + failureText(error);
        ExHint::toHint(QStringLiteral("系统发生错误，没有抽取到试题"));
    }
}

void HomeLogic::showStudentsDialog(const QString& title)
{
    const RouteId route = Shell::openDialog(StudentsDialogRequest{title, dataSourceValue});
    if (dataSourceValue)
        dataSourceValue->setDialogRoute(route);
}

StudentDataSource* HomeLogic::dataSource() const
{
    return dataSourceValue.get();
}
