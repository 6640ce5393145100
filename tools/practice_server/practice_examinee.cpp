/*
 * Plays a student over a secure WebSocket: start() connects to the local relay, and onText()
 * records each text frame and reacts to two kinds. A change to paired status is answered with a
 * confirm, and an offer of units with a choice made on a later turn of the event loop or after a
 * delay. choiceRound ties a waiting choice to the offer that caused it.
 */
#include "practice_examinee.h"

#include "practice_json.h"
#include "practice_relay.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

using Json = PracticeJson;
using PracticeWire::dumpText;
using PracticeWire::parse;

PracticeExaminee::PracticeExaminee(std::function<Target()> target, QObject* parent)
    : QObject(parent), target(std::move(target))
{
}

PracticeExaminee::~PracticeExaminee()
{
    if (socket) {
        // Detached first, so aborting cannot run handlers that use this object while it is being
        // destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

void PracticeExaminee::start()
{
    stop();
    // Asked on each start, so a changed port, code or certificate takes effect on reconnecting.
    const Target where = target();
    socket = std::make_unique<QWebSocket>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(where.trusted);
    socket->setSslConfiguration(ssl);
    QWebSocket* raw = socket.get();
    QObject::connect(raw, &QWebSocket::connected, this, &PracticeExaminee::connected);
    QObject::connect(raw, &QWebSocket::disconnected, this, [this] {
        lastStatus = -1;
        Q_EMIT disconnected();
    });
    QObject::connect(raw, &QWebSocket::textMessageReceived, this, &PracticeExaminee::onText);

    // Query values are percent-encoded so a code holding "&" or "#" arrives whole.
    const QByteArray query = "type=student&code=" + QUrl::toPercentEncoding(where.code) +
                             "&class_id=" + QUrl::toPercentEncoding(where.classId);
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(where.port);
    url.setPath(QStringLiteral("/ws/dialogue"));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    socket->open(url);
}

void PracticeExaminee::stop()
{
    // Comes before the early return, so a pending choice is dropped even when there is no socket.
    ++choiceRound;
    if (!socket)
        return;
    // Moved out first, so isConnected() is already false for listeners. The handlers are detached
    // too, so the signal is emitted by hand below, and just when the connection was open.
    std::unique_ptr<QWebSocket> old = std::move(socket);
    const bool wasOpen = old->state() == QAbstractSocket::ConnectedState;
    old->disconnect(this);
    old->close();
    lastStatus = -1;
    // Closing hands the close frame to the socket; it is deleted once the event loop has sent it.
    old.release()->deleteLater();
    if (wasOpen)
        Q_EMIT disconnected();
}

bool PracticeExaminee::isConnected() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

bool PracticeExaminee::isPaired() const
{
    return lastStatus == RelayStatus::paired;
}

void PracticeExaminee::setChoice(int unitId, int delayMs)
{
    preferredUnit = unitId;
    choiceDelayMs = delayMs;
}

void PracticeExaminee::chooseUnit(int unitId)
{
    Json message;
    message["type"] = "select_done";
    // The id travels as text: unit 7 is sent as "message":"7".
    message["message"] = std::to_string(unitId);
    send(dumpText(message));
    Q_EMIT unitChosen(unitId);
}

void PracticeExaminee::send(const QString& text)
{
    if (isConnected())
        socket->sendTextMessage(text);
}

QStringList PracticeExaminee::framesOfType(const QString& type) const
{
    QStringList result;
    for (const QString& frame : received)
        if (PracticeWire::textMember(parse(frame), "type") == type)
            result.append(frame);
    return result;
}

void PracticeExaminee::onText(const QString& text)
{
    received.append(text);
    // Listeners run before the frame is handled, so a setChoice() made there already applies to
    // this very offer.
    Q_EMIT frameReceived(text);
    const Json message = parse(text);
    const QString type = PracticeWire::textMember(message, "type");

    if (type == QLatin1String("status")) {
        const std::optional<int> status = PracticeWire::intMember(message, "status");
        if (!status)
            return;
        // Just the change to paired counts: a repeated paired status sends no second confirm, but
        // losing the pairing and regaining it does.
        const bool newlyPaired = *status == RelayStatus::paired && lastStatus != RelayStatus::paired;
        lastStatus = *status;
        if (newlyPaired) {
            Json confirm;
            confirm["type"] = "confirm";
            confirm["student"] = PracticeWire::str(studentName);
            send(dumpText(confirm));
        }
        return;
    }

    if (type == QLatin1String("select_start")) {
        ++choiceRound;
        lastOffered.clear();
        if (message.contains("units") && message["units"].is_array()) {
            for (const Json& unit : message["units"]) {
                if (const std::optional<int> id = PracticeWire::intMember(unit, "id"))
                    lastOffered.append(*id);
                else if (unit.is_object() && unit.contains("id") && unit["id"].is_string())
                    lastOffered.append(PracticeWire::text(unit["id"]).toInt());
            }
        }
        if (choiceDelayMs < 0 || lastOffered.isEmpty())
            return;
        // With 5 preferred, an offer of 3 and 5 gives 5, while an offer of 3 and 4 falls back to
        // 3.
        const int unitId =
            preferredUnit != 0 && lastOffered.contains(preferredUnit) ? preferredUnit : lastOffered.first();
        QPointer<PracticeExaminee> self(this);
        // A scheduler may run this late. If the examinee is gone, or a newer offer or stop() has
        // moved the counter on, say from 4 to 5, nothing is sent.
        auto choose = [self, round = choiceRound, unitId] {
            if (self && self->choiceRound == round)
                self->chooseUnit(unitId);
        };
        // Even a zero delay goes through a timer, so the choice is made after this handler has
        // returned.
        if (choiceDelayMs == 0 || !schedule)
            QTimer::singleShot(choiceDelayMs, this, choose);
        else
            schedule(choiceDelayMs, choose);
    }
}
