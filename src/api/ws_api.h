#pragma once

#include "base/json.h"
#include "framework/clock.h"
#include "framework/event_stream.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QUrl;
class QWebSocket;

// The one relay connection of the process. It knows nothing of the messages: it opens the channel for a
// login code and a class, hands every incoming text to its listeners and sends what it is given. It never
// fails towards its callers; it reports through `isConnected` and the debug log.
class WebSocketService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    // Created on first use, never replaced.
    static WebSocketService& instance();

    // A peer that accepts the connection and never completes the opening handshake is given up after this
    // long, on the clock.
    static std::chrono::milliseconds handshakeTimeout;
    // The largest incoming frame, and the largest message made of frames, in bytes; a larger one ends the
    // connection (close code 1009). The default is what the JSON decode accepts.
    static qint64 maxMessageBytes;
    // How far the connection reads ahead of its listeners while the frame being read is smaller than half of
    // it. While that much is read and not yet handled, further data wait in the network stack and TCP slows
    // the relay down, so a relay that sends faster than the client handles cannot grow the client's memory.
    // A larger frame gets a larger buffer while it is read, up to the largest frame with its header.
    static qint64 readAheadBytes;
    // The most the connection holds read from the network and not yet handed to its listeners while its
    // frames are smaller than half the read-ahead. A byte read is in one place at a time: the socket's buffer
    // of TLS records, the decrypted part of a frame not yet whole, or a message waiting for delivery; a
    // delivery comes between two reads, so each place holds at most a read buffer's worth. About two read
    // buffers have been seen, four are allowed. It does not grow with what the relay sends.
    static qint64 heldBytesBound();

    bool isConnected() const { return connectedFlag; }

    // Why the relay address cannot be opened (invalid, neither ws:// nor wss://, or ws:// while the
    // installation does not allow a relay without TLS), else empty.
    static QString addressRefusal(const QUrl& url);

    // Opens the channel; the handshake goes on in the background. Completes without error in every case.
    QCoro::Task<> connect(QString code, QString classId);
    // A listener on the source of incoming texts current now: every text frame, in arrival order, each
    // delivered after the operation that received it has returned (a burst from one posted delivery), and
    // `onDone` once, when that source is closed. It ends with `context`.
    void listen(QObject* context, EventStream<QString>::Handler onText, std::function<void()> onDone = {});
    // Sends the object as one text frame with its keys in order, or drops it when there is no open link.
    void sendMessage(const Json& message);
    // Closes and forgets the channel.
    void disconnect();
    // Closes the channel and the broadcast source; the next connect makes a new source.
    void dispose();

Q_SIGNALS:
    void isConnectedChanged(bool connected);

private:
    WebSocketService();
    ~WebSocketService() override;

    void setConnected(bool connected);
    void onChannelError(QWebSocket* socket, const QString& error);
    void onChannelEnd(QWebSocket* socket);
    void onHandshakeTimeout();
    void retire(QWebSocket* socket, bool close, bool reportEnd);

    std::unique_ptr<QWebSocket> channel;
    std::unique_ptr<EventStream<QString>> messageBroadcaster;
    bool connectedFlag = false;
    bool channelEnded = false; // the current channel has reported its end
    ClockTimer handshakeTimer;
};
