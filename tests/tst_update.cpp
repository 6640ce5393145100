// The update dialog's state on the simulator, without a window: the download, its failures, the signature
// check and the installer start (tst_update_dialog draws the dialog).
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/signed_pe.h"
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"

#include "base/settings.h"
#include "component/dialogs/update_dialog_logic.h"
#include "framework/clock.h"
#include "framework/shell.h"
#include "platform/code_signature.h"
#include "quorvane_version.h"
#include "services/update/installer_download.h"
#include "services/update/installer_files.h"
#include "services/update/update_procedure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// Drives the update dialog's state, and in procedureSteps() the update procedure alone, against a
// local HTTPS server that answers with injected faults or added downloads. initTestCase() signs a
// set of installers once; init() then gives each test and data row a new server, recording shell,
// temporary folder and set of seams. A test arranges the server, the seams and the announced
// version first, because openDialog() hands them over when it builds the state. It then starts an
// attempt with download() and waits for an installer start in the Started record or for a failure,
// which expectFailedState() checks. Time-outs and the delay before exit run on the virtual clock,
// so tests move time forward themselves.
const QString downloadPath = QStringLiteral("/download/teacher-setup.exe");
// What the server announces, and what the installers it serves carry.
const QString announcedVersion = QStringLiteral("9.9.9");
// Below the running program's version.
const QString olderVersion = QStringLiteral("0.9.0");

using VirtualTime::advanceUntil;

// What the installer seam saw, written from the thread that runs it.
struct Started
{
    // Guards both lists: the launch seam appends on the thread that runs it while the test thread
    // polls count().
    QMutex mutex;
    QStringList paths;
    // Appended together with paths under one lock, so equal indexes describe the same start. The
    // bytes are read at the moment of the start, because the attempt removes its folder later.
    QList<QByteArray> contents;

    // Taking the lock also makes the append visible to the caller. That is why tests may read
    // paths.first() and contents.first() without locking once this has returned 1.
    int count()
    {
        QMutexLocker lock(&mutex);
        return int(paths.size());
    }
};

// A step of the attempt (the check, the installer) that, on the thread that runs it, waits until the test
// lets it go on.
struct Gate
{
    // Written by the held thread and read by the test; open goes the other way. Both are atomic
    // because no lock is shared between the two sides.
    std::atomic<bool> reached = false;
    std::atomic<bool> open = false;

    // Reports arrival before waiting, so a test that sees reached knows the step is held. The wait
    // polls every 5 ms and has no time limit: the test must set open or the thread stays here.
    // Nothing closes the gate again, so later passes go straight through.
    void pass()
    {
        reached.store(true);
        while (!open.load())
            QThread::msleep(5);
    }
};

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// depends on the content has to check for it, as initTestCase() does for the installer.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where a download's link redirects to.
enum class RedirectTo
{
    SameOrigin,
    // An origin is scheme, host and port together. The test changes just the host, so the same
    // server answers under a different origin.
    OtherHttpsOrigin,
    PlainHttp,
};

// Rows of attempts that fail: what the server answers and the toast that follows.
enum class Serve
{
    Status403,
    Status404,
    Status401,
    Status500,
    EmptyBody,
    Unsigned,
    OtherPublisher,
    ChangedByte,
    NothingListening,
    // Carries a valid publisher signature, so the signature check passes and the version
    // comparison alone can refuse it.
    OtherVersion,
    OlderThanRunning,
    WithoutVersion,
};

// The toasts are compared as beginnings in expectFailedState(), so a row may stop before details
// that vary. The row for another publisher ends right before the text that would go on about that
// publisher.
void addFailureRows()
{
    // The enum travels through the table as an int and is cast back in the test, which spares it a
    // metatype declaration.
    QTest::addColumn<int>("serve");
    QTest::addColumn<QString>("toast");
    QTest::newRow("404") << int(Serve::Status404) << QStringLiteral("下载失败：文件不存在");
    QTest::newRow("403") << int(Serve::Status403) << QStringLiteral("下载失败：没有访问权限");
    // 401 stands for the statuses below 500 without a text of their own: the code appears in the
    // message, whereas 403 and 404 have fixed wordings and 500 is worded as a bad response.
    QTest::newRow("other status below 500")
        << int(Serve::Status401) << QStringLiteral("下载失败：Exception: 服务器返回错误: 401");
    QTest::newRow("500") << int(Serve::Status500)
                         << QStringLiteral("下载失败：Bad response: HTTP status 500");
    QTest::newRow("empty file") << int(Serve::EmptyBody)
                                << QStringLiteral("下载失败：Exception: 下载文件大小为0");
    QTest::newRow("unsigned") << int(Serve::Unsigned)
                              << QStringLiteral("下载失败：Exception: 安装包签名校验失败：安装包没有签名");
    QTest::newRow("another publisher")
        << int(Serve::OtherPublisher)
        << QStringLiteral("下载失败：Exception: 安装包签名校验失败：安装包的发布者");
    QTest::newRow("changed after signing")
        << int(Serve::ChangedByte)
        << QStringLiteral("下载失败：Exception: 安装包签名校验失败：安装包在签名后被改动过");
    QTest::newRow("connection refused")
        << int(Serve::NothingListening) << QStringLiteral("下载失败：Connection refused");
    // Signed by the publisher, but not the version announced: an older installer with known faults.
    QTest::newRow("another version than announced")
        << int(Serve::OtherVersion)
        << QStringLiteral("下载失败：Exception: "
                          "安装包版本校验失败：安装包的版本（9.9.8）不是服务器公布的版本（v9.9.9）");
    // QUORVANE_VERSION is joined into the literal by the compiler, so the expected text follows
    // the version of the build and needs no edit at a release.
    QTest::newRow("older than the running program")
        << int(Serve::OlderThanRunning)
        << QStringLiteral("下载失败：Exception: "
                          "安装包版本校验失败：安装包的版本（0.9.0）不比正在运行的版本（" QUORVANE_VERSION
                          "）新");
    QTest::newRow("without a version resource")
        << int(Serve::WithoutVersion)
        << QStringLiteral("下载失败：Exception: 安装包版本校验失败：安装包没有版本信息");
}

// A port on this machine where nothing listens: a connection to it is refused.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the probe afterwards leaves a number with
    // no listener behind it. A failed listen gives 0.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Links that must be refused before anything is sent: no text, no scheme and host, a fragment, a
// scheme other than https. The fragment row is otherwise a well-formed https link, so the fragment
// alone has to cause the refusal.
void addLinkRows()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("/download/teacher-setup.exe");
    QTest::newRow("fragment") << QStringLiteral("https://127.0.0.1:1/setup.exe#part");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
}

