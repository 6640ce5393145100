// A relay flood: the client's resident memory while the simulator's relay sends it 20,000 messages of the
// kinds a hostile relay sends (every 11th an "error" of 200 KB) as fast as the connection takes them, beside
// the same client idle on the home screen in the same run, and the time until the client has handled the
// relay's status that follows the flood, with the CPU time the client spent meanwhile (steadier than the time
// on a shared machine).
//
// The client runs offscreen, signed in with a stored login the simulator accepts; its debug lines go to a
// file, which is watched for that last status. The high-water mark is the kernel's (VmHWM), set back to the
// idle figure just before the flood.
//
//     cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF
//     cmake --build build-bench --target bench_relay_flood && build-bench/tools/bench/bench_relay_flood
//
// Arguments: [messages] [bytes of each large message] [runs] [client program, e.g. an older build]
#include "common/app_data.h"
#include "practice_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

constexpr int pollMs = 10;
constexpr int startTimeoutMs = 60000;
constexpr int idleSettleMs = 3000;
constexpr int drainTimeoutMs = 600000;
const QByteArray finalStatusLine = R"(receive message: {"type":"status","status":2})";

// Kibibytes of a "Vm..." line of /proc/<pid>/status, or -1.
qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Seconds of CPU the process has used (user and system), or -1.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses and may hold spaces: utime and stime are
    // the 12th and 13th of them, in clock ticks.
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Sets the process's high-water mark back to its present resident size.
bool resetHighWater(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Runs the event loop until `done` holds or the time is up; false when it is up.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Reads what the client appends to its debug log and tells whether `line` has come since the last mark.
class LogWatch
{
public:
    explicit LogWatch(const QString& path) : file(path) {}
    void mark()
    {
        poll();
        seen.clear();
    }
    bool contains(const QByteArray& line)
    {
        poll();
        return seen.contains(line);
    }

private:
    void poll()
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return;
        seen += file.readAll();
        // Only the tail is needed to find a line that is being written.
        if (seen.size() > 1 << 20)
            seen = seen.right(1 << 16);
    }
    QFile file;
    QByteArray seen;
};

// The end of the client's debug log, to tell why a run failed.
void printLogTail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    constexpr qint64 tailBytes = 4096;
    file.seek(std::max<qint64>(0, file.size() - tailBytes));
    std::fprintf(stderr, "the end of its log:\n%s\n", file.readAll().constData());
}

struct Figures
{
    qint64 idleKiB = -1;
    qint64 highWaterKiB = -1;
    qint64 afterKiB = -1;
    double drainSeconds = -1;
    double drainCpuSeconds = -1;
};

// `profile` is the client's home; the runs share it, as the stored login's location is read once a process.
Figures runOnce(const QString& client, const QString& profile, int messages, int largeBytes)
{
    Figures figures;
    PracticeServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(server.errorString()));
        return figures;
    }
    const QString token = server.issueToken();
    QCoro::waitFor(LoginData::easySave([&](LoginData& record) {
        record.token = token;
        record.user = server.teacherName();
        record.examCode = server.loginCode();
        record.id = server.classId();
    }));

    const QString logPath = profile + QStringLiteral("/client.log");
    QFile::remove(logPath);
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(logPath);
    process.start(client, {QStringLiteral("--api-origin"), server.origin().toString(),
                           QStringLiteral("--ca-certs"), server.caCertificatePath()});
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "the client did not start\n");
        return figures;
    }
    const qint64 pid = process.processId();
    LogWatch log(logPath);
    auto stop = qScopeGuard([&] {
        process.kill();
        process.waitForFinished(5000);
    });

    // Idle on the home screen: signed in, the relay's status for a teacher alone handled.
    if (!runUntil([&] { return server.connectedTeachers().size() == 1 && log.contains(finalStatusLine); },
                  startTimeoutMs)) {
        std::fprintf(stderr, "the client did not reach the relay from its home screen\n");
        printLogTail(logPath);
        return figures;
    }
    runUntil([] { return false; }, idleSettleMs);
    figures.idleKiB = statusKiB(pid, "VmRSS");
    if (!resetHighWater(pid)) {
        std::fprintf(stderr, "cannot reset the high-water mark\n");
        return figures;
    }

    log.mark();
    const double cpuAtStart = cpuSeconds(pid);
    QElapsedTimer drain;
    drain.start();
    server.floodTeachers(messages, largeBytes);
    if (!runUntil([&] { return log.contains(finalStatusLine); }, drainTimeoutMs)) {
        std::fprintf(stderr, "the client did not handle the status after the flood\n");
        printLogTail(logPath);
        return figures;
    }
    figures.drainSeconds = double(drain.nsecsElapsed()) / 1e9;
    figures.drainCpuSeconds = cpuSeconds(pid) - cpuAtStart;
    figures.highWaterKiB = statusKiB(pid, "VmHWM");
    figures.afterKiB = statusKiB(pid, "VmRSS");
    if (process.state() != QProcess::Running || server.connectedTeachers().size() != 1)
        std::fprintf(stderr, "the client lost its relay connection or ended during the flood\n");
    return figures;
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The client's names, so the stored login lands where the client looks.
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const int largeBytes = argc > 2 ? QByteArray(argv[2]).toInt() : 200 * 1024;
    const int runs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 3;
    const QString client =
        argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral(QUORVANE_CLIENT_PROGRAM);
    QTemporaryDir profile;
    qputenv("HOME", profile.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (profile.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (profile.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (profile.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("QUORVANE_SECRET_BACKEND", "file");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_LOGGING_RULES");

    std::printf("relay flood: %d messages, every 11th an error of %d bytes; client resident memory (MiB)\n",
                messages, largeBytes);
    std::printf("%4s %8s %11s %10s %8s %10s %10s\n", "run", "idle", "high-water", "above idle", "after",
                "drain (s)", "CPU (s)");
    int failed = 0;
    for (int run = 1; run <= runs; ++run) {
        const Figures figures = runOnce(client, profile.path(), messages, largeBytes);
        if (figures.drainSeconds < 0) {
            ++failed;
            continue;
        }
        std::printf("%4d %8.1f %11.1f %10.1f %8.1f %10.2f %10.2f\n", run, mib(figures.idleKiB),
                    mib(figures.highWaterKiB), mib(figures.highWaterKiB - figures.idleKiB),
                    mib(figures.afterKiB), figures.drainSeconds, figures.drainCpuSeconds);
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
