// The installer's way in: a 256 MiB download from the simulator beside curl's from the same server, the
// memory it takes, and the signature check of a 100 MiB program beside sha256sum of the same file. The
// simulator runs in a child process (this program with --serve), so its buffers are not counted here.
//
//     cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON
//     cmake --build build-bench --target bench_update practice_server && build-bench/tools/bench/bench_update
#include "support/signed_pe.h"

#include "base/settings.h"
#include "platform/authenticode.h"
#include "practice_server.h"
#include "services/update/installer_download.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QEventLoop>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 3;

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With three
// rounds, {0.9, 0.7, 0.8} sorts to {0.7, 0.8, 0.9} and index 1 gives 0.8; an even count gives the
// upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds a program takes, or a negative number when it fails.
double timeProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a missing tool and
    // one still running after ten minutes both end as -1.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

constexpr qint64 installerBytes = 256LL * 1024 * 1024;
// Shared by serve() and download(): the child answers on this path and the parent builds its URL
// from it.
const QString installerPath = QStringLiteral("/download/teacher-setup.exe");

// The simulator with a 256 MiB installer, answering until it is killed. Prints its origin and CA file.
int serve()
{
    PracticeServer server;
    if (!server.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    server.injectFault(PracticeFault::rawBody(QByteArray(installerBytes, '\x5A')), 1000, installerPath);
    // One line with two fields. download() splits it at the space and insists on exactly two
    // parts, so neither may contain a space.
    std::printf("%s %s\n", qPrintable(server.origin().toString()), qPrintable(server.caCertificatePath()));
    // Standard output is a pipe here and therefore block-buffered. Without the flush the line
    // would stay in the buffer while exec() runs, and the parent would wait in vain.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Kilobytes of a /proc/self/status line ("VmHWM:", "VmRSS:").
qint64 statusKilobytes(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:    20480 kB" loses its key and padding, and the part before the next
    // space gives 20480.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Seconds for one download with the client's own downloader, and the growth of the peak resident memory.
std::pair<double, qint64> ownDownload(const QString& url, const QString& savePath)
{
    // Resets the peak to the current resident size.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    // QFile buffers the write, so closing is what hands it to the kernel. This has to happen
    // before the baseline below is read.
    clearRefs.close();
    const qint64 before = statusKilobytes("VmRSS:");
    InstallerDownload client;
    QEventLoop loop;
    double seconds = -1;
    QElapsedTimer timer;
    timer.start();
    // The lambda captures nothing: the strings are copied into the coroutine's frame, and the
    // pointers refer to locals of ownDownload(), which stay alive because it blocks in loop.exec()
    // until the quit() below.
    auto run = [](InstallerDownload* client, QString url, QString savePath, QEventLoop* loop, double* seconds,
                  QElapsedTimer* timer) -> QCoro::Task<> {
        try {
            auto transfer = client->download(url, savePath, nullptr, {});
            // Any status but 200 leaves seconds at -1, as an exception does.
            const int status = co_await std::move(transfer);
            if (status == 200)
                *seconds = double(timer->nsecsElapsed()) / 1e9;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "download failed: %s\n", error.what());
        }
        // Reached after success and failure alike, otherwise loop.exec() would not return.
        loop->quit();
    };
    run(&client, url, savePath, &loop, &seconds, &timer);
    loop.exec();
    const qint64 grown = statusKilobytes("VmHWM:") - before;
    // A short or missing file counts as a failure, so a truncated transfer cannot pass for a fast
    // one.
    if (QFileInfo(savePath).size() != installerBytes)
        seconds = -1;
    return {seconds, grown};
}

bool download(const QString& folder)
{
    QProcess simulator;
    simulator.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!simulator.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return false;
    }
    const QStringList started = QString::fromUtf8(simulator.readLine()).trimmed().split(QLatin1Char(' '));
    if (started.size() != 2)
        return false;
    const QString url = started[0] + installerPath;
    // The same CA file goes to curl through --cacert below, so both sides check the simulator's
    // certificate against one root.
    InstallationSettings::current().caCertsFile = started[1];

    const QString savePath = QDir(folder).filePath(QStringLiteral("installer.exe"));
    std::vector<double> own;
    std::vector<double> curl;
    qint64 peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto [seconds, grown] = ownDownload(url, savePath);
        own.push_back(seconds);
        // The largest growth of the rounds is kept, not the median, because the goal is an upper
        // limit.
        peak = std::max(peak, grown);
        // Each transfer starts without a file in place, so the size check in ownDownload() cannot
        // be met by an earlier round's or curl's copy.
        QFile::remove(savePath);
        // With --fail an HTTP error makes curl exit non-zero, which timeProcess() turns into -1
        // instead of timing an error page.
        curl.push_back(timeProcess(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"),
                                                            QStringLiteral("--cacert"), started[1],
                                                            QStringLiteral("-o"), savePath, url}));
        QFile::remove(savePath);
    }
    simulator.kill();
    simulator.waitForFinished();
    // The median alone would hide one failed round: {-1, 0.8, 0.9} still gives 0.8. Hence the look
    // at the smallest value.
    if (*std::min_element(own.begin(), own.end()) < 0 || *std::min_element(curl.begin(), curl.end()) < 0) {
        std::fprintf(stderr, "a download failed\n");
        return false;
    }
    const double mib = double(installerBytes) / (1024 * 1024);
    // Speeds, so a ratio above 1 means the client's downloader was faster: 0.5 s gives 512 MiB/s.
    const double ours = mib / median(own);
    const double theirs = mib / median(curl);
    std::printf(
        "download, 256 MiB over TLS on loopback: %.0f MiB/s; curl from the same simulator: %.0f MiB/s; "
        "ratio %.2f (goal >= 0.9)\n",
        ours, theirs, ours / theirs);
    std::printf("peak resident memory growth during the download: %.1f MiB (goal <= 16)\n",
                double(peak) / 1024);
    return true;
}

