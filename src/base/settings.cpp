#include "base/settings.h"

#include "quorvane_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// The settings, described here once: the command line's options and --help, the settings file's keys, and,
// generated from this table when the program is built (tools/settings_doc), the commented settings file that
// the package installs, the manual page's options and the administrators' table in docs/administration.md.
struct Option
{
    const char* key;
    QString InstallationSettings::*field;
    const char* fallback;
    const char* valueName;
    const char* help;
    const char* shownDefault = nullptr; // what an empty fallback means, where it means more than none
};

const Option options[] = {
    {"api-origin", &InstallationSettings::apiOrigin, "https://127.0.0.1:8443", "url",
     "HTTPS origin of the service's REST API. Any other scheme (http:// among them) ends the program at "
     "start "
     "with exit status 2 and the reason on standard error, as a wrong command line does."},
    {"client-key-half", &InstallationSettings::clientKeyHalf, "", "base64",
     "Client half of the question key (Base64 of 32 bytes)."},
    {"installer-publisher", &InstallationSettings::installerPublisher, "Quorvane", "name",
     "Publisher that a downloaded installer's signature must name (the signer certificate's common name)."},
    {"ca-certs", &InstallationSettings::caCertsFile, "", "file",
     "PEM file of extra trusted CA certificates, for a self-hosted or test server or a test installer's "
     "signer. They add trust; certificate checks stay on. A file that gives no certificate is reported once "
     "at start-up (no CA certificates read from)."},
    {"log-file", &InstallationSettings::logFile, "", "file",
     "Also append the debug lines to this file: a regular file or a new one. A FIFO, a device, a folder or a "
     "path that cannot be written is said once on standard error (log file not used) and not used, without "
     "waiting."},
    {"proxy", &InstallationSettings::proxy, "", "proxy",
     "The proxy of every connection (the service's API, its relay, pictures, the installer download): "
     "http://host:port, host:port or socks5://host:port, or none for direct connections. Connections to this "
     "computer itself never go through a proxy. A proxy that asks for a user name and password (HTTP 407) is "
     "not answered; the debug line says so.",
     "the system's configuration (the environment's https_proxy, http_proxy and no_proxy, else the desktop's "
     "setting; on Windows the system's Internet settings)"},
    {"allow-plain-relay", &InstallationSettings::allowPlainRelay, "false", "true|false",
     "true: also open a relay address without TLS (ws://), for a service that has no TLS relay. UNSAFE: the "
     "login code, the class id and every relay message, the decrypted questions among them, then cross the "
     "network in clear. With false such an address is refused: the link fails and the debug line says why. "
     "Any other value ends the program at start with exit status 2."},
};

// A settings file is a few lines; anything much larger is not one.
constexpr qsizetype maxFileBytes = 64 * 1024;

const Option* findOption(const QString& key)
{
    for (const Option& option : options)
        if (key == QLatin1String(option.key))
            return &option;
    return nullptr;
}

QString shownDefault(const Option& option)
{
    if (*option.fallback)
        return QString::fromLatin1(option.fallback);
    return QString::fromLatin1(option.shownDefault ? option.shownDefault : "none");
}

QString configFileDescription()
{
#ifdef Q_OS_WIN
    return QStringLiteral("quorvane.conf beside quorvane.exe");
#else
    return InstallationSettings::configFile();
#endif
}

// The help of each option wrapped to a terminal's 80 columns, beside the option.
QString helpText()
{
    QString text =
        QStringLiteral("Usage: quorvane [options]\n"
                       "The teacher's client of the mock-interview practice service.\n\nOptions:\n");
    constexpr int namesWidth = 28;
    constexpr int lineWidth = 79;
    const QString indent(namesWidth + 3, QLatin1Char(' '));
    const auto line = [&](const QString& names, const QString& help) {
        QString current = QStringLiteral("  ") + names.leftJustified(namesWidth) + QLatin1Char(' ');
        if (current.size() > indent.size()) {
            text += QStringLiteral("  ") + names + QLatin1Char('\n');
            current = indent;
        }
        for (const QString& word : help.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const bool first = current.size() == indent.size();
            if (!first && current.size() + 1 + word.size() > lineWidth) {
                text += current + QLatin1Char('\n');
                current = indent;
            } else if (!first) {
                current += QLatin1Char(' ');
            }
            current += word;
        }
        text += current + QLatin1Char('\n');
    };
    for (const Option& option : options) {
        line(QStringLiteral("--%1 <%2>").arg(QLatin1String(option.key), QLatin1String(option.valueName)),
             QString::fromLatin1(option.help) + QStringLiteral(" Default: %1.").arg(shownDefault(option)));
    }
    line(QStringLiteral("-h, --help"), QStringLiteral("Print this help and end."));
    line(QStringLiteral("-v, --version"), QStringLiteral("Print the version and end."));
    text +=
        QStringLiteral("\nEach option can also be set by the same key in %1; an option given here wins.\n")
            .arg(configFileDescription());
    return text;
}
} // namespace

QList<InstallationSettings::Key> InstallationSettings::keys()
{
    QList<Key> keys;
    for (const Option& option : options)
        keys.append({QString::fromLatin1(option.key), QString::fromLatin1(option.fallback),
                     QString::fromLatin1(option.valueName), QString::fromLatin1(option.help),
                     shownDefault(option)});
    return keys;
}

