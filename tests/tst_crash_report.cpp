// The crash report on Linux: a program that has set up the debug log and the crash report as the client does
// crashes on purpose (tests/programs/crash_fixture.cpp); its line must be in the log file after the earlier
// lines and on stderr, and the signal must still end it with the system's core dump.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

class CrashReportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crashLeavesLineAndCore_data();
    void crashLeavesLineAndCore();
};

namespace {
struct Ended
{
    int status = 0;
    QByteArray output;
    QByteArray errors;
};

// Runs the fixture in `folder` (its working directory, where the core goes) with core dumps allowed.
Ended runFixture(const QString& folder, const QString& logFile, const char* how)
{
    const QByteArray program = QByteArrayLiteral(QUORVANE_CRASH_FIXTURE);
    const QByteArray log = QFile::encodeName(logFile);
    const QByteArray directory = QFile::encodeName(folder);
    const QByteArray outputPath = directory + "/stdout.txt";
    const QByteArray errorsPath = directory + "/stderr.txt";
    // The sanitizers keep out of the way: no handler of theirs, and no core limit of theirs.
    const QByteArray sanitizer =
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:disable_coredump=0:detect_leaks=0";
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        if (::chdir(directory.constData()) != 0 || !std::freopen(outputPath.constData(), "w", stdout) ||
            !std::freopen(errorsPath.constData(), "w", stderr))
            ::_exit(100);
        ::putenv(const_cast<char*>(sanitizer.constData()));
        ::execl(program.constData(), program.constData(), log.constData(), how, static_cast<char*>(nullptr));
        ::_exit(101);
    }
    Ended ended;
    if (child < 0 || ::waitpid(child, &ended.status, 0) != child)
        return ended;
    QFile output(QString::fromLocal8Bit(outputPath));
    QFile errors(QString::fromLocal8Bit(errorsPath));
    if (output.open(QIODevice::ReadOnly))
        ended.output = output.readAll();
    if (errors.open(QIODevice::ReadOnly))
        ended.errors = errors.readAll();
    return ended;
}
} // namespace

void CrashReportTest::crashLeavesLineAndCore_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("write to a page without access") << QByteArray("fault") << SIGSEGV << "SIGSEGV";
    QTest::newRow("abort") << QByteArray("abort") << SIGABRT << "SIGABRT";
}

void CrashReportTest::crashLeavesLineAndCore()
{
    QFETCH(QByteArray, how);
    QFETCH(int, signal);
    QFETCH(QString, name);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString logFile = folder.filePath(QStringLiteral("debug log.txt"));
    {
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("[quorvane.app] a line of an earlier run\n");
    }

    const Ended ended = runFixture(folder.path(), logFile, how.constData());
    QVERIFY2(WIFSIGNALED(ended.status), qPrintable(QStringLiteral("status %1").arg(ended.status)));
    QCOMPARE(WTERMSIG(ended.status), signal);
    QVERIFY2(WCOREDUMP(ended.status), "the signal's default action dumped no core");
    const QStringList cores = QDir(folder.path()).entryList({QStringLiteral("core*")}, QDir::Files);
    QVERIFY2(!cores.isEmpty(), "no core file in the working directory (core_pattern \"core\")");

    // The fault names the page's address, as the fixture printed it; a sent signal has no address.
    QString where;
    if (how == "fault") {
        const quintptr page = ended.output.trimmed().toULongLong(nullptr, 16);
        QVERIFY(page != 0);
        where = QStringLiteral(" at address 0x%1").arg(page, 16, 16, QLatin1Char('0'));
    }
    const QString crashLine =
        QStringLiteral("\\[quorvane\\.app\\] crash: signal %1 \\(%2\\)%3 in process \\d+\n")
            .arg(signal)
            .arg(name, QRegularExpression::escape(where));
    QFile log(logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    const QRegularExpression inLog(QStringLiteral("^\\[quorvane\\.app\\] a line of an earlier run\n"
                                                  "\\[quorvane\\.app\\] about to crash\n") +
                                   crashLine + QLatin1Char('$'));
    QVERIFY2(inLog.match(logged).hasMatch(), qPrintable(logged));
    QVERIFY2(QString::fromUtf8(ended.errors).contains(QRegularExpression(crashLine)),
             ended.errors.constData());
    qInfo().noquote() << "the line:" << logged.split(QLatin1Char('\n')).value(2) << "core:" << cores.first();
}

QTEST_GUILESS_MAIN(CrashReportTest)
#include "tst_crash_report.moc"
