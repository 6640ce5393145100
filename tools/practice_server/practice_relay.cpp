/*
 * Relays WebSocket text between teachers and examinees and tells both sides whether the other is
 * present. A new socket is checked for path, side and admission; one that passes gets a Connection
 * entry, and that list drives the forwarding, the statuses and the floods. Joining and leaving
 * both end in updateStatuses(), which works out each side's status from the whole list. Codes and
 * classes serve for admission and listing only: frames go to every peer of the other side. A flood
 * is sent in portions, resumed as the socket reports bytes written.
 */
#include "practice_relay.h"

#include "practice_json.h"

#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcPracticeServer)

namespace {
const QString relayPath = QStringLiteral("/ws/dialogue");
// A flood hands a socket more only while less than this has yet to reach the network.
constexpr qint64 floodBacklogBytes = 1024 * 1024;
// Must equal the number of shapes in floodMessage(): cases 0 to 9 and the default.
constexpr int floodKinds = 11;
constexpr int floodNesting = 20000;
} // namespace

// State of one admitted peer. A refused socket never gets an entry, so connectionOf() gives null
// for it.
struct PracticeRelayHub::Connection
{
    QWebSocket* socket = nullptr;
    bool teacher = false;
    QString code;
    QString classId;
    // Last status sent to this peer; -1 until the first one.
    int lastSent = -1;
    // Once set it stays set, which lets an examinee be told that the teacher has left rather than
    // that none has come.
    bool wasPaired = false;
    // A flood in progress: messages still to send, the next one's index, bytes not yet on the network.
    int floodLeft = 0;
    int floodNext = 0;
    int floodLargeBytes = 0;
    qint64 floodBacklog = 0;
};

PracticeRelayHub::PracticeRelayHub(Admission admits, QObject* parent)
    : QObject(parent), admits(std::move(admits))
{
}

PracticeRelayHub::~PracticeRelayHub()
{
    // Signals are cut before the abort, otherwise onGone() would erase entries from the list this
    // loop walks.
    for (const auto& connection : connections) {
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
    connections.clear();
    qDeleteAll(servers);
}

// May be called more than once, for example for a plain and a TLS port; the peers of all ports
// share one list. On failure the server object is kept until the hub is destroyed.
quint16 PracticeRelayHub::listen(const std::optional<QSslConfiguration>& tls, quint16 port, QString* error)
{
    auto* server =
        new QWebSocketServer(QStringLiteral("practice relay"),
                             tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (tls)
        server->setSslConfiguration(*tls);
    servers.append(server);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("cannot listen for the relay: %1").arg(server->errorString());
        return 0;
    }
    connect(server, &QWebSocketServer::newConnection, this, [this, server] { onConnection(server); });
    return server->serverPort();
}

PracticeRelayHub::Connection* PracticeRelayHub::connectionOf(QWebSocket* socket)
{
    for (const auto& connection : connections)
        if (connection->socket == socket)
            return connection.get();
    return nullptr;
}

QList<PracticeRelayHub::Peer> PracticeRelayHub::connectedTeachers() const
{
    QList<Peer> teachers;
    for (const auto& connection : connections)
        if (connection->teacher)
            teachers.append({connection->code, connection->classId, connection->socket->peerPort()});
    return teachers;
}

// A snapshot: closing or sending can end a connection, which removes it on the spot.
QList<QPointer<QWebSocket>> PracticeRelayHub::socketsOf(bool teachers) const
{
    QList<QPointer<QWebSocket>> sockets;
    for (const auto& connection : connections)
        if (connection->teacher == teachers)
            sockets.append(connection->socket);
    return sockets;
}

// Entries are not removed here: each closed socket comes back through onGone(), which updates the
// examinees and emits teachersChanged.
void PracticeRelayHub::dropTeachers()
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

// The text goes out as given, without a check that it is JSON.
void PracticeRelayHub::sendToTeachers(const QString& text)
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->sendTextMessage(text);
}

void PracticeRelayHub::sendBinaryToTeachers(const QByteArray& data)
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->sendBinaryMessage(data);
}

QString PracticeRelayHub::loginRefusal()
{
    PracticeJson refusal;
    refusal["type"] = "error";
    refusal["message"] = "登录码无效或已过期，请重新登录";
    return PracticeWire::dumpText(refusal);
}

