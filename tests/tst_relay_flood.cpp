// The relay connection under a relay that writes faster than the client handles: what the connection has
// read ahead of its listeners stays within its bound, frames up to the largest allowed still come through,
// and every message arrives, in order. The simulator runs in a thread of its own, so its relay goes on
// writing while this thread's event loop is held.
#include "support/task_runner.h"
#include "support/test_app.h"

#include "api/ws_api.h"
#include "base/settings.h"
#include "common/config_util.h"
#include "practice_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Limits far below the kernel's socket buffers, so that a connection without a bound would read many times
// its bound in one go.
constexpr qint64 testMessageLimit = 256 * 1024;
constexpr qint64 testReadAhead = 16 * 1024;
// Frames below half the read-ahead, which leave the read buffer at the read-ahead.
constexpr qint64 smallMessageLimit = 4 * 1024;
constexpr int smallMessageCount = 1500;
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

// Bytes a text message takes on the wire at least: its payload, its frame header, and its share of the TLS
// records it travels in (the relay packs frames into records of 16 KiB, each with 22 bytes of header and
// tag). What is read ahead of the listeners is worked out from it, so it errs towards more bytes ahead.
qint64 wireBytes(const QString& text)
{
    const qint64 payload = text.toUtf8().size();
    const qint64 frameHeader = payload < 126 ? 2 : payload < 65536 ? 4 : 10;
    return payload + frameHeader + (payload + frameHeader) * 22 / (16 * 1024);
}

// A numbered message of `bytes` bytes.
QString relayMessage(int number, qint64 bytes)
{
    const QString text = QStringLiteral(R"({"type":"flood","n":%1,"pad":""})").arg(number);
    return text.chopped(2) + QString(qsizetype(bytes - text.size()), QLatin1Char('x')) +
           QStringLiteral("\"}");
}

// `largeCount` messages growing up to the limit, then small ones of every size.
QStringList relayMessages(int largeCount)
{
    QStringList messages;
    for (int i = 0; i < largeCount; ++i)
        messages << relayMessage(i, testMessageLimit * (i + 1) / largeCount);
    for (int i = 0; i < smallMessageCount; ++i)
        messages << relayMessage(largeCount + i, 64 + (smallMessageLimit - 64) * ((i * 37) % 100 + 1) / 100);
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
    void initTestCase()
    {
        WebSocketService::maxMessageBytes = testMessageLimit;
        WebSocketService::readAheadBytes = testReadAhead;
    }

    // Frames larger than half the read-ahead make the read buffer grow for them; once they are handled, the
    // connection is back within its bound. The bound is checked on the second half of the small messages,
    // when what was read with the larger buffer has been handled.
    void heldLoopReadsWithinTheBoundAndHandlesAllInOrder_data()
    {
        QTest::addColumn<int>("largeCount");
        QTest::newRow("small frames") << 0;
        QTest::newRow("frames up to the largest, then small ones") << 8;
    }

    void heldLoopReadsWithinTheBoundAndHandlesAllInOrder()
    {
        QFETCH(int, largeCount);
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
        const auto disposeService = qScopeGuard([&] { service.dispose(); });
        QObject listener;
        QStringList handled;
        qint64 readAtStart = 0;
        qint64 handledWire = 0;
        qint64 mostAhead = 0;
        service.listen(&listener, [&](const QString& text) {
            handled << text;
            handledWire += wireBytes(text);
            if (handled.size() > largeCount + smallMessageCount / 2)
                mostAhead = std::max(mostAhead, processIo().read - readAtStart - handledWire);
        });
        QTRY_COMPARE(handled.size(), 1); // the relay's status for a teacher alone
        handled.clear();

        // Held: the relay hands over every message and the network takes what it can; nothing here reads.
        const QStringList sent = relayMessages(largeCount);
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

        // A frame the read buffer has no room for would stall the channel here for good.
        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), sent.size(), 30000);
        QCOMPARE(handled, sent);
        QVERIFY(service.isConnected());
        const qint64 bound = WebSocketService::heldBytesBound();
        QVERIFY2(
            mostAhead <= bound,
            qPrintable(
                QStringLiteral("read %1 bytes ahead of the listeners, bound %2").arg(mostAhead).arg(bound)));
    }
};

QUORVANE_TEST_MAIN(TestRelayFlood)
#include "tst_relay_flood.moc"
