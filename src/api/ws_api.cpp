#include "api/ws_api.h"

#include "base/failure.h"
#include "base/json_decode.h"
#include "base/network.h"
#include "base/settings.h"
#include "common/config_util.h"
#include "common/network_diagnosis.h"
#include "framework/log.h"

#include <QAbstractSocket>
#include <QUrl>
#include <QWebSocket>

using namespace std::chrono_literals;

std::chrono::milliseconds WebSocketService::handshakeTimeout = 30s;
qint64 WebSocketService::maxMessageBytes = qint64(JsonDecode::defaultMaxBytes);
qint64 WebSocketService::readAheadBytes = 2 * 1024 * 1024;

namespace {
// How long a channel being let go may take over its closing handshake before it is cut.
constexpr std::chrono::milliseconds closeGrace = 5s;
// The longest frame header: two bytes, an eight-byte length and a four-byte mask.
constexpr qint64 maxFrameHeaderBytes = 14;

// The read buffer while `unfinishedFrameBytes` of a frame have arrived: the read-ahead, doubled while the
// frame fills half of it, up to the largest frame with its header. A frame is read only once it is whole, and
// a full buffer holding part of one would wait for the rest for good: the buffer grows before it fills. Once
// the frame has been handled it is back at the read-ahead.
qint64 readBufferFor(qint64 unfinishedFrameBytes)
{
    const qint64 largest = WebSocketService::maxMessageBytes + maxFrameHeaderBytes;
    qint64 size = std::min(WebSocketService::readAheadBytes, largest);
    while (size < largest && unfinishedFrameBytes >= size / 2)
        size *= 2;
    return std::min(size, largest);
}

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

QString WebSocketService::addressRefusal(const QUrl& url)
{
    if (!url.isValid())
        return QStringLiteral("invalid relay address: ") + url.errorString();
    if (url.scheme() == QLatin1String("wss"))
        return {};
    // The upgrade request carries the login code and the class id, and the frames the decrypted questions.
    if (url.scheme() == QLatin1String("ws"))
        return InstallationSettings::current().plainRelayAllowed()
                   ? QString()
                   : QStringLiteral("relay address refused: ws:// is not encrypted (the installation "
                                    "setting allow-plain-relay is off)");
    return QStringLiteral("relay address is not ws or wss: ") + url.scheme();
}

qint64 WebSocketService::heldBytesBound()
{
    return 4 * readAheadBytes;
}

WebSocketService& WebSocketService::instance()
{
    // Never destroyed: its sockets must not outlive the application object in a static destructor.
    static WebSocketService* service = new WebSocketService;
    return *service;
}

WebSocketService::WebSocketService() : messageBroadcaster(std::make_unique<EventStream<QString>>())
{
    QObject::connect(&handshakeTimer, &ClockTimer::timeout, this, &WebSocketService::onHandshakeTimeout);
}

WebSocketService::~WebSocketService() = default;

QCoro::Task<> WebSocketService::connect(QString code, QString classId)
{
    if (connectedFlag) {
        qCDebug(lcRelay).noquote() << "WebSocket already connected.";
        co_return;
    }
    try {
        // The query values are percent-encoded: a code holding "&", "#" or "=" must arrive as one value.
        const QString address = ConfigUtil::wsUrl + QLatin1Char(':') + ConfigUtil::wsPort +
                                QStringLiteral("/ws/dialogue?type=teacher&code=") + encoded(code) +
                                QStringLiteral("&class_id=") + encoded(classId);
        const QUrl url(address, QUrl::StrictMode);
        // A refused address is never opened.
        if (const QString refusal = addressRefusal(url); !refusal.isEmpty())
            throw Failure(refusal);
        // A channel left over from an earlier connection has ended already; it goes without another close.
        if (channel)
            retire(channel.release(), false, !channelEnded);

        auto socket = std::make_unique<QWebSocket>();
        socket->setSslConfiguration(Network::tlsConfiguration());
        // Frames are held whole in memory and decoded as JSON: none larger than the decode accepts. A larger
        // one ends the connection (close code 1009).
        socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageBytes));
        // Room for the largest frame until the socket under the channel is known (below).
        socket->setReadBufferSize(readBufferFor(maxMessageBytes));