// Cycles through well-formed, mistyped, oversized, deeply nested and non-JSON messages. The
// remainder picks the shape: index 16 gives 16 % 11 = 5, the large one, and index 21 gives 10, the
// default, which carries its index as text.
QString PracticeRelayHub::floodMessage(int index, int largeBytes)
{
    switch (index % floodKinds) {
    case 0:
        return QStringLiteral(R"({"type":"confirm","student":"%1"})")
            .arg(QStringLiteral("学生").repeated(500));
    case 1:
        return QStringLiteral(R"({"type":"status","status":6})");
    case 2:
        return QStringLiteral(R"({"type":"status","status":"6"})");
    case 3:
        return QStringLiteral(R"({"type":"status","status":1e308})");
    case 4:
        return QStringLiteral(R"({"type":"select_done","message":"12a"})");
    case 5: {
        const QString head = QStringLiteral(R"({"type":"error","message":")");
        const QString tail = QStringLiteral(R"("})");
        // The fixed parts take 27 + 2 characters, so largeBytes 1000 needs 971 of filler. Below 29
        // the filler is empty and the message stays at 29 bytes.
        const qsizetype filler = std::max<qsizetype>(0, largeBytes - head.size() - tail.size());
        return head + QString(filler, QLatin1Char('x')) + tail;
    }
    case 6:
        // Valid JSON, but 20000 arrays deep, which strains a parser that recurses.
        return QString(floodNesting, QLatin1Char('[')) + QString(floodNesting, QLatin1Char(']'));
    case 7:
        return QStringLiteral("not JSON {");
    case 8:
        return QStringLiteral(R"([{"type":"status","status":6}])");
    case 9:
        return QStringLiteral(R"({"type":"timer","timer":"899"})");
    default:
        return QStringLiteral(R"({"type":"flood","message":"%1"})").arg(index);
    }
}

// Each teacher gets the full count, starting at shape 0. A flood still running on that connection
// is replaced, and with a count of 0 nothing is sent and floodSent is not emitted.
void PracticeRelayHub::floodTeachers(int count, int largeBytes)
{
    for (const auto& connection : connections) {
        if (!connection->teacher)
            continue;
        connection->floodLeft = count;
        connection->floodNext = 0;
        connection->floodLargeBytes = largeBytes;
        connection->floodBacklog = 0;
        pumpFlood(connection.get());
    }
}

// Called once to start a flood and again whenever the socket reports written bytes. It sends until
// the count is used up or the backlog reaches 1 MiB. The limit is tested before each message, so a
// backlog of 1000000 bytes still lets one more through, however large.
void PracticeRelayHub::pumpFlood(Connection* connection)
{
    QWebSocket* socket = connection->socket;
    while (connection->floodLeft > 0 && connection->floodBacklog < floodBacklogBytes) {
        const QString text = floodMessage(connection->floodNext++, connection->floodLargeBytes);
        --connection->floodLeft;
        connection->floodBacklog += socket->sendTextMessage(text);
        if (connection->floodLeft == 0) {
            // The flood carries made-up statuses, so the true one is repeated last and the client
            // ends up with the right state.
            socket->sendTextMessage(statusMessage(connection->lastSent));
            // Another teacher's flood may still be under way; the signal waits until no connection
            // has messages left.
            const bool anyLeft = std::any_of(connections.begin(), connections.end(),
                                             [](const auto& other) { return other->floodLeft > 0; });
            if (!anyLeft)
                Q_EMIT floodSent();
        }
    }
}

QString PracticeRelayHub::statusMessage(int status) const
{
    PracticeJson message;
    message["type"] = "status";
    message["status"] = status;
    return PracticeWire::dumpText(message);
}

