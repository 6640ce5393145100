#pragma once

#include "api/relay_messages.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>
#include <utility>

class ClockTimer;
class WebSocketService;

// The home screen's session on the relay connection: it opens the channel for the class, keeps the
// heartbeat, reads each incoming frame once (the bounded decode and its kind, RelayMessages::read) and hands
// it on as the signal of its kind; the practice run and the timer send through its typed sends. Frames of a
// channel opened before the last open() are no longer handled here.
class RelaySession : public QObject
{
    Q_OBJECT
public:
    explicit RelaySession(WebSocketService& connection, QObject* parent = nullptr);
    // Closes the channel when this session opened it.
    ~RelaySession() override;

    bool isConnected() const;
    // Opens the channel (WebSocketService::connect, which never fails) and listens to it.
    QCoro::Task<> open(QString loginCode, QString classId);
    // Closes the channel and its source of texts.
    void close();

    // Every 10 seconds: the heartbeat while connected, else heartbeatMissed.
    void startHeartbeat();
    void stopHeartbeat();
    bool isHeartbeatRunning() const { return heartbeatTimer != nullptr; }

    // One text frame from the relay: read once and handled by its kind, or dropped when it is not a JSON
    // object.
    void handleText(const QString& text);

    void sendSelectStart(const QString& loginCode, Json units);
    void sendQuestions(const QString& loginCode, const QList<std::pair<QString, QString>>& titlesAndAnswers);
    void sendAnimate(const QString& loginCode, int index);
    void sendTimer(RelayMessages::TimerAction action);

Q_SIGNALS:
    // The examinee has joined.
    void confirmed(const QString& student);
    void statusReported(RelayMessages::LinkStatus status);
    // The examinee chose a unit (a choice that is not a unit id is only logged).
    void unitSelected(int unitId);
    // The relay reported an error; `loginExpired` when it no longer accepts the login.
    void relayError(bool loginExpired);
    // A heartbeat tick found the connection down.
    void heartbeatMissed();

private:
    // One per received kind; std::visit in handleText picks it, so a kind without one does not compile.
    void handle(const RelayMessages::Confirm& confirm, const Json& message);
    void handle(const RelayMessages::TimerReport& report, const Json& message);
    void handle(const RelayMessages::StatusReport& report, const Json& message);
    void handle(const RelayMessages::SelectDone& selection, const Json& message);
    void handle(const RelayMessages::RelayError& error, const Json& message);
    void handle(const RelayMessages::Unknown& unknown, const Json& message);
    void heartbeatTick();
    void send(const Json& message);

    WebSocketService& connection;
    // The context of the current listening: a new one replaces it at each open, so each frame is handled
    // once.
    QPointer<QObject> listener;
    ClockTimer* heartbeatTimer = nullptr;
    bool opened = false;
};
