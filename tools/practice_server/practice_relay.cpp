#include "practice_relay.h"

#include "practice_json.h"

#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

Q_DECLARE_LOGGING_CATEGORY(lcPracticeServer)

namespace {
const QString relayPath = QStringLiteral("/ws/dialogue");
} // namespace

struct PracticeRelayHub::Connection
{
    QWebSocket* socket = nullptr;
    bool teacher = false;
    QString code;
    QString classId;
    int lastSent = -1;
    bool wasPaired = false;
};

PracticeRelayHub::PracticeRelayHub(Admission admits, QObject* parent)
    : QObject(parent), admits(std::move(admits))
{
}

PracticeRelayHub::~PracticeRelayHub()
{
    for (const auto& connection : connections) {
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
    connections.clear();
    delete server;
}

quint16 PracticeRelayHub::listen(const QSslConfiguration& tls, quint16 port, QString* error)
{
    server = new QWebSocketServer(QStringLiteral("practice relay"), QWebSocketServer::SecureMode, this);
    server->setSslConfiguration(tls);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("cannot listen for the relay: %1").arg(server->errorString());
        return 0;
    }
    connect(server, &QWebSocketServer::newConnection, this, &PracticeRelayHub::onConnection);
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
            teachers.append({connection->code, connection->classId});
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

void PracticeRelayHub::dropTeachers()
{
    for (const QPointer<QWebSocket>& socket : socketsOf(true))
        if (socket)
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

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

void PracticeRelayHub::onConnection()
{
    while (QWebSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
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
        const bool knownSide = type == QLatin1String("teacher") || type == QLatin1String("student");
        if (!knownSide || !admits(code, classId)) {
            qCDebug(lcPracticeServer) << "relay refused a" << type << "connection";
            PracticeJson refusal;
            refusal["type"] = "error";
            refusal["message"] = "登录码无效或已过期，请重新登录";
            socket->sendTextMessage(PracticeWire::dumpText(refusal));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }

        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->teacher = type == QLatin1String("teacher");
        connection->code = code;
        connection->classId = classId;
        const bool teacher = connection->teacher;
        connections.push_back(std::move(connection));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onText(socket, text); });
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
    const QString type = PracticeWire::textMember(frame, "type");
    if (from->teacher) {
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
    if (type != QLatin1String("confirm") && type != QLatin1String("select_done"))
        return;
    qCDebug(lcPracticeServer).noquote() << "relay frame from the examinee:" << type;
    for (const QPointer<QWebSocket>& teacher : socketsOf(true))
        if (teacher)
            teacher->sendTextMessage(text);
}

void PracticeRelayHub::onGone(QWebSocket* socket)
{
    bool teacher = false;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if ((*it)->socket == socket) {
            teacher = (*it)->teacher;
            connections.erase(it);
            break;
        }
    }
    socket->deleteLater();
    updateStatuses();
    if (teacher)
        Q_EMIT teachersChanged();
}

// A side hears a status only when its own status changes.
void PracticeRelayHub::updateStatuses()
{
    bool anyTeacher = false;
    bool anyExaminee = false;
    for (const auto& connection : connections)
        (connection->teacher ? anyTeacher : anyExaminee) = true;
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
        if (status == connection->lastSent)
            continue;
        connection->lastSent = status;
        PracticeJson message;
        message["type"] = "status";
        message["status"] = status;
        connection->socket->sendTextMessage(PracticeWire::dumpText(message));
    }
}
