#include "framework/log.h"

#include <QFile>
#include <QMutex>
#include <cstdio>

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

void writeLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line =
        QByteArray("[") + (context.category ? context.category : "default") + "] " + message.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    if (logFile) {
        logFile->write(line);
        logFile->flush();
    }
}
} // namespace

void DebugLog::install(const QString& filePath)
{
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