// Each path is percent-encoded as a server would send it, and the expected name shows the result
// after decoding, cutting to the last part, replacing characters and limiting the length.
void addNameRows()
{
    QTest::addColumn<QString>("path"); // the link's path, as sent
    QTest::addColumn<QString>("name"); // the file name it gives
    QTest::newRow("plain") << QStringLiteral("/download/setup.exe") << QStringLiteral("setup.exe");
    // Without dropping the separators at the end, the part after the last one would be empty and
    // the name lost.
    QTest::newRow("trailing separators")
        << QStringLiteral("/download/setup.exe//") << QStringLiteral("setup.exe");
    QTest::newRow("UTF-8") << QStringLiteral("/d/%E5%AE%89%E8%A3%85%E7%A8%8B%E5%BA%8F.exe")
                           << QStringLiteral("安装程序.exe");
    // Decodes to "../x.exe". The separator has to be looked for after decoding: before it, the
    // whole text would look like a single name.
    QTest::newRow("decoded dots and slash") << QStringLiteral("/d/%2E%2E%2Fx.exe") << QStringLiteral("x.exe");
    QTest::newRow("decoded backslash") << QStringLiteral("/d/..%5Cx.exe") << QStringLiteral("x.exe");
    QTest::newRow("decoded backslash only")
        << QStringLiteral("/d/a%5C..%5C..%5Cx.exe") << QStringLiteral("x.exe");
    QTest::newRow("NUL") << QStringLiteral("/d/%00.exe") << QStringLiteral("_.exe");
    // Decodes to "a", a line feed, "b:c?.exe". The line feed, the colon and the question mark each
    // become one underscore, which gives "a_b_c_.exe".
    QTest::newRow("control and forbidden")
        << QStringLiteral("/d/a%0Ab%3Ac%3F.exe") << QStringLiteral("a_b_c_.exe");
    QTest::newRow("drive") << QStringLiteral("/d/C%3A%5Cx.exe") << QStringLiteral("x.exe");
    // With no separator after the drive there is nothing to cut, so the colon is replaced instead:
    // "C:" becomes "C_".
    QTest::newRow("drive only") << QStringLiteral("/d/C%3A") << QStringLiteral("C_");
    // ".." would name the parent folder, so it is not kept as a name and the fixed fallback is
    // used, as it is for a link without a path.
    QTest::newRow("dots only") << QStringLiteral("/d/%2E%2E") << QStringLiteral("installer.exe");
    QTest::newRow("no path") << QString() << QStringLiteral("installer.exe");
    // Windows drops dots and blanks at the end of a file name, so a name that kept them would not
    // match the file on disk.
    QTest::newRow("trailing dot and blank")
        << QStringLiteral("/d/setup.exe.%20") << QStringLiteral("setup.exe");
    // Windows treats CON as a device even with an extension; the underscore in front turns it into
    // an ordinary name.
    QTest::newRow("device name") << QStringLiteral("/d/con.exe") << QStringLiteral("_con.exe");
    // Cut to its last 199 bytes before the device check: a cut after it left "con." at the front.
    const QString tail = QString(192, QLatin1Char('y')) + QStringLiteral(".exe");
    // The name has 204 characters: 8 in "xxxxcon." and 196 in the tail (192 plus ".exe"). Keeping
    // the last 199 drops the first five, "xxxxc", and leaves "on." and the tail. This is no device
    // name, so no underscore is added.
    QTest::newRow("long name whose end begins with a device name")
        << QStringLiteral("/d/xxxxcon.") + tail << QStringLiteral("on.") + tail;
    // Never half a character: whole emoji go from the front.
    const QString emoji = QStringLiteral("\U0001F600");
    // Each emoji takes 4 bytes in UTF-8, so the name has 51 * 4 + 4 = 208 bytes. With 49 emoji it
    // would be 200, one over the limit of 199; 48 give 196, the longest result made of whole
    // characters.
    QTest::newRow("long name of emoji")
        << QStringLiteral("/d/") + QString::fromLatin1(QUrl::toPercentEncoding(emoji.repeated(51) + ".exe"))
        << emoji.repeated(48) + QStringLiteral(".exe");
}

// What the server or the system does to one attempt of the procedure (its own table of steps and kinds).
enum class Cause
{
    None,
    Elsewhere,
    InvalidLink,
    NoFolder,
    Status404,
    Status403,
    Status401,
    Status500,
    Silent,
    NothingListening,
    FileSizeLimit,
    DeletedWhileDownloading,
    EmptyBody,
    Unsigned,
    ChangedAfterCheck,
    Cancelled,
    StartFails,
};

// The steps column lists the names in the order shown, joined by blanks, with repeats in a row
// counted once. Two common sequences are shared: failures before the file is complete stop in
// Downloading, failures of the check stop in Verifying.
void addStepRows()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("steps"); // every step the procedure shows, in order
    QTest::addColumn<QString>("kind");  // the failure's kind, empty when none
    const QString download = QStringLiteral("Ready Downloading Failed");
    const QString check = QStringLiteral("Ready Downloading Verifying Failed");
    QTest::newRow("installed") << int(Cause::None)
                               << QStringLiteral("Ready Downloading Verifying Launching Finished")
                               << QString();
    // This step is the starting one and stays the last: run() changes nothing where the installer
    // cannot run.
    QTest::newRow("elsewhere") << int(Cause::Elsewhere) << QStringLiteral("Elsewhere") << QString();
    QTest::newRow("invalid link") << int(Cause::InvalidLink) << download << QStringLiteral("InvalidLink");
    QTest::newRow("no private folder")
        << int(Cause::NoFolder) << download << QStringLiteral("CannotCreateFile");
    QTest::newRow("404") << int(Cause::Status404) << download << QStringLiteral("NotFound");
    QTest::newRow("403") << int(Cause::Status403) << download << QStringLiteral("Forbidden");
    QTest::newRow("401") << int(Cause::Status401) << download << QStringLiteral("RefusedStatus");
    QTest::newRow("500") << int(Cause::Status500) << download << QStringLiteral("ServerError");
    QTest::newRow("silent server") << int(Cause::Silent) << download << QStringLiteral("TimedOut");
    QTest::newRow("connection refused")
        << int(Cause::NothingListening) << download << QStringLiteral("Transport");
    QTest::newRow("file size limit") << int(Cause::FileSizeLimit) << download
                                     << QStringLiteral("CannotWriteFile");
    QTest::newRow("deleted while downloading")
        << int(Cause::DeletedWhileDownloading) << download << QStringLiteral("MissingFile");
    // An empty file is refused while still in Downloading, so the signature check is not reached.
    QTest::newRow("empty body") << int(Cause::EmptyBody) << download << QStringLiteral("EmptyFile");
    QTest::newRow("unsigned") << int(Cause::Unsigned) << check << QStringLiteral("Untrusted");
    // The change is noticed before Launching is shown, so the sequence is that of a failed check
    // although the check itself passed.
    QTest::newRow("changed after the check")
        << int(Cause::ChangedAfterCheck) << check << QStringLiteral("ChangedAfterCheck");
    // cancel() goes back to Ready at once, which is the offer the user sees. Failed follows later,
    // when the cancelled attempt has really ended.
    QTest::newRow("cancelled") << int(Cause::Cancelled) << QStringLiteral("Ready Downloading Ready Failed")
                               << QStringLiteral("Cancelled");
    QTest::newRow("installer cannot start")
        << int(Cause::StartFails) << QStringLiteral("Ready Downloading Verifying Launching Failed")
        << QStringLiteral("CannotStart");
}

