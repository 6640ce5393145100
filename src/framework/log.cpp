#include "framework/log.h"

#include <QFile>
#include <QMutex>
#include <algorithm>
#include <cstdio>
#include <utility>

Q_LOGGING_CATEGORY(lcApp, "quorvane.app")
Q_LOGGING_CATEGORY(lcTheme, "quorvane.theme")
Q_LOGGING_CATEGORY(lcStore, "quorvane.store")
Q_LOGGING_CATEGORY(lcPlatform, "quorvane.platform")
Q_LOGGING_CATEGORY(lcHttp, "quorvane.http")
Q_LOGGING_CATEGORY(lcApi, "quorvane.api")
Q_LOGGING_CATEGORY(lcConfig, "quorvane.config")
Q_LOGGING_CATEGORY(lcLaunch, "quorvane.launch")
Q_LOGGING_CATEGORY(lcVersion, "quorvane.version")
Q_LOGGING_CATEGORY(lcLogin, "quorvane.login")
Q_LOGGING_CATEGORY(lcRelay, "quorvane.relay")
Q_LOGGING_CATEGORY(lcHome, "quorvane.home")
Q_LOGGING_CATEGORY(lcCrypto, "quorvane.crypto")

namespace {
QFile* logFile = nullptr;

constexpr qsizetype maxLineChars = 2000;

void writeLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line = QByteArray("[") + (context.category ? context.category : "default") + "] " +
                            DebugLog::printable(message).toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    // Windows' C library buffers stderr unless it is a console, which a GUI program's never is (redirected,
    // it is a file or a pipe): each line goes out at once, as someone reading a running program's log
    // expects.
    std::fflush(stderr);
    if (logFile) {
        logFile->write(line);
        logFile->flush();
    }
}
} // namespace

QString DebugLog::printable(const QString& message)
{
    qsizetype kept = std::min(message.size(), maxLineChars);
    if (kept < message.size() && kept > 0 && message.at(kept - 1).isHighSurrogate())
        --kept; // never half a character
    QString line;
    line.reserve(kept + 32);
    for (const QChar c : QStringView(message).left(kept)) {
        if (c == QLatin1Char('\n'))
            line += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            line += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            line += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            line += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            line += c;
    }
    if (kept < message.size())
        line += QStringLiteral("… (%1 characters)").arg(message.size());
    return line;
}

void DebugLog::install(const QString& filePath)
{
    delete std::exchange(logFile, nullptr);
    if (!filePath.isEmpty()) {
        logFile = new QFile(filePath);
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            delete logFile;
            logFile = nullptr;
        }
    }
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.*.debug=true"));
    qInstallMessageHandler(writeLine);
}
