// Start-up: the time from starting the client to its first painted frame, beside a bare window of the same
// size linked with the same libraries (bench_bare_window), run in turns under a private Xvfb and a private
// D-Bus session bus. Three cases: no stored login; a stored login (its token in protected form, no Secret
// Service on the bus); and a stored login with a Secret Service that answers only after 4 s
// (bench_slow_secrets). The time is taken from starting the process to the moment its "First frame" line
// arrives; the median of the runs is printed. A second floor, the same bare window showing one line of text
// (--with-text), puts the font set-up that any text on screen costs into the floor as well. Then the peak
// resident memory of each 3 s after its start, beside the same floors.
//
//     cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TESTS=OFF
//     cmake --build build-bench --target bench_startup && build-bench/tools/bench/bench_startup [runs]
#include "common/app_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int firstFrameTimeoutMs = 20000;

// A private D-Bus bus that starts no service on demand (the desktop's keyring among them).
const char* busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts `program` and waits for the first line of its standard output, which it gives back.
QString startAndReadLine(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    while (!process.canReadLine())
        if (!process.waitForReadyRead(10000))
            return {};
    return QString::fromUtf8(process.readLine()).trimmed();
}

void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished(5000);
}

// A helper process (X server, bus, service) that ends with this program, whichever way it returns.
struct Helper : QProcess
{
    ~Helper() override { stop(*this); }
};

// Milliseconds from starting the program to its "First frame" line on standard error, or -1.
double timeToFirstFrame(const QString& program, const QProcessEnvironment& environment,
                        const QStringList& arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray seen;
    double elapsed = -1;
    while (elapsed < 0 && timer.elapsed() < firstFrameTimeoutMs) {
        if (!process.waitForReadyRead(firstFrameTimeoutMs) && process.state() != QProcess::Running)
            break;
        seen += process.readAllStandardError();
        if (seen.contains("First frame"))
            elapsed = double(timer.nsecsElapsed()) / 1e6;
    }
    stop(process);
    if (elapsed < 0)
        std::fprintf(stderr, "%s wrote no first frame line:\n%s\n", qPrintable(program), seen.constData());
    return elapsed;
}

// The peak resident memory (VmHWM) of the program 3 s after it was started, in MiB, or -1.
double peakAfterThreeSeconds(const QString& program, const QProcessEnvironment& environment,
                             const QStringList& arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(firstFrameTimeoutMs))
        return -1;
    process.waitForFinished(3000);
    double peak = -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (process.state() == QProcess::Running && status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    stop(process);
    if (peak < 0)
        std::fprintf(stderr, "%s: no peak memory at 3 s\n", qPrintable(program));
    return peak;
}

struct Case
{
    const char* name;
    QString profile;    // the home of the run (preference store, key file)
    QString busAddress; // the session bus
};

