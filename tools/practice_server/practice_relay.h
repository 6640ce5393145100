#pragma once

// The relay: pairs teachers and examinees that joined with the class's login code and class id, passes
// their messages across and reports each side's status.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;
class QWebSocketServer;

// The status codes the relay reports in {"type":"status","status":N}.
namespace RelayStatus {
constexpr int noTeacher = 0;    // an examinee that has not met a teacher yet
constexpr int teacherAlone = 2; // a teacher without an examinee
constexpr int teacherGone = 4;  // the examinee's teacher left; it waits for one to come back
constexpr int paired = 6;       // teacher and examinee are both there
} // namespace RelayStatus

class PracticeRelayHub : public QObject
{
    Q_OBJECT
public:
    struct Peer
    {
        QString code;
        QString classId;
        quint16 peerPort = 0; // the port the connection came from
    };
    // `admits` tells whether a join's login code and class id are the class's.
    using Admission = std::function<bool(const QString& code, const QString& classId)>;
    PracticeRelayHub(Admission admits, QObject* parent = nullptr);
    ~PracticeRelayHub() override;

    // Listens on 127.0.0.1, with TLS (wss://) when `tls` is given, else without (ws://); gives the port, or 0
    // with `error` set. Each call adds a port to the same hub.
    quint16 listen(const std::optional<QSslConfiguration>& tls, quint16 port, QString* error);

    QList<Peer> connectedTeachers() const;
    QStringList teacherFrames() const { return framesFromTeachers; }
    void clearTeacherFrames() { framesFromTeachers.clear(); }
    void dropTeachers();
    void sendToTeachers(const QString& text);
    void sendBinaryToTeachers(const QByteArray& data);
    // Sends every teacher `count` messages of the kinds a hostile relay sends, as fast as each socket takes
    // them, then that teacher's current status again. Every 11th is an "error" of `largeBytes` characters.
    void floodTeachers(int count, int largeBytes);
    // The n-th message of such a flood.
    static QString floodMessage(int index, int largeBytes);
    // The error sent to a join the relay does not admit (a login code it does not know or that has expired).
    static QString loginRefusal();

Q_SIGNALS:
    void teachersChanged();
    void teacherFrameReceived(const QString& text);
    // Every flood has handed its last frame to its socket.
    void floodSent();

private:
    struct Connection;
    void onConnection(QWebSocketServer* server);
    void onText(QWebSocket* socket, const QString& text);
    void onGone(QWebSocket* socket);
    void updateStatuses();
    void pumpFlood(Connection* connection);
    QString statusMessage(int status) const;
    Connection* connectionOf(QWebSocket* socket);
    QList<QPointer<QWebSocket>> socketsOf(bool teachers) const;

    Admission admits;
    QList<QWebSocketServer*> servers;
    std::vector<std::unique_ptr<Connection>> connections;
    QStringList framesFromTeachers;
};
