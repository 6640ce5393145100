// The relay connection under a relay that writes faster than the client handles: what the connection has
// read ahead of its listeners stays within its bound, and every message still arrives, in order. The
// simulator runs in a thread of its own, so its relay goes on writing while this thread's event loop is held.
#include "support/task_runner.h"
#include "support/test_app.h"

#include "api/ws_api.h"
#include "base/settings.h"
#include "common/config_util.h"
#include "practice_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A message limit far below the kernel's socket buffers, so that a connection without a bound would read many
// times its bound in one go.
constexpr qint64 testMessageLimit = 64 * 1024;
constexpr int messageCount = 200;
// What the relay has put on the network before this thread's loop runs again.
constexpr qint64 writtenWhileHeld = 2 * 1024 * 1024;

// The kernel's I/O counts of this process: bytes passed through read and write calls, sockets among them.
// Reading them is a read call too: what these look-ups have read is left out of the read count.
struct ProcessIo
{
    qint64 read = -1;
    qint64 written = -1;
};

ProcessIo processIo()
{
    static qint64 ownReads = 0;
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    ProcessIo counts;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("rchar:"))
            counts.read = line.mid(6).trimmed().toLongLong() - ownReads;
        else if (line.startsWith("wchar:"))
            counts.written = line.mid(6).trimmed().toLongLong();
    }
    ownReads += text.size();
    return counts;
}

// Bytes a text message takes on the wire at most: its payload, the frame header and the TLS records' headers
// and tags (two records per frame, one more every 16 KiB).
qint64 wireBytes(const QString& text)
{
    const qint64 payload = text.toUtf8().size();
    return payload + 10 + 64 + payload / 256;
}

// Numbered messages of every size up to the limit.
QStringList relayMessages()
{
    QStringList messages;
    for (int i = 0; i < messageCount; ++i) {
        const qsizetype padding = qsizetype(testMessageLimit - 64) * ((i * 37) % 100 + 1) / 100;
        messages << QStringLiteral(R"({"type":"flood","n":%1,"pad":"%2"})")
                        .arg(i)
                        .arg(QString(padding, QLatin1Char('x')));
    }
    return messages;
}

// The simulator, made, used and deleted in its own thread.
class RelayThread
{
public:
    RelayThread()
    {
        context.moveToThread(&thread);
        thread.start();
        run([this] {
            server = std::make_unique<PracticeServer>();
            started = server->start();
        });
    }
    ~RelayThread()
    {
        run([this] { server.reset(); });
        thread.quit();
        thread.wait();
    }
    // Runs `work` in the simulator's thread and waits for it.
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
    bool started = false;
    std::unique_ptr<PracticeServer> server;

private:
    QThread thread;
    QObject context;
};

} // namespace

class TestRelayFlood : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { WebSocketService::maxMessageBytes = testMessageLimit; }

    void heldLoopReadsWithinTheBoundAndHandlesAllInOrder()
    {
        if (processIo().read < 0)
            QSKIP("no per-process I/O counts here");
        RelayThread relay;
        QVERIFY2(relay.started, qPrintable(relay.server->errorString()));
        QString code, classId, caCertificates;
        quint16 relayPort = 0;
        relay.run([&] {
            code = relay.server->loginCode();
            classId = QString::number(relay.server->classId());
            caCertificates = relay.server->caCertificatePath();
            relayPort = relay.server->relayPort();
        });
        InstallationSettings::current().caCertsFile = caCertificates;
        ConfigUtil::wsUrl = QStringLiteral("wss://127.0.0.1");
        ConfigUtil::wsPort = QString::number(relayPort);

        WebSocketService& service = WebSocketService::instance();
        QVERIFY(startTask(service.connect(code, classId))->done);
        auto subscription = service.messages();
        QStringList handled;
        qint64 readAtStart = 0;
        qint64 handledWire = 0;
        qint64 mostAhead = 0;
        connect(subscription.get(), &MessageSubscription::message, this, [&](const QString& text) {
            handled << text;
            handledWire += wireBytes(text);
            mostAhead = std::max(mostAhead, processIo().read - readAtStart - handledWire);
        });
        QTRY_COMPARE(handled.size(), 1); // the relay's status for a teacher alone
        handled.clear();

        // Held: the relay hands over every message and the network takes what it can; nothing here reads.
        const QStringList sent = relayMessages();
        const qint64 writtenAtStart = processIo().written;
        relay.run([&] {
            for (const QString& text : sent)
                relay.server->sendToTeachers(text);
        });
        QDeadlineTimer deadline(20s);
        while (processIo().written - writtenAtStart < writtenWhileHeld && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY2(processIo().written - writtenAtStart >= writtenWhileHeld,
                 "the network did not take the relay's writes");
        // Nothing of it has been read here yet: this thread's loop has not run.
        readAtStart = processIo().read;
        handledWire = 0;

        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), sent.size(), 60000);
        QCOMPARE(handled, sent);
        const qint64 bound = WebSocketService::heldBytesBound();
        QVERIFY2(
            mostAhead <= bound,
            qPrintable(
                QStringLiteral("read %1 bytes ahead of the listeners, bound %2").arg(mostAhead).arg(bound)));
        QVERIFY(service.isConnected());
        service.dispose();
    }
};

QUORVANE_TEST_MAIN(TestRelayFlood)
#include "tst_relay_flood.moc"
