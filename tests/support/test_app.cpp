/*
 * Gives a test process a throwaway profile and lets tests read the log lines written while a
 * capture is open. Captures share one buffer and a nesting count: the first to open empties the
 * buffer and puts its handler in front of the current one, and the last to close puts that one
 * back. A nested capture therefore also sees lines logged before it opened.
 */
#include "support/test_app.h"

#include "base/settings.h"
#include "common/network_proxy.h"
#include "framework/log.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
QStringList capturedLines;
int captureDepth = 0;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (captureDepth > 0)
        capturedLines.append(DebugLog::printable(message));
    // Passing the message on keeps the normal output while lines are captured.
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

void prepareTestEnvironment()
{
    // Static, so the folder outlives this call and goes when the process exits.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quorvane-test-XXXXXX"));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    DebugLog::install();
    NetworkProxy::install();
}

QString storedLoginText()
{
    return Preferences::store().value(QStringLiteral("teacher_data")).toString();
}

// Installed per capture: the test runner replaces the message handler when it starts and forwards nothing.
LogCapture::LogCapture()
{
    if (captureDepth++ == 0) {
        capturedLines.clear();
        previousHandler = qInstallMessageHandler(captureHandler);
    }
}

LogCapture::~LogCapture()
{
    if (--captureDepth == 0)
        qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    return capturedLines;
}

bool LogCapture::contains(const QString& fragment) const
{
    for (const QString& line : capturedLines)
        if (line.contains(fragment))
            return true;
    return false;
}

// Empties the shared buffer, so an enclosing capture loses its lines too.
void LogCapture::clear()
{
    capturedLines.clear();
}