InstallationSettings::CommandLine InstallationSettings::parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    parser.addOptions({help, version});
    for (const Option& option : options)
        parser.addOption({QString::fromLatin1(option.key), QString::fromLatin1(option.help),
                          QLatin1String(option.valueName)});

    CommandLine result;
    const auto stop = [&result](const QString& reply, int exitCode) {
        result.run = false;
        result.reply = reply;
        result.exitCode = exitCode;
        return result;
    };
    if (!parser.parse(arguments))
        return stop(parser.errorText() + QStringLiteral("\nTry 'quorvane --help'.\n"), 2);
    if (!parser.positionalArguments().isEmpty())
        return stop(QStringLiteral("Unexpected argument: %1\nTry 'quorvane --help'.\n")
                        .arg(parser.positionalArguments().constFirst()),
                    2);
    if (parser.isSet(help))
        return stop(helpText(), 0);
    if (parser.isSet(version))
        return stop(QStringLiteral("quorvane %1\n").arg(QLatin1String(QUORVANE_VERSION)), 0);
    for (const Option& option : options) {
        const QString key = QString::fromLatin1(option.key);
        if (parser.isSet(key))
            result.options.insert(key, parser.value(key));
    }
    return result;
}

InstallationSettings& InstallationSettings::current()
{
    static InstallationSettings settings = load({}, {});
    return settings;
}

InstallationSettings::FileContents InstallationSettings::parseFile(const QByteArray& text)
{
    FileContents contents;
    QByteArrayView bytes(text);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        contents.problems.append(
            QStringLiteral("the file is UTF-16; save it as UTF-8. Nothing in it is used"));
        return contents;
    }
    const QString decoded = QString::fromUtf8(bytes);
    const QStringList lines = decoded.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString line = lines.at(index).trimmed(); // also drops a Windows line end's "\r"
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const QString where = QStringLiteral("line %1: ").arg(index + 1);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? QString() : line.left(equals).trimmed();
        if (key.isEmpty()) {
            contents.problems.append(where + QStringLiteral("not a \"key = value\" line; ignored"));
            continue;
        }
        if (!findOption(key)) {
            contents.problems.append(where + QStringLiteral("unknown key \"%1\"; ignored").arg(key));
            continue;
        }
        if (contents.values.contains(key))
            contents.problems.append(where + QStringLiteral("\"%1\" set again; this line counts").arg(key));
        contents.values.insert(key, line.mid(equals + 1).trimmed());
    }
    return contents;
}

InstallationSettings InstallationSettings::load(const QMap<QString, QString>& given,
                                                const QString& configFile)
{
    InstallationSettings settings;
    FileContents file;
    if (!configFile.isEmpty()) {
        QFile in(configFile);
        if (in.open(QIODevice::ReadOnly)) {
            const QByteArray text = in.read(maxFileBytes + 1);
            if (text.size() > maxFileBytes)
                file.problems.append(
                    QStringLiteral("larger than %1 bytes; nothing in it is used").arg(maxFileBytes));
            else
                file = parseFile(text);
        } else if (in.exists()) {
            file.problems.append(QStringLiteral("cannot be read: ") + in.errorString());
        }
    }
    for (const QString& problem : std::as_const(file.problems))
        settings.problems.append(QStringLiteral("settings file %1: %2").arg(configFile, problem));

    for (const Option& option : options) {
        const QString key = QString::fromLatin1(option.key);
        QString value = QString::fromLatin1(option.fallback);
        if (given.contains(key))
            value = given.value(key);
        else if (file.values.contains(key))
            value = file.values.value(key);
        settings.*option.field = value;
    }
    return settings;
}

QString InstallationSettings::startRefusal() const
{
    // The password, the captcha answer and the token go to this origin: never without TLS.
    const QUrl origin(apiOrigin, QUrl::StrictMode);
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || origin.host().isEmpty())
        return QStringLiteral("api-origin must be an https:// origin, not '%1'").arg(apiOrigin);
    if (allowPlainRelay != QLatin1String("true") && allowPlainRelay != QLatin1String("false"))
        return QStringLiteral("allow-plain-relay must be true or false, not '%1'").arg(allowPlainRelay);
    return {};
}

QString InstallationSettings::configFile()
{
#ifdef Q_OS_WIN
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvane.conf"));
#else
    return QStringLiteral(QUORVANE_CONFIG_FILE);
#endif
}

#ifndef Q_OS_WIN
namespace {
// The store holds the class's login code and the teacher's name: its folder and file are the user's alone.
// QSettings replaces the file through QSaveFile, which keeps the permissions of the file it replaces, so the
// file is made private before the first write.
void makePrivate(const QString& fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}
} // namespace
#endif

QSettings& Preferences::store()
{
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                              QStringLiteral("teacher"));
#ifndef Q_OS_WIN
    // On Windows the store is the registry under the user's own key.
    static const bool madePrivate = (makePrivate(settings.fileName()), true);
    Q_UNUSED(madePrivate);
#endif
    return settings;
}