        QWebSocket* raw = socket.get();
        QObject::connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
            if (raw == channel.get() && !messageBroadcaster->isClosed())
                messageBroadcaster->add(text);
        });
        QObject::connect(raw, &QWebSocket::binaryMessageReceived, this, [](const QByteArray& data) {
            qCDebug(lcRelay).noquote()
                << QStringLiteral("binary frame discarded (%1 bytes)").arg(data.size());
        });
        QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this, raw, url](QAbstractSocket::SocketError error) {
                             onChannelError(raw, error == QAbstractSocket::ProxyAuthenticationRequiredError
                                                     ? NetworkDiagnosis::proxyRefused(url)
                                                     : raw->errorString());
                         });
        QObject::connect(raw, &QWebSocket::sslErrors, this, [](const QList<QSslError>& errors) {
            if (const QString clock = NetworkDiagnosis::clockProblem(errors); !clock.isEmpty())
                qCDebug(lcRelay).noquote() << QStringLiteral("WebSocket TLS: ") + clock;
        });
        QObject::connect(raw, &QWebSocket::disconnected, this, [this, raw] { onChannelEnd(raw); });
        QObject::connect(raw, &QWebSocket::connected, this, [this, raw] {
            if (raw == channel.get())
                handshakeTimer.stop();
        });

        channel = std::move(socket);
        channelEnded = false;
        // Set before opening: an address the socket rejects reports its error from inside open().
        setConnected(true);
        if (messageBroadcaster->isClosed())
            messageBroadcaster = std::make_unique<EventStream<QString>>();
        handshakeTimer.start(handshakeTimeout, true);
        raw->open(url);
        // The socket under the channel is made by open(), and the channel reads from it first; what it leaves
        // unread is the part of a frame that has arrived, which sizes the read buffer.
        if (auto* transport = raw->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            QObject::connect(transport, &QIODevice::readyRead, raw, [raw, transport] {
                const qint64 size = readBufferFor(transport->bytesAvailable());
                if (size != raw->readBufferSize())
                    raw->setReadBufferSize(size);
            });
            raw->setReadBufferSize(readBufferFor(0));
        } else {
            qCDebug(lcRelay).noquote()
                << "relay channel socket not found: the read buffer keeps room for the "
                   "largest frame";
        }
    } catch (const std::exception& error) {
        setConnected(false);
        qCDebug(lcRelay).noquote() << QStringLiteral("Failed to connect to WebSocket: ") + failureText(error);
    }
}

void WebSocketService::listen(QObject* context, EventStream<QString>::Handler onText,
                              std::function<void()> onDone)
{
    messageBroadcaster->listen(context, std::move(onText), std::move(onDone));
}

void WebSocketService::sendMessage(const Json& message)
{
    if (!connectedFlag || !channel) {
        qCDebug(lcRelay).noquote() << "WebSocket is not connected";
        return;
    }
    const QString text = toQString(message);
    qCDebug(lcRelay).noquote() << QStringLiteral("send message: ") + text;
    // Frames are not held for a channel still opening: a late heartbeat or timer action has no value.
    if (channel->state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcRelay).noquote() << "message dropped: the WebSocket handshake has not completed";
        return;
    }
    channel->sendTextMessage(text);
}

void WebSocketService::disconnect()
{
    handshakeTimer.stop();
    if (channel)
        retire(channel.release(), true, !channelEnded);
    setConnected(false);
}

void WebSocketService::dispose()
{
    handshakeTimer.stop();
    if (channel)
        channel->close();
    setConnected(false);
    messageBroadcaster->close();
}

void WebSocketService::setConnected(bool connected)
{
    if (connectedFlag == connected)
        return;
    connectedFlag = connected;
    Q_EMIT isConnectedChanged(connected);
}

void WebSocketService::onChannelError(QWebSocket* socket, const QString& error)
{
    if (socket != channel.get())
        return;
    handshakeTimer.stop();
    setConnected(false);
    qCDebug(lcRelay).noquote() << QStringLiteral("WebSocket Error: ") + error;
}

void WebSocketService::onChannelEnd(QWebSocket* socket)
{
    if (socket != channel.get() || channelEnded)
        return;
    channelEnded = true;
    handshakeTimer.stop();
    setConnected(false);
    qCDebug(lcRelay).noquote() << "WebSocket Connection Closed";
}

// Qt 6.4 gives the opening handshake no time limit of its own.
void WebSocketService::onHandshakeTimeout()
{
    if (!channel || channel->state() == QAbstractSocket::ConnectedState)
        return;
    QWebSocket* raw = channel.get();
    onChannelError(raw, QStringLiteral("the relay did not complete the opening handshake within %1 s")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(handshakeTimeout).count()));
    raw->abort();
    onChannelEnd(raw); // abort() reports no end while the socket was still connecting
}

// Lets go of a channel the service no longer holds: it is deleted once it has ended, or cut after a grace
// period. Its events no longer reach the service, so a late end cannot clear a newer connection's flag.
void WebSocketService::retire(QWebSocket* socket, bool close, bool reportEnd)
{
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        if (reportEnd)
            qCDebug(lcRelay).noquote() << "WebSocket Connection Closed";
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, [socket, reportEnd] {
        if (reportEnd)
            qCDebug(lcRelay).noquote() << "WebSocket Connection Closed";
        socket->deleteLater();
    });
    auto* grace = new ClockTimer(socket);
    QObject::connect(grace, &ClockTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    grace->start(closeGrace, true);
    if (close)
        socket->close();
}