// Works for enums registered with Qt's meta-object system; fromType() does not compile for others.
// A value without an enumerator gives an empty string, because valueToKey() returns null for it.
template <class Enum> QString nameOf(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

} // namespace

// Qt Test runs all slots on one object, so members keep their values from test to test. The keys,
// the signed files and the installer bytes are meant to last for the whole run; init() and
// cleanup() renew the rest around each data row.
class UpdateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Makes five signed installers that differ from the good one in one respect each: the
    // publisher, the version, or the lack of a version resource. A test can then tie a failure to
    // that single difference.
    void initTestCase()
    {
        QVERIFY2(pki.ready(), qPrintable(pki.errorString()));
        QVERIFY(files.isValid());
        // Each carries its own version in its version resource, as the real installer's build writes it.
        const auto make = [this](SignedPe::Signer signer, const QString& name, const QString& version) {
            const QString input = files.filePath(QStringLiteral("unsigned.exe"));
            QFile file(input);
            // Every installer is built through the same input file, so it is truncated first: a
            // shorter program must not keep the end of the longer one before it.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // An empty version means the bare program with no version resource, which is what the
            // row without version information needs.
            file.write(version.isEmpty() ? SignedPe::program()
                                         : SignedPe::withVersion(SignedPe::program(), version));
            // Closing writes out the buffered bytes; pki.sign() is given the path and would
            // otherwise find an incomplete file.
            file.close();
            QVERIFY2(pki.sign(input, files.filePath(name), signer), qPrintable(pki.errorString()));
        };
        make(SignedPe::Signer::Publisher, QStringLiteral("signed.exe"), announcedVersion);
        make(SignedPe::Signer::OtherPublisher, QStringLiteral("other.exe"), announcedVersion);
        make(SignedPe::Signer::Publisher, QStringLiteral("other-version.exe"), QStringLiteral("9.9.8"));
        make(SignedPe::Signer::Publisher, QStringLiteral("older.exe"), olderVersion);
        make(SignedPe::Signer::Publisher, QStringLiteral("no-version.exe"), QString());
        // Kept in memory because tests serve these bytes as the response body and later compare
        // them with what was started.
        installer = readFile(files.filePath(QStringLiteral("signed.exe")));
        QVERIFY(!installer.isEmpty());
    }

    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        shell = std::make_unique<RecordingShell>();
        // One extra-trust file for both: the simulator's TLS certificate and the test CA of the installers.
        const QString trust = files.filePath(QStringLiteral("trust.pem"));
        QFile combined(trust);
        QVERIFY(combined.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The line break keeps the END line of the first certificate apart from the BEGIN line of
        // the second if the first file does not finish with one; joined on one line they would not
        // parse as PEM.
        combined.write(readFile(fixture->server().caCertificatePath()) + '\n' + readFile(pki.caFile()));
        combined.close();
        InstallationSettings& settings = InstallationSettings::current();
        // The settings object is shared by the whole process and cleanup() does not reset it, so
        // both values are assigned again for every test.
        settings.caCertsFile = trust;
        settings.installerPublisher = pki.publisher();

        temporary = std::make_unique<QTemporaryDir>();
        // Shared with the launch seam below: an installer thread that outlives its test still
        // writes into its own record, not into freed memory or the next test's record.
        started = std::make_shared<Started>();
        // Starts from the platform's own seams and replaces three of them. The signature check
        // stays the real one unless a test puts its own in place.
        seams = UpdateProcedure::Seams::platform();
        const QString temporaryPath = temporary->path();
        // Captures the path text and not the QTemporaryDir, so the seam stays valid after
        // cleanup() has deleted the folder object.
        seams.temporaryFolder = [temporaryPath] { return temporaryPath; };
        // The download tests run on every platform as they would on Windows.
        seams.installerRunsHere = true;
        // An empty optional means the installer started; a string is the reason it did not. The
        // file is read before the lock is taken, so count() does not wait for disk access.
        seams.launch = [record = started](const QString& path) -> std::optional<QString> {
            const QByteArray content = readFile(path);
            QMutexLocker lock(&record->mutex);
            record->paths.append(path);
            record->contents.append(content);
            return std::nullopt;
        };
        exitCodes.clear();
        announced = QStringLiteral("v") + announcedVersion;
        // Exits are recorded as codes, so a test can check both that the program would end and
        // when. The handler replaced here is kept for cleanup() to put back.
        previousExit = Shell::setExitHandler([this](int code) { exitCodes.append(code); });
    }

    // Runs after failed tests too. The dialog state goes before the shell and the server it works
    // with, and the temporary folder goes last, after the state that owned the attempt.
    void cleanup()
    {
        Shell::setExitHandler(previousExit);
        state.reset();
        shell.reset();
        fixture.reset();
        temporary.reset();
    }

    // Where the installer cannot run, nothing is downloaded and the way out is the only action.
    void elsewhereStartsNoAttempt()
    {
        seams.installerRunsHere = false;
        UpdateDialogState* dialog = openDialog(link());
        QVERIFY(!dialog->installerRunsHere());
        // The task is complete when the call returns, without the event loop running: the refusal
        // happens before any asynchronous step.
        auto attempt = dialog->_downloadAndInstall();
        QVERIFY(attempt.isReady());
        QVERIFY(!dialog->isDownloading() && !dialog->downloadFailed());
        QVERIFY(!dialog->cancelToken());
        QVERIFY(fixture->server().requests(downloadPath).isEmpty());

        dialog->cancelOrExit();
        QCOMPARE(exitCodes, QList<int>{0});
        QVERIFY(fixture->server().requests(downloadPath).isEmpty());
        QCOMPARE(started->count(), 0);
    }

    // The whole path of a successful update: download, check, start, toast, then exit after a
    // delay. The checks follow that order, and the request is inspected at the end, when a second
    // one would show up as well.
    void installsTheSignedInstallerAndEnds()
    {
        fixture->signIn(); // a stored token, which the download must not carry
        fixture->server().injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
        UpdateDialogState* dialog = openDialog(link());
        QVERIFY(dialog);
        download(dialog);
        QVERIFY(dialog->isDownloading());
        QVERIFY(advanceUntil([&] { return started->count() == 1; }));
        // While the installer runs the dialog stays as it was: downloading, all received.
        QVERIFY(dialog->isDownloading());
        QCOMPARE(dialog->downloadProgress(), 1.0);
        QCOMPARE(dialog->percent(), 100);

        // The file started is the file served, in a folder of its own inside the temporary folder.
        const QString path = started->paths.first();
        QCOMPARE(started->contents.first(), installer);
        const QFileInfo file(path);
        QCOMPARE(file.fileName(), QStringLiteral("teacher-setup.exe"));
        const QFileInfo folder(file.absolutePath());
        QCOMPARE(folder.absolutePath(), QFileInfo(temporary->path()).absoluteFilePath());
        // Masks out the owner's bits and requires the remainder to be empty, so the folder gives
        // group and others no access at all.
        QCOMPARE(folder.permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup |
                      QFileDevice::ExeOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        // Waits, because count() rises inside the launch seam on its own thread, while the toast
        // follows once the seam has returned.
        QTRY_COMPARE(shell->textToasts(), QStringList{QStringLiteral("下载完成，请按照提示完成安装")});
        QVERIFY(exitCodes.isEmpty());
        // Brackets the exit delay after the toast: no exit after 1900 ms, exactly one after 2100
        // ms. Checking just the later moment would also pass for an exit that came at once.
        Clock::instance().advance(1900ms);
        QVERIFY(exitCodes.isEmpty());
        Clock::instance().advance(200ms);
        QCOMPARE(exitCodes, QList<int>{0});

        // Its own client: no token, the two headers.
        const auto requests = fixture->server().requests(downloadPath);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().hasHeader("X-Token"));
        QCOMPARE(requests.first().header("Accept"), QByteArray("*/*"));
        QVERIFY(requests.first().header("Accept-Encoding").contains("gzip"));
    }

    void failuresEndInTheFailedState_data() { addFailureRows(); }
    // Each row arranges one answer, runs one attempt and compares the toast. The switch must come
    // before openDialog(), since one case changes the announced version and another the link.
    void failuresEndInTheFailedState()
    {
        QFETCH(int, serve);
        QFETCH(QString, toast);
        PracticeServer& server = fixture->server();
        QByteArray changed = installer;
        // Flips one bit of one byte. XOR with a non-zero value is certain to change the byte, and
        // the length stays the same, so just the content differs from what was signed.
        changed[0x200 + 7] = char(changed[0x200 + 7] ^ 0x10);
        QString url = link();
        const auto serveFile = [&](const QString& name) {
            server.injectFault(PracticeFault::rawBody(readFile(files.filePath(name))), 1, downloadPath);
        };
        switch (Serve(serve)) {
        case Serve::Status403:
            server.injectFault(PracticeFault::httpStatus(403), 1, downloadPath);
            break;
        case Serve::Status404:
            server.injectFault(PracticeFault::httpStatus(404), 1, downloadPath);
            break;
        case Serve::Status401:
            server.injectFault(PracticeFault::httpStatus(401), 1, downloadPath);
            break;
        case Serve::Status500:
            server.injectFault(PracticeFault::httpStatus(500), 1, downloadPath);
            break;
        case Serve::EmptyBody:
            server.injectFault(PracticeFault::rawBody(QByteArray()), 1, downloadPath);
            break;
        case Serve::Unsigned:
            // This program has neither a signature nor a version resource, yet the row expects the
            // signature message: the signature is judged before the version.
            server.injectFault(PracticeFault::rawBody(SignedPe::program()), 1, downloadPath);
            break;
        case Serve::OtherPublisher:
            serveFile(QStringLiteral("other.exe"));
            break;
        case Serve::ChangedByte:
            server.injectFault(PracticeFault::rawBody(changed), 1, downloadPath);
            break;
        case Serve::NothingListening:
            url = QStringLiteral("https://127.0.0.1:%1").arg(closedPort()) + downloadPath;
            break;
        case Serve::OtherVersion:
            serveFile(QStringLiteral("other-version.exe"));
            break;
        case Serve::OlderThanRunning:
            // The server announces that version too: only the running program's is newer.
            announced = olderVersion;
            serveFile(QStringLiteral("older.exe"));
            break;
        case Serve::WithoutVersion:
            serveFile(QStringLiteral("no-version.exe"));
            break;
        }
        LogCapture log;
        UpdateDialogState* dialog = openDialog(url);
        download(dialog);
        QVERIFY(advanceUntil([&] { return dialog->downloadFailed(); }));
        expectFailedState(dialog, toast, log);
        // The link can hold anything (even "404"): it is never part of what the failure shows or logs.
        QVERIFY2(!shell->lastToast().contains(downloadPath), qPrintable(shell->lastToast()));
        // Looks just at the lines that report the failure; other log lines may mention the path.
        for (const QString& line : log.lines())
            QVERIFY2(!line.startsWith(QStringLiteral("下载失败: ")) || !line.contains(downloadPath),
                     qPrintable(line));
    }

    void invalidLinkFailsBeforeAnyRequest_data() { addLinkRows(); }
    // Asks the server for all requests and not for one path, since a bad link could lead to any
    // address.
    void invalidLinkFailsBeforeAnyRequest()
    {
        QFETCH(QString, link);
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link);
        download(dialog);
        QVERIFY(advanceUntil([&] { return dialog->downloadFailed(); }));
        expectFailedState(dialog, QStringLiteral("下载失败：Exception: 无效的下载链接"), log);
        QVERIFY(fixture->server().requests().isEmpty());
    }

    void fileThatCannotBeCreated()
    {
        // The temporary folder lies under a plain file: no folder, no file can be made there.
        const QString blocker = temporary->filePath(QStringLiteral("plain"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A path below a plain file cannot be created whatever the user's rights are, so the
        // failure also occurs when the tests run as root.
        seams.temporaryFolder = [blocker] { return blocker + QStringLiteral("/tmp"); };
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QVERIFY(advanceUntil([&] { return dialog->downloadFailed(); }));
        expectFailedState(dialog, QStringLiteral("下载失败：无法创建文件"), log);
    }

    // The text returned by the launch seam reaches the toast unchanged after the prefix. This seam
    // records nothing, so the zero starts required by expectFailedState() hold although the launch
    // was tried.
    void installerThatCannotStart()
    {
        fixture->server().injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
        seams.launch = [](const QString&) -> std::optional<QString> {
            return QStringLiteral("Cannot start the installer: Exec format error");
        };
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QVERIFY(advanceUntil([&] { return dialog->downloadFailed(); }));
        expectFailedState(dialog, QStringLiteral("下载失败：Cannot start the installer: Exec format error"),
                          log);
        QVERIFY(exitCodes.isEmpty());
    }

    void fileChangedAfterTheCheckIsNeverStarted_data()
    {
        QTest::addColumn<bool>("swap"); // replaced by another file, else changed in place
        QTest::newRow("changed") << false;
        QTest::newRow("swapped") << true;
    }
    // The check sees the intact file and its good verdict is passed on, so the change can be
    // caught only by comparing the file again between the check and the start.
    void fileChangedAfterTheCheckIsNeverStarted()
    {
        QFETCH(bool, swap);
        fixture->server().injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
        const QString other = files.filePath(QStringLiteral("other.exe"));
        // The real check, then someone changes the file before it is started.
        seams.verify = [swap, other](const QString& path, const QString& publisher, const QString& caFile) {
            const CodeSignature::Verdict verdict = CodeSignature::verify(path, publisher, caFile);
            // Grants the owner write access first, so that the append below can open the file
            // whatever mode the download gave it.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (swap) {
                // QFile::copy() does not overwrite, so the old file has to go first. The new one
                // sits at the same path, which means the path alone cannot reveal the swap.
                QFile::remove(path);
                QFile::copy(other, path);
            } else {
                QFile file(path);
                if (file.open(QIODevice::Append))
                    file.write("MZ");
            }
            return verdict;
        };
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QVERIFY(advanceUntil([&] { return dialog->downloadFailed(); }));
        expectFailedState(dialog, QStringLiteral("下载失败：Exception: 安装包在签名校验后被改动或替换"), log);
    }

    void silentServerTimesOutOnTheClock()
    {
        fixture->server().injectFault(PracticeFault::silent(), 1, downloadPath);
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        // The request must have reached the server before the clock moves. Otherwise the time
        // could pass before the transfer and its time-out exist.
        QTRY_COMPARE(fixture->server().requests(downloadPath).size(), 1);
        // The limit lies between the two checks: still downloading at 1799 s, timed out by 1801 s.
        Clock::instance().advance(1799s);
        // A time-out would have aborted the transfer inside advance(); what that posted runs now.
        QCoreApplication::processEvents();
        QVERIFY(dialog->isDownloading());
        Clock::instance().advance(2s);
        QTRY_VERIFY(dialog->downloadFailed());
        expectFailedState(dialog, QStringLiteral("下载失败：连接超时"), log);
    }

    // One dialog goes through two attempts. The first must end as cancelled with the user's
    // reason; the second must clear the failed state, use another token and reach the installer.
    void cancelThenRetryWithANewHandle()
    {
        fixture->server().injectFault(PracticeFault::silent(), 1, downloadPath);
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QTRY_COMPARE(fixture->server().requests(downloadPath).size(), 1);
        // A QPointer turns null if the token is deleted with its attempt, so the later comparison
        // with the second token cannot touch a dead object.
        QPointer<CancelToken> first = dialog->cancelToken();
        QVERIFY(first);
        QVERIFY(dialog->isDownloading());
        dialog->cancelOrExit();
        QTRY_VERIFY(dialog->downloadFailed());
        QCOMPARE(first->reason(), QStringLiteral("用户取消下载"));
        expectFailedState(dialog, QStringLiteral("下载失败：Download cancelled: 用户取消下载"), log);

        fixture->server().injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
        download(dialog);
        QVERIFY(!dialog->downloadFailed());
        QVERIFY(dialog->cancelToken() != first.data());
        QVERIFY(advanceUntil([&] { return started->count() == 1; }));
    }

    // Once the installer runs, cancelling changes just what the dialog shows. The attempt goes on,
    // so the toast and the exit 2 s later still come.
    void cancelWhileTheInstallerRunsOnlyShowsTheOffer()
    {
        const std::shared_ptr<Gate> running = holdTheInstaller();
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QVERIFY(advanceUntil([&] { return running->reached.load(); }));
        dialog->cancelOrExit();
        QVERIFY(!dialog->isDownloading());
        QVERIFY(!dialog->downloadFailed());
        running->open.store(true);
        QTRY_COMPARE(shell->lastToast(), QStringLiteral("下载完成，请按照提示完成安装"));
        Clock::instance().advance(2s);
        QCOMPARE(exitCodes, QList<int>{0});
    }

    // The dialog goes while its installer runs, and the installer returns before the dialog's state is
    // deleted: no toast, no failure shown, and the program does not end.
    void installerReturningAfterTheDialogHasGone()
    {
        const std::shared_ptr<Gate> running = holdTheInstaller();
        UpdateDialogState* dialog = openDialog(link());
        // Keeps the task, unlike download(), because nothing on screen tells when this attempt has
        // ended; its done flag does.
        const auto attempt = startTask(dialog->_downloadAndInstall());
        QVERIFY(advanceUntil([&] { return running->reached.load(); }));
        // Takes the dialog's route out of the stack while the state object stays alive. The
        // attempt must notice that it is no longer shown; the state's destructor has not cancelled
        // it.
        shell->replaceAllScreens(QStringLiteral("Elsewhere"));

        running->open.store(true);
        // Also stops at the first toast, so an unwanted one is reported at once and not after the
        // full 15 s of real time.
        QVERIFY(QTest::qWaitFor([&] { return attempt->done || !shell->textToasts().isEmpty(); }, 15000));
        QVERIFY2(shell->textToasts().isEmpty(), qPrintable(shell->textToasts().join(QLatin1Char('|'))));
        QVERIFY(attempt->done);
        QCOMPARE(started->count(), 1);
        QVERIFY(!dialog->downloadFailed());
        // Passes the 2 s after which a shown dialog would have ended the program.
        Clock::instance().advance(3s);
        QCOMPARE(exitCodes, QList<int>{});
    }

    // A cancel while the file is checked or the installer starts cannot stop that step: the attempt ends when
    // the step does, and the dialog shows the offer until then. A newer attempt started from there is never
    // changed by the older one's end.
    void cancelledAttemptEndsLate_data()
    {
        QTest::addColumn<bool>("inCheck");  // cancelled in the check, else while the installer fails to start
        QTest::addColumn<bool>("retried");  // a newer attempt runs when the cancelled one ends
        QTest::addColumn<QString>("toast"); // empty: none, the newer attempt goes on as it was
        const QString startFailure = QStringLiteral("Cannot start the installer: Exec format error");
        // The two steps report differently: an attempt cancelled in the check ends as cancelled,
        // while one cancelled during the start ends with the start's own failure.
        QTest::newRow("in the check")
            << true << false << QStringLiteral("下载失败：Download cancelled: 用户取消下载");
        QTest::newRow("in the check, retried") << true << true << QString();
        QTest::newRow("start fails") << false << false << QStringLiteral("下载失败：") + startFailure;
        QTest::newRow("start fails, retried") << false << true << QString();
    }
    void cancelledAttemptEndsLate()
    {
        QFETCH(bool, inCheck);
        QFETCH(bool, retried);
        QFETCH(QString, toast);
        fixture->server().injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
        const auto held = std::make_shared<Gate>();
        if (inCheck)
            seams.verify = [held](const QString& path, const QString& publisher, const QString& caFile) {
                // Holds before the real check, so the cancel arrives first and the check then
                // still gives a good verdict. It is the cancel, not the file, that must prevent
                // the start.
                held->pass();
                return CodeSignature::verify(path, publisher, caFile);
            };
        else
            seams.launch = [held](const QString&) -> std::optional<QString> {
                held->pass();
                return QStringLiteral("Cannot start the installer: Exec format error");
            };
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QVERIFY(advanceUntil([&] { return held->reached.load(); }));
        dialog->cancelOrExit();
        QVERIFY(!dialog->isDownloading());
        QVERIFY(!dialog->downloadFailed());
        if (retried) {
            // The newer attempt gets no answer and so stays in Downloading. Any change seen in the
            // dialog after the gate opens must then come from the older attempt.
            fixture->server().injectFault(PracticeFault::silent(), 1, downloadPath);
            download(dialog);
            // One request from the cancelled attempt and one from the retry: the newer attempt is
            // known to be running before the older one is let go.
            QTRY_COMPARE(fixture->server().requests(downloadPath).size(), 2);
        }

        held->open.store(true);
        // Both outcomes of the older attempt end the wait, the logged failure and an unwanted
        // start, so the next line can tell them apart without running into a time-out.
        QTRY_VERIFY(log.contains(QStringLiteral("下载失败: ")) || started->count() > 0);
        // The installer of an attempt cancelled in its check is never started.
        QCOMPARE(started->count(), 0);
        if (!retried) {
            expectFailedState(dialog, toast, log);
            return;
        }
        QVERIFY(dialog->isDownloading());
        QVERIFY(!dialog->downloadFailed());
        QCOMPARE(shell->lastToast(), QString());
        // The token must be the newer attempt's and still uncancelled: the older attempt's end may
        // neither clear it nor cancel it.
        QVERIFY(dialog->cancelToken() && !dialog->cancelToken()->isCancelled());
    }

    // The procedure alone: the steps it shows and the kind it gives each failure where the cause is known.
    void procedureSteps_data() { addStepRows(); }
    // Runs the procedure without a dialog and records its signals. The checks compare the steps,
    // the failure kind and the number of endings, and tie the count of installer starts to the
    // count of successful ends.
    void procedureSteps()
    {
        QFETCH(int, cause);
        QFETCH(QString, steps);
        QFETCH(QString, kind);
        PracticeServer& server = fixture->server();
        QString url = link();
        // A body large enough to arrive in several pieces.
        QByteArray large = installer;
        // The added 8 MiB spoil the signed file, which does not matter: both cases that download
        // it must fail before the check.
        large.append(QByteArray(8 * 1024 * 1024, 'x'));
        const QUrl largeUrl =
            server.addDownload(QStringLiteral("large.exe"), PracticeDownload::ofBytes(large));
        struct rlimit savedLimit = {};
        bool limited = false;
        const auto unlimit = [&savedLimit, &limited] {
            // Does its work once: the flag is cleared as it is read, so the explicit call below
            // and the scope guard do not both restore the limit.
            if (std::exchange(limited, false))
                setrlimit(RLIMIT_FSIZE, &savedLimit);
        };
        // The limit applies to the whole process. A failed QVERIFY returns from the test early,
        // and without the guard later tests could not write larger files either.
        const auto unlimitOnReturn = qScopeGuard(unlimit);
        switch (Cause(cause)) {
        case Cause::None:
        case Cause::Cancelled:
            server.injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
            break;
        case Cause::Elsewhere:
            seams.installerRunsHere = false;
            break;
        case Cause::InvalidLink:
            url = QStringLiteral("file:///etc/passwd");
            break;
        case Cause::NoFolder:
            // The proc file system does not let folders be created, so this fails for every user,
            // root included.
            seams.temporaryFolder = [] { return QStringLiteral("/proc/self/no-such-folder"); };
            break;
        case Cause::Status404:
        case Cause::Status403:
        case Cause::Status401:
        case Cause::Status500: {
            const int status = Cause(cause) == Cause::Status404   ? 404
                               : Cause(cause) == Cause::Status403 ? 403
                               : Cause(cause) == Cause::Status401 ? 401
                                                                  : 500;
            server.injectFault(PracticeFault::httpStatus(status), 1, downloadPath);
            break;
        }
        case Cause::Silent:
            server.injectFault(PracticeFault::silent(), 1, downloadPath);
            break;
        case Cause::NothingListening:
            url = QStringLiteral("https://127.0.0.1:%1").arg(closedPort()) + downloadPath;
            break;
        case Cause::FileSizeLimit: {
            // Files of this process may grow to 64 KiB only: a longer write fails (EFBIG, the signal
            // ignored).
            std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
            // Lowers the soft limit alone. The hard limit stays as it was, so an unprivileged
            // process may raise the soft one again.
            struct rlimit small = savedLimit;
            small.rlim_cur = 64 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            // Set after the limit has really changed, so the guard restores nothing unless there
            // is a saved value to restore.
            limited = true;
            url = largeUrl.toString();
            break;
        }
        case Cause::DeletedWhileDownloading:
            url = largeUrl.toString();
            break;
        case Cause::EmptyBody:
            server.injectFault(PracticeFault::rawBody(QByteArray()), 1, downloadPath);
            break;
        case Cause::Unsigned:
            server.injectFault(PracticeFault::rawBody(SignedPe::program()), 1, downloadPath);
            break;
        case Cause::ChangedAfterCheck:
            server.injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
            seams.verify = [](const QString& path, const QString& publisher, const QString& caFile) {
                const CodeSignature::Verdict verdict = CodeSignature::verify(path, publisher, caFile);
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                QFile file(path);
                if (file.open(QIODevice::Append))
                    file.write("MZ");
                return verdict;
            };
            break;
        case Cause::StartFails:
            server.injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
            seams.launch = [](const QString&) -> std::optional<QString> {
                return QStringLiteral("Cannot start the installer: Exec format error");
            };
            break;
        }

        UpdateProcedure procedure(url, QStringLiteral("v") + announcedVersion, seams);
        // Starts with the step held before run(), because the signal reports changes and would
        // leave out the initial one.
        QStringList seen{nameOf(procedure.step())};
        bool deleted = false;
        // The signal also reports progress within a step, so a name is added when it differs from
        // the last one. Returning to Ready after Downloading is therefore still recorded.
        connect(&procedure, &UpdateProcedure::changed, this, [&] {
            if (nameOf(procedure.step()) != seen.last())
                seen.append(nameOf(procedure.step()));
            // Removes the file once, after the first bytes have counted. On POSIX systems an open
            // file can be unlinked and still written to, so the download goes on and the loss
            // shows when the file is looked up by its path.
            if (Cause(cause) == Cause::DeletedWhileDownloading && !deleted && procedure.progress() > 0)
                deleted = QFile::remove(procedure.savePath());
        });
        // A list and not a flag, so that an attempt reporting its failure twice is caught by the
        // size check.
        QList<Update::FailureKind> failures;
        connect(&procedure, &UpdateProcedure::failed, this,
                [&failures](Update::FailureKind failed, const QString&) { failures.append(failed); });
        int ended = 0;
        connect(&procedure, &UpdateProcedure::installerEnded, this, [&ended] { ++ended; });
        startTask(procedure.run());
        // Comes right after the start, before the event loop runs again. The expected steps still
        // begin with Ready Downloading, so run() has to get that far before startTask() returns.
        if (Cause(cause) == Cause::Cancelled)
            procedure.cancel();
        // Ready does not count as an end, although a cancelled attempt passes through it: its
        // failure is still to come.
        const auto over = [&procedure] {
            return procedure.step() == UpdateProcedure::Step::Finished ||
                   procedure.step() == UpdateProcedure::Step::Failed;
        };
        // The Elsewhere step has no following one, so waiting for Finished or Failed would run
        // into the limit.
        if (Cause(cause) != Cause::Elsewhere)
            QVERIFY(advanceUntil(over, 10s));
        // Lifts the file size limit before the comparisons, whose output may itself go to a file.
        unlimit();

        QCOMPARE(seen.join(QLatin1Char(' ')), steps);
        QCOMPARE(procedure.failureKind() ? nameOf(*procedure.failureKind()) : QString(), kind);
        QCOMPARE(failures.size(), kind.isEmpty() ? 0 : 1);
        QCOMPARE(ended, procedure.step() == UpdateProcedure::Step::Finished ? 1 : 0);
        // Ties the record to the signal: one start when the procedure finished, none after a
        // failure. In the case where the start fails, the test's own seam records nothing.
        QCOMPARE(started->count(), ended);
        if (Cause(cause) == Cause::DeletedWhileDownloading)
            QVERIFY(deleted);
    }

    void exitInTheOfferDownloadsNothing()
    {
        UpdateDialogState* dialog = openDialog(link());
        dialog->cancelOrExit();
        QCOMPARE(exitCodes, QList<int>{0});
        QVERIFY(!dialog->isDownloading());
        QVERIFY(fixture->httpCaughtUp());
        QVERIFY(fixture->server().requests(downloadPath).isEmpty());
        // Not even an attempt's folder may exist, so leaving from the offer must not have begun an
        // attempt.
        QVERIFY(QDir(temporary->path()).isEmpty());
    }

    // Removing the route and then the state stands for closing the dialog during a download. The
    // attempt must be cancelled with its own reason, clean up and stay silent, unlike a cancel by
    // the user, which shows a toast.
    void disposalCancelsTheAttempt()
    {
        fixture->server().injectFault(PracticeFault::silent(), 1, downloadPath);
        LogCapture log;
        UpdateDialogState* dialog = openDialog(link());
        download(dialog);
        QTRY_COMPARE(fixture->server().requests(downloadPath).size(), 1);
        QPointer<CancelToken> token = dialog->cancelToken();
        QString reason;
        // Copies the reason while the signal is being sent, because the token may be gone by the
        // time the test looks.
        connect(token, &CancelToken::cancelledNow, this, [&reason, token] { reason = token->reason(); });
        // The dialog goes with its route, and its state with it.
        shell->replaceAllScreens(QStringLiteral("Elsewhere"));
        state.reset();
        QTRY_COMPARE(reason, QStringLiteral("Dialog disposed"));
        // The attempt's folder goes when the attempt has ended, after any failure it would report.
        QTRY_VERIFY(QDir(temporary->path()).isEmpty());
        QVERIFY(!log.contains(QStringLiteral("下载失败: ")));
        QCOMPARE(shell->lastToast(), QString());
    }

    void progressFromTheLengthHeader_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");    // -1: no length header
        QTest::addColumn<double>("progress"); // -1: the bar is left as it is
        QTest::addColumn<int>("percent");
        QTest::newRow("99.9 % received") << qint64(999) << qint64(1000) << 0.999 << 99;
        QTest::newRow("no length header") << qint64(500) << qint64(-1) << -1.0 << 0;
        QTest::newRow("a total of 0") << qint64(10) << qint64(0) << -1.0 << 0;
        QTest::newRow("more than announced") << qint64(1100) << qint64(1000) << 1.0 << 100;
    }
    // An unknown share must come back as an empty optional, not as 0, so that the caller can leave
    // the bar alone. The row with 1100 of 1000 bytes gives 1.0 and 100 %: the share is limited to
    // the whole.
    void progressFromTheLengthHeader()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, progress);
        QFETCH(int, percent);
        const std::optional<double> share = UpdateProcedure::progressOf(received, total);
        QCOMPARE(share.has_value(), progress >= 0);
        QCOMPARE(UpdateDialogState::percentOf(share.value_or(0)), percent);
        if (share)
            QCOMPARE(*share, progress);
    }

    void percentIsTruncated_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("percent");
        QTest::newRow("99.9 %") << 0.999 << 99;
        // As a double, 0.29 * 100 is 28.999999999999996, which plain truncation would turn into
        // 28. The conversion has to absorb that error and still give 99 for 0.999.
        QTest::newRow("29 % exactly") << 0.29 << 29;
        QTest::newRow("all") << 1.0 << 100;
        QTest::newRow("none") << 0.0 << 0;
    }
    void percentIsTruncated()
    {
        QFETCH(double, progress);
        QFETCH(int, percent);
        QCOMPARE(UpdateDialogState::percentOf(progress), percent);
    }

    void safeFileNames_data() { addNameRows(); }
    // Puts the path behind a fixed origin, since the function takes a whole link. The second check
    // joins the expected name to a folder: a name with a separator or ".." would end up elsewhere.
    void safeFileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        const QUrl url(QStringLiteral("https://127.0.0.1:8443") + path);
        QCOMPARE(InstallerFiles::safeFileName(url), name);
        // Joined to a folder, it stays right inside it.
        const QDir folder(temporary->path());
        QCOMPARE(QFileInfo(folder.filePath(name)).absolutePath(),
                 QFileInfo(folder.path()).absoluteFilePath());
    }

    // Sent in chunks without a length header: the bar stays empty and the text at 0 % until the installer
    // starts.
    void downloadWithoutLength()
    {
        PracticeServer& server = fixture->server();
        const QUrl url =
            server.addDownload(QStringLiteral("chunked.exe"), PracticeDownload::ofBytes(installer, false));
        UpdateDialogState* dialog = openDialog(url.toString());
        QList<double> seen;
        // Connected before the download starts, so every value the dialog shows is recorded,
        // including those at the start of the attempt.
        connect(dialog, &UpdateDialogState::changed, this,
                [&seen, dialog] { seen.append(dialog->downloadProgress()); });
        download(dialog);
        QVERIFY(advanceUntil([&] { return started->count() == 1; }));
        QCOMPARE(started->contents.first(), installer);
        // Without this the loop below would pass for a dialog that never reported a change.
        QVERIFY(!seen.isEmpty());
        for (const double progress : seen)
            QCOMPARE(progress, 0.0);
        QVERIFY(dialog->isDownloading());
        QCOMPARE(dialog->percent(), 0);
        const auto requests = server.requests(PracticeDownloads::encodedPath(QStringLiteral("chunked.exe")));
        QCOMPARE(requests.size(), 1);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("to");
        QTest::newRow("same origin: followed") << int(RedirectTo::SameOrigin);
        // The download carries no token, so another https origin may serve it.
        QTest::newRow("another https origin: followed") << int(RedirectTo::OtherHttpsOrigin);
        QTest::newRow("https to http: refused") << int(RedirectTo::PlainHttp);
    }
    // Serves a link that redirects to the real file. Accepted redirects must deliver the same
    // bytes without the token; the step down to plain HTTP must fail before the second request is
    // sent.
    void redirects()
    {
        QFETCH(int, to);
        const bool toPlainHttp = RedirectTo(to) == RedirectTo::PlainHttp;
        fixture->signIn(); // a stored token, which neither hop may carry
        PracticeServer& server = fixture->server();
        const QString target = QStringLiteral("target.exe");
        server.addDownload(target, PracticeDownload::ofBytes(installer));
        QUrl location = toPlainHttp ? server.plainDownloadUrl(target) : server.downloadUrl(target);
        // The simulator by its other name is another origin with the same certificate.
        if (RedirectTo(to) == RedirectTo::OtherHttpsOrigin)
            location.setHost(QStringLiteral("localhost"));
        const QUrl url =
            server.addDownload(QStringLiteral("moved.exe"), PracticeDownload::redirect(location));
        LogCapture log;
        UpdateDialogState* dialog = openDialog(url.toString());
        download(dialog);
        const QString targetPath = PracticeDownloads::encodedPath(target);
        if (!toPlainHttp) {
            QVERIFY(advanceUntil([&] { return started->count() == 1; }));
            QCOMPARE(started->contents.first(), installer);
            // Saved under the name of the link the server announced.
            QCOMPARE(QFileInfo(started->paths.first()).fileName(), QStringLiteral("moved.exe"));
            QCOMPARE(server.requests(targetPath).size(), 1);
            QVERIFY(!server.requests(targetPath).first().hasHeader("X-Token"));
            return;
        }
        QVERIFY(advanceUntil([&] { return dialog->downloadFailed(); }));
        expectFailedState(dialog, QStringLiteral("下载失败：Redirect from https to http refused"), log);
        QVERIFY(server.requests(targetPath).isEmpty()); // the plain-HTTP target is never asked
    }

    void utf8NameSavesUnderItsDecodedName()
    {
        // Given without a path, because the link used here is not downloadPath and a fault bound
        // to that path would not answer it.
        fixture->server().injectFault(PracticeFault::rawBody(installer), 1);
        UpdateDialogState* dialog = openDialog(fixture->server().origin().toString() +
                                               QStringLiteral("/download/%E5%AE%89%E8%A3%85.exe"));
        download(dialog);
        QVERIFY(advanceUntil([&] { return started->count() == 1; }));
        QCOMPARE(QFileInfo(started->paths.first()).fileName(), QStringLiteral("安装.exe"));
    }