QProcessEnvironment environmentFor(const Case& run, const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), run.busAddress);
    environment.insert(QStringLiteral("HOME"), run.profile);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), run.profile + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), run.profile + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), run.profile + QStringLiteral("/cache"));
    environment.remove(QStringLiteral("QUORVANE_SECRET_BACKEND"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    return environment;
}

// A valid stored login in `profile`: its token protected with the per-user key file, as the client leaves it
// on a desktop without a Secret Service.
bool storeLogin(const QString& profile)
{
    qputenv("HOME", profile.toUtf8());
    qputenv("XDG_CONFIG_HOME", (profile + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (profile + QStringLiteral("/data")).toUtf8());
    qputenv("QUORVANE_SECRET_BACKEND", "file");
    QCoro::waitFor(LoginData::easySave([](LoginData& record) {
        record.token = QStringLiteral("bench-token-0123456789");
        record.user = QStringLiteral("王老师");
        record.examCode = QStringLiteral("A1B2C3");
        record.id = 4200000001;
    }));
    return !QCoro::waitFor(LoginData::read()).token.isEmpty();
}

struct Programs
{
    QString client;
    QString bare;
};

using Measure = double (*)(const QString& program, const QProcessEnvironment& environment,
                           const QStringList& arguments);

// A row per case: the client, the bare window and the bare window with text, measured in turns (after an
// unmeasured round when warmUp), their medians and the client's ratios to both. False when one failed.
bool printTable(const std::vector<Case>& cases, const QString& display, int runs, const Programs& programs,
                Measure measure, bool warmUp)
{
    std::printf("%-46s %8s %8s %6s %10s %6s\n", "case", "client", "bare", "ratio", "with text", "ratio");
    const QStringList withText{QStringLiteral("--with-text")};
    for (const Case& run : cases) {
        const QProcessEnvironment environment = environmentFor(run, display);
        std::vector<double> clientValues;
        std::vector<double> bareValues;
        std::vector<double> textValues;
        for (int i = warmUp ? -1 : 0; i < runs; ++i) {
            const double clientValue = measure(programs.client, environment, {});
            const double bareValue = measure(programs.bare, environment, {});
            const double textValue = measure(programs.bare, environment, withText);
            if (clientValue < 0 || bareValue < 0 || textValue < 0)
                return false;
            if (i < 0)
                continue; // the warm-up round
            clientValues.push_back(clientValue);
            bareValues.push_back(bareValue);
            textValues.push_back(textValue);
        }
        const double clientMedian = median(clientValues);
        const double bareMedian = median(bareValues);
        const double textMedian = median(textValues);
        std::printf("%-46s %8.1f %8.1f %6.2f %10.1f %6.2f\n", run.name, clientMedian, bareMedian,
                    clientMedian / bareMedian, textMedian, clientMedian / textMedian);
        std::fflush(stdout);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The client's names, so the record and the key file land where the client looks.
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    const QString binaries = QStringLiteral(QUORVANE_BENCH_BINARIES);
    const QString client = QStringLiteral(QUORVANE_CLIENT_PROGRAM);
    const QString bare = binaries + QStringLiteral("/bench_bare_window");
    const QString slowSecrets = binaries + QStringLiteral("/bench_slow_secrets");

    QTemporaryDir work;
    const QString configPath = work.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig) < 0)
        return 1;
    config.close();

    Helper xvfb;
    const QString displayNumber = startAndReadLine(
        xvfb, QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
         QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
         // Without it the server resets whenever its last client leaves and refuses the next one meanwhile.
         QStringLiteral("-noreset")});
    if (displayNumber.isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QString display = QLatin1Char(':') + displayNumber;

    // Two buses: one without a Secret Service, one with the slow one.
    Helper plainBus;
    Helper slowBus;
    const QStringList busArguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                   QStringLiteral("--config-file=") + configPath};
    const QString plainAddress = startAndReadLine(plainBus, QStringLiteral("dbus-daemon"), busArguments);
    const QString slowAddress = startAndReadLine(slowBus, QStringLiteral("dbus-daemon"), busArguments);
    if (plainAddress.isEmpty() || slowAddress.isEmpty()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    Helper slowService;
    QProcessEnvironment slowEnvironment = QProcessEnvironment::systemEnvironment();
    slowEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), slowAddress);
    slowService.setProcessEnvironment(slowEnvironment);
    if (startAndReadLine(slowService, slowSecrets, {}) != QLatin1String("ready")) {
        std::fprintf(stderr, "the slow Secret Service did not start\n");
        return 1;
    }

    const QString empty = work.filePath(QStringLiteral("empty"));
    const QString signedIn = work.filePath(QStringLiteral("signed-in"));
    QDir().mkpath(empty);
    QDir().mkpath(signedIn);
    if (!storeLogin(signedIn)) {
        std::fprintf(stderr, "the stored login does not read back\n");
        return 1;
    }

    const std::vector<Case> cases{
        {"no stored login", empty, plainAddress},
        {"stored login", signedIn, plainAddress},
        {"stored login, Secret Service answers in 4 s", signedIn, slowAddress},
    };
    std::printf("first painted frame after start (ms), median of %d runs in turns, Xvfb %s, 1920x1080\n",
                runs, qPrintable(display));
    if (!printTable(cases, display, runs, {client, bare}, timeToFirstFrame, true))
        return 1;
    const int memoryRuns = std::max(1, runs / 5);
    std::printf("\npeak resident memory 3 s after start (MiB), median of %d runs in turns\n", memoryRuns);
    if (!printTable(cases, display, memoryRuns, {client, bare}, peakAfterThreeSeconds, false))
        return 1;
    std::printf("goal: at most 1.3x the bare window with one line of text\n");
    return 0;
}
