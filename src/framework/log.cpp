#include "framework/log.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// The descriptor of `path` opened for appending, a regular file or a new one, or the reason it is not
// taken. Nothing here waits: a FIFO or a device is never opened for writing (a FIFO without a reader would
// block the start, a terminal or /dev/full would take the lines), and what is opened is checked again.
std::variant<int, QString> DebugLog::openAppending(const QString& path)
{
    const QString notRegular = QStringLiteral("not a regular file");
#ifdef Q_OS_WIN
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return qt_error_string(int(GetLastError()));
    // A console, a printer port or a pipe named like a file is not a disk file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return notRegular;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return QStringLiteral("cannot use the file");
    }
    return descriptor;
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat before = {};
    if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode))
        return notRegular;
    // Non-blocking: a FIFO put in its place meanwhile fails (no reader) or is caught by the check below.
    const int descriptor =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat opened = {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return notRegular;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
#endif
}

QString DebugLog::install(const QString& filePath)
{
    delete std::exchange(logFile, nullptr);
    QString refusal;
    if (!filePath.isEmpty()) {
        const std::variant<int, QString> opened = openAppending(filePath);
        if (const int* descriptor = std::get_if<int>(&opened)) {
            logFile = new QFile;
            if (!logFile->open(*descriptor, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                               QFileDevice::AutoCloseHandle)) {
                refusal = logFile->errorString();
                delete std::exchange(logFile, nullptr);
            }
        } else {
            refusal = std::get<QString>(opened);
        }
    }
    if (!refusal.isEmpty()) {
        // Said once, before the handler: no debug line is lost for it, none repeats it.
        const QString line = printable(QStringLiteral("quorvane: log file not used: %1: %2")
                                           .arg(QDir::toNativeSeparators(filePath), refusal));
        std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.*.debug=true"));
    qInstallMessageHandler(writeLine);
    return refusal;
}
