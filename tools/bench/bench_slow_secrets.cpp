// A Secret Service that takes its time: it owns org.freedesktop.secrets on the session bus and answers every
// call, whatever its object or method, with an error after a delay (4 s unless a number of milliseconds is
// given). It stands for a desktop whose keyring waits on an unlock prompt. Prints "ready" once it owns the
// name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>
#include <cstdio>

namespace {
class SlowService : public QDBusVirtualObject
{
public:
    explicit SlowService(int delayMs) : delayMs(delayMs) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        message.setDelayedReply(true);
        const QDBusMessage reply =
            message.createErrorReply(QDBusError::Failed, QStringLiteral("answered late"));
        QTimer::singleShot(delayMs, this, [connection, reply] { QDBusConnection(connection).send(reply); });
        return true;
    }

private:
    int delayMs;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int delayMs = argc > 1 ? QByteArray(argv[1]).toInt() : 4000;
    SlowService service(delayMs);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                   QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.secrets: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
