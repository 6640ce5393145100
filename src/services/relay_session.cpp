/*
 * Runs one session over a WebSocketService that it holds by reference and does not own. Incoming
 * text goes from the listener set up in open() to handleText, which decodes it and lets the
 * overloads of handle log it and, for some kinds, emit a signal. Outgoing messages are built by
 * RelayMessages and leave through send. A separate timer drives the heartbeat, which open() and
 * close() neither start nor stop.
 */
#include "services/relay_session.h"

#include "api/ws_api.h"
#include "framework/clock.h"
#include "framework/log.h"

#include <variant>

using namespace std::chrono_literals;

namespace {
constexpr std::chrono::milliseconds heartbeatInterval = 10s;
} // namespace

RelaySession::RelaySession(WebSocketService& relayConnection, QObject* parent)
    : QObject(parent), connection(relayConnection)
{
}

RelaySession::~RelaySession()
{
    stopHeartbeat();
    if (opened)
        close();
}

bool RelaySession::isConnected() const
{
    return connection.isConnected();
}

QCoro::Task<> RelaySession::open(QString loginCode, QString classId)
{
    QPointer<RelaySession> self(this);
    // Set before the wait, so a session destroyed while still connecting also closes the channel.
    // After the wait, `self` tells whether the members may still be touched.
    opened = true;
    co_await connection.connect(loginCode, classId);
    if (!self)
        co_return;
    // Null on the first open, where delete does nothing; later it ends the previous listening
    // before the new one begins.
    delete listener;
    listener = new QObject(this);
    connection.listen(listener, [this](const QString& text) { handleText(text); });
}

void RelaySession::close()
{
    // The listener goes first, so no text reaches handleText during the disconnect. The QPointer
    // then reads null, so a repeated close() does not delete it twice.
    delete listener;
    connection.disconnect();
    connection.dispose();
}

void RelaySession::startHeartbeat()
{
    // A second start replaces the running timer, so two never tick together and the 10 seconds
    // count anew.
    stopHeartbeat();
    heartbeatTimer = new ClockTimer(this);
    QObject::connect(heartbeatTimer, &ClockTimer::timeout, this, &RelaySession::heartbeatTick);
    heartbeatTimer->start(heartbeatInterval);
}

void RelaySession::stopHeartbeat()
{
    if (!heartbeatTimer)
        return;
    heartbeatTimer->stop();
    // Deletion is deferred because a slot on heartbeatMissed may call this while the timer is
    // still emitting its timeout. Clearing the pointer makes isHeartbeatRunning false at once.
    heartbeatTimer->deleteLater();
    heartbeatTimer = nullptr;
}

void RelaySession::heartbeatTick()
{
    if (!connection.isConnected()) {
        // The timer keeps running, so this repeats at each tick until the connection is back or
        // stopHeartbeat is called.
        Q_EMIT heartbeatMissed();
        return;
    }
    send(RelayMessages::heartbeat());
    qCDebug(lcRelay).noquote() << "Heartbeat sent to server";
}

void RelaySession::handleText(const QString& text)
{
    const std::optional<RelayMessages::Received> received = RelayMessages::read(text);
    if (!received) {
        qCDebug(lcRelay).noquote() << QStringLiteral("relay text dropped, not a JSON object: ") + text;
        return;
    }
    // The whole message goes along with its kind because the StatusReport overload logs it in
    // full.
    std::visit([this, &received](const auto& kind) { handle(kind, received->message); }, received->kind);
}

void RelaySession::handle(const RelayMessages::Confirm& confirm, const Json&)
{
    qCDebug(lcRelay).noquote() << QStringLiteral("receive confirm: ") + confirm.student;
    Q_EMIT confirmed(confirm.student);
}

void RelaySession::handle(const RelayMessages::TimerReport& report, const Json&)
{
    qCDebug(lcRelay).noquote() << QStringLiteral("Timer: ") + report.timer +
                                      QStringLiteral(" seconds remaining.");
}

void RelaySession::handle(const RelayMessages::StatusReport& report, const Json& message)
{
    qCDebug(lcRelay).noquote() << QStringLiteral("receive message: ") + toQString(message);
    Q_EMIT statusReported(report.status);
}

void RelaySession::handle(const RelayMessages::SelectDone& selection, const Json&)
{
    qCDebug(lcRelay).noquote() << QStringLiteral("receive select: ") + selection.message;
    if (selection.unitId)
        Q_EMIT unitSelected(*selection.unitId);
}

void RelaySession::handle(const RelayMessages::RelayError& error, const Json&)
{
    qCDebug(lcRelay).noquote() << QStringLiteral("receive error: ") + error.message;
    Q_EMIT relayError(error.loginExpired);
}

void RelaySession::handle(const RelayMessages::Unknown& unknown, const Json&)
{
    qCDebug(lcRelay).noquote() << QStringLiteral("Unknown message type: ") + unknown.type;
}

void RelaySession::send(const Json& message)
{
    connection.sendMessage(message);
}

void RelaySession::sendSelectStart(const QString& loginCode, Json units)
{
    send(RelayMessages::selectStart(loginCode, std::move(units)));
}

void RelaySession::sendQuestions(const QString& loginCode,
                                 const QList<std::pair<QString, QString>>& titlesAndAnswers)
{
    send(RelayMessages::questions(loginCode, titlesAndAnswers));
}

void RelaySession::sendAnimate(const QString& loginCode, int index)
{
    send(RelayMessages::animate(loginCode, index));
}

void RelaySession::sendTimer(RelayMessages::TimerAction action)
{
    send(RelayMessages::timer(action));
}