bool signatureCheck(const QString& folder)
{
    SignedPe::Pki pki;
    if (!pki.ready()) {
        std::fprintf(stderr, "test PKI: %s\n", qPrintable(pki.errorString()));
        return false;
    }
    const QString unsignedPath = QDir(folder).filePath(QStringLiteral("big.unsigned.exe"));
    const QString signedPath = QDir(folder).filePath(QStringLiteral("big.exe"));
    constexpr qint64 size = 100LL * 1024 * 1024;
    if (!SignedPe::writeProgram(unsignedPath, size) ||
        !pki.sign(unsignedPath, signedPath, SignedPe::Signer::Publisher)) {
        std::fprintf(stderr, "cannot make the 100 MiB program: %s\n", qPrintable(pki.errorString()));
        return false;
    }
    QFile::remove(unsignedPath);

    std::vector<double> check;
    std::vector<double> floor;
    // Alternating, after one unmeasured read each, so both find the file in the page cache.
    Authenticode::verify(signedPath, pki.publisher(), pki.caFile());
    timeProcess(QStringLiteral("sha256sum"), {signedPath});
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const CodeSignature::Verdict verdict =
            Authenticode::verify(signedPath, pki.publisher(), pki.caFile());
        // The time is taken before the verdict is looked at, and one refusal ends the whole
        // measurement.
        check.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!verdict.trusted) {
            std::fprintf(stderr, "the check refused the program: %s\n", qPrintable(verdict.message));
            return false;
        }
        floor.push_back(timeProcess(QStringLiteral("sha256sum"), {signedPath}));
    }
    const double ours = median(check);
    const double sha = median(floor);
    // This ratio divides times, not speeds, so here lower is better, the reverse of the download's
    // ratio.
    std::printf("signature check, 100 MiB PE: %.3f s (%.0f MiB/s); sha256sum of the same file: %.3f s; "
                "ratio %.2f (goal <= 1.5)\n",
                ours, 100 / ours, sha, ours / sha);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--serve")))
        return serve();
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // Both results are stored before they are combined, so the signature check still runs and
    // reports after a failed download.
    const bool downloaded = download(folder.path());
    const bool checked = signatureCheck(folder.path());
    return downloaded && checked ? 0 : 1;
}