private:
    // Built on each call, since init() starts a new server for every test and its origin may
    // change.
    QString link() const { return fixture->server().origin().toString() + downloadPath; }

    // The dialog's state over a launch screen, shown while its route is in the recording shell's stack.
    UpdateDialogState* openDialog(const QString& appUrlWin)
    {
        // Lays a fresh screen underneath first, so the dialog's route is the one that
        // replaceAllScreens() in a test takes away.
        shell->replaceAllScreens(QStringLiteral("LaunchPage"));
        const VersionInfo info{announced, appUrlWin};
        const UpdateDialogRequest request{info, seams};
        const RouteId route = Shell::openDialog(request);
        QPointer<RecordingShell> stack = shell.get();
        // Replaces and destroys any earlier state, so a pointer returned before is invalid after
        // this call. The callback holds the shell through a QPointer and answers "not shown" once
        // the shell is gone.
        state = std::make_unique<UpdateDialogState>(
            request, [stack, route] { return stack && stack->isShown(route); });
        return state.get();
    }

    // The signed installer is served, and its start waits at the gate given until the test opens it; it
    // is recorded as started before it waits.
    std::shared_ptr<Gate> holdTheInstaller()
    {
        fixture->server().injectFault(PracticeFault::rawBody(installer), 1, downloadPath);
        const auto gate = std::make_shared<Gate>();
        // The capture copies the recording seam from init() before the assignment replaces it, so
        // the new seam wraps the old one and does not call itself. Must run before openDialog(),
        // which hands the seams over.
        seams.launch = [gate, record = seams.launch](const QString& path) {
            const std::optional<QString> failure = record(path);
            gate->pass();
            return failure;
        };
        return gate;
    }

    // "立即更新" or "重试": the attempt runs on its own, as the button starts it.
    void download(UpdateDialogState* dialog) { startTask(dialog->_downloadAndInstall()); }

    // Checks everything a failed attempt must leave: the flags, the toast, the log line, no start
    // and no folder. The toast is compared as a beginning. The last wait looks for entries named
    // after the update, because a test may have put a file of its own into the temporary folder.
    void expectFailedState(UpdateDialogState* dialog, const QString& toast, const LogCapture& log)
    {
        QTRY_VERIFY(dialog->downloadFailed());
        QVERIFY(!dialog->isDownloading());
        QVERIFY2(shell->lastToast().startsWith(toast), qPrintable(shell->lastToast()));
        // Shows that the failure was a plain text toast and the latest one. value() gives an empty
        // string for an empty list, so a missing toast fails the comparison and does not crash the
        // test.
        QCOMPARE(shell->textToasts().value(shell->textToasts().size() - 1), shell->lastToast());
        QVERIFY(log.contains(QStringLiteral("下载失败: ")));
        QCOMPARE(started->count(), 0);
        // Nothing of the attempt is left behind.
        QTRY_VERIFY(QDir(temporary->path())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .filter(QStringLiteral("quorvane-update"))
                        .isEmpty());
    }

    SignedPe::Pki pki;
    // Holds the signed installers and the combined trust file for the whole run, apart from the
    // per-test folder that must be found empty.
    QTemporaryDir files;
    QByteArray installer;
    std::unique_ptr<ServerFixture> fixture;
    std::unique_ptr<RecordingShell> shell;
    // Owns the dialog's state; tests work with the plain pointer from openDialog() and reset this
    // one to destroy it.
    std::unique_ptr<UpdateDialogState> state;
    std::unique_ptr<QTemporaryDir> temporary;
    std::shared_ptr<Started> started;
    // Tests change these before openDialog() or before building an UpdateProcedure; init() sets
    // them anew for the next test.
    UpdateProcedure::Seams seams;
    QList<int> exitCodes;
    Shell::ExitHandler previousExit;
    QString announced; // the version the dialog offers
};

QUORVANE_TEST_MAIN(UpdateTest)
#include "tst_update.moc"
