// What a hostile server, relay or stored file sends must not crash the client, draw markup, move its token,
// forge debug lines or stall the window; against the practice simulator over real TLS.
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"

#include "api/exam_api.h"
#include "framework/log.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/toast_overlay.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

namespace {
constexpr qsizetype maxReadableChars = 200;
constexpr qsizetype maxLineChars = 2000;

// The debug lines written while it lives, as the log file shows them.
class LogFile
{
public:
    LogFile()
    {
        previousHandler = qInstallMessageHandler(nullptr);
        DebugLog::install(dir.filePath(QStringLiteral("debug.log")));
    }
    ~LogFile()
    {
        DebugLog::install();
        qInstallMessageHandler(previousHandler);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    QStringList lines() const
    {
        QFile file(dir.filePath(QStringLiteral("debug.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir;
    QtMessageHandler previousHandler = nullptr;
};

QString bigText()
{
    return QStringLiteral("大") + QString(5 * 1024 * 1024, QLatin1Char('x'));
}
} // namespace

class HostileInputTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<ServerFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->signIn();
    }
    void cleanup() { fixture.reset(); }

    // A server message with a line break cannot write a line that looks like the client's own.
    void debugLinesEscapeControlCharacters()
    {
        const QString forged = QStringLiteral("[quorvane.http] Request [GET] => PATH: /forged, DATA: null");
        fixture->server().injectFault(
            PracticeFault::envelopeCode(3, QStringLiteral("坏\n") + forged + QStringLiteral("\r\x1b[2K\t")));
        LogFile log;
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        const QStringList lines = log.lines();
        QVERIFY2(!lines.isEmpty(), "nothing written to the log file");
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(forged), qPrintable(line));
        QVERIFY2(lines.contains(QStringLiteral("[quorvane.api] Error in createExam: 坏\\n") + forged +
                                QStringLiteral("\\r\\u001b[2K\\t")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // A 5 MB message is cut in every debug line, with its length noted.
    void debugLinesCutLongTexts()
    {
        const QString big = bigText();
        fixture->server().injectFault(PracticeFault::envelopeCode(3, big));
        LogFile log;
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        QCOMPARE(pulled->failure.value_or(QString()).size(), big.size());
        const QStringList lines = log.lines();
        QVERIFY(!lines.isEmpty());
        const QString noted = QStringLiteral("… (%1 characters)")
                                  .arg(QStringLiteral("Error in createExam: ").size() + big.size());
        bool found = false;
        for (const QString& line : lines) {
            QVERIFY2(line.size() <= maxLineChars + 64, qPrintable(line.left(100)));
            found = found || (line.startsWith(QStringLiteral("[quorvane.api] Error in createExam: 大xxx")) &&
                              line.endsWith(noted));
        }
        QVERIFY2(found, qPrintable(lines.join(QLatin1Char('\n')).left(3000)));
    }

    // The hint of a 5 MB server message, and any toast, holds no more than a person reads.
    void toastTextsCut()
    {
        const QString big = bigText();
        fixture->server().injectFault(PracticeFault::envelopeCode(3, big));
        const LogFile quiet; // the test runner's own handler would print the whole message
        auto pulled = startTask(ExamApi::pullExam());
        QVERIFY(pulled->wait());
        ToastOverlay& toasts = fixture->window().toasts();
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::Hint);
        QCOMPARE(toasts.shownText().size(), maxReadableChars);
        QVERIFY(toasts.shownText().startsWith(QStringLiteral("大xxx")));
        QVERIFY(toasts.shownText().endsWith(QChar(0x2026)));
        QVERIFY(toasts.shownDisplayText().size() <= maxReadableChars);

        toasts.showTextToast(big);
        QCOMPARE(toasts.shownKind(), ToastOverlay::Kind::Text);
        QCOMPARE(toasts.shownText().size(), maxReadableChars);
        const auto* label = fixture->window().findChild<QLabel*>(QStringLiteral("textToast"));
        QVERIFY(label);
        QCOMPARE(label->text().size(), maxReadableChars);

        // A short text stays whole.
        toasts.showHint(QStringLiteral("班级不存在"));
        QCOMPARE(toasts.shownText(), QStringLiteral("班级不存在"));
    }

private:
    std::unique_ptr<ServerFixture> fixture;
};

QUORVANE_TEST_MAIN(HostileInputTest)
#include "tst_hostile_input.moc"