void PracticeRelayHub::onConnection(QWebSocketServer* server)
{
    while (QWebSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        // Connected ahead of the checks so that refused sockets also reach onGone(), which frees
        // them.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onGone(socket); });

        const QUrl url = socket->requestUrl();
        if (url.path() != relayPath) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            continue;
        }
        const QUrlQuery query(url);
        const QString type = query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
        const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const QString classId = query.queryItemValue(QStringLiteral("class_id"), QUrl::FullyDecoded);
        // The side must match exactly. For an unknown one, admits() is not asked.
        const bool knownSide = type == QLatin1String("teacher") || type == QLatin1String("student");
        if (!knownSide || !admits(code, classId)) {
            qCDebug(lcPracticeServer) << "relay refused a" << type << "connection";
            // Sent before the close, so the client can read the reason first.
            socket->sendTextMessage(loginRefusal());
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }

        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->teacher = type == QLatin1String("teacher");
        connection->code = code;
        connection->classId = classId;
        // Kept in a local because `connection` is empty after the move below.
        const bool teacher = connection->teacher;
        // The entry must be listed before updateStatuses(), which both counts it and sends it its
        // first status.
        connections.push_back(std::move(connection));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onText(socket, text); });
        connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 written) {
            Connection* connection = connectionOf(socket);
            if (!connection || connection->floodLeft == 0)
                return;
            // Ordinary messages to the same socket also report written bytes without having been
            // added to the backlog, so the figure is held at zero or above.
            connection->floodBacklog = std::max<qint64>(0, connection->floodBacklog - written);
            pumpFlood(connection);
        });
        qCDebug(lcPracticeServer) << "relay joined by a" << type;
        updateStatuses();
        if (teacher)
            Q_EMIT teachersChanged();
    }
}

void PracticeRelayHub::onText(QWebSocket* socket, const QString& text)
{
    const Connection* from = connectionOf(socket);
    if (!from)
        return;
    const PracticeJson frame = PracticeWire::parse(text);
    // Text that is not JSON, or has no text member "type", gives an empty type. From a teacher it
    // is still forwarded; from an examinee it is dropped.
    const QString type = PracticeWire::textMember(frame, "type");
    if (from->teacher) {
        // Recorded before the heartbeat is filtered out, so the list holds those frames too.
        framesFromTeachers.append(text);
        Q_EMIT teacherFrameReceived(text);
        // The heartbeat is for the relay itself; everything else goes to the examinee as it came.
        if (type == QLatin1String("status"))
            return;
        // The request log names the frame, and the timer's action or the card moved to (never texts).
        const bool small = type == QLatin1String("timer") || type == QLatin1String("animate");
        qCDebug(lcPracticeServer).noquote()
            << "relay frame from the teacher:" << type
            << (small ? PracticeWire::textMember(frame, "message") : QString());
        for (const QPointer<QWebSocket>& examinee : socketsOf(false))
            if (examinee)
                examinee->sendTextMessage(text);
        return;
    }
    // An examinee may send just these two kinds on to the teachers; other frames end here without
    // a log entry.
    if (type != QLatin1String("confirm") && type != QLatin1String("select_done"))
        return;
    qCDebug(lcPracticeServer).noquote() << "relay frame from the examinee:" << type;
    for (const QPointer<QWebSocket>& teacher : socketsOf(true))
        if (teacher)
            teacher->sendTextMessage(text);
}

// Also runs for sockets refused at the door: they have no entry, so `teacher` stays false and no
// teachersChanged follows.
void PracticeRelayHub::onGone(QWebSocket* socket)
{
    bool teacher = false;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if ((*it)->socket == socket) {
            teacher = (*it)->teacher;
            connections.erase(it);
            // The erase has invalidated the iterator, so the loop must not go on.
            break;
        }
    }
    // Deferred, since this runs inside a signal of that very socket.
    socket->deleteLater();
    // Comes after the erase, so the peer that left no longer counts as present.
    updateStatuses();
    if (teacher)
        Q_EMIT teachersChanged();
}

// A side hears a status only when its own status changes.
void PracticeRelayHub::updateStatuses()
{
    // Presence is settled over the whole list first, because each status below depends on the
    // other side.
    bool anyTeacher = false;
    bool anyExaminee = false;
    for (const auto& connection : connections)
        (connection->teacher ? anyTeacher : anyExaminee) = true;
    // An examinee alone gets noTeacher; when a teacher joins, both get paired; when the last
    // teacher leaves, the examinee gets teacherGone, and paired again on a return. A teacher whose
    // last examinee leaves goes back to teacherAlone.
    for (const auto& connection : connections) {
        int status = RelayStatus::noTeacher;
        if (connection->teacher)
            status = anyExaminee ? RelayStatus::paired : RelayStatus::teacherAlone;
        else if (anyTeacher)
            status = RelayStatus::paired;
        else if (connection->wasPaired)
            status = RelayStatus::teacherGone;
        if (status == RelayStatus::paired)
            connection->wasPaired = true;
        // Without this, a second examinee joining would send the teacher another paired status.
        if (status == connection->lastSent)
            continue;
        connection->lastSent = status;
        connection->socket->sendTextMessage(statusMessage(status));
    }
}
