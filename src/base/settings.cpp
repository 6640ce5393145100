#include "base/settings.h"

#include "quorvane_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace {
struct Option
{
    const char* key;
    QString InstallationSettings::*field;
    const char* fallback;
    const char* help;
};

const Option options[] = {
    {"api-origin", &InstallationSettings::apiOrigin, "https://127.0.0.1:8443",
     "HTTPS origin of the REST API."},
    {"client-key-half", &InstallationSettings::clientKeyHalf, "",
     "Client half of the question key (Base64 of 32 bytes)."},
    {"installer-publisher", &InstallationSettings::installerPublisher, "Quorvane",
     "Publisher the installer's signature must name."},
    {"ca-certs", &InstallationSettings::caCertsFile, "", "PEM file of extra trusted CA certificates."},
    {"log-file", &InstallationSettings::logFile, "", "Also append debug lines to this file."},
};

QString configFileDescription()
{
#ifdef Q_OS_WIN
    return QStringLiteral("quorvane.conf beside quorvane.exe");
#else
    return InstallationSettings::configFile();
#endif
}

QString helpText()
{
    QString text =
        QStringLiteral("Usage: quorvane [options]\n"
                       "The teacher's client of the mock-interview practice service.\n\nOptions:\n");
    const auto line = [&text](const QString& names, const QString& help) {
        text += QStringLiteral("  %1 %2\n").arg(names, -32).arg(help);
    };
    for (const Option& option : options) {
        const QString fallback = QString::fromLatin1(option.fallback);
        line(QStringLiteral("--%1 <value>").arg(QLatin1String(option.key)),
             QString::fromLatin1(option.help) + (fallback.isEmpty()
                                                     ? QStringLiteral(" Default: none.")
                                                     : QStringLiteral(" Default: %1.").arg(fallback)));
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
                     QString::fromLatin1(option.help)});
    return keys;
}

InstallationSettings::CommandLine InstallationSettings::parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    parser.addOptions({help, version});
    for (const Option& option : options)
        parser.addOption(
            {QString::fromLatin1(option.key), QString::fromLatin1(option.help), QStringLiteral("value")});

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

InstallationSettings InstallationSettings::load(const QMap<QString, QString>& given,
                                                const QString& configFile)
{
    std::unique_ptr<QSettings> file;
    if (!configFile.isEmpty())
        file = std::make_unique<QSettings>(configFile, QSettings::IniFormat);

    InstallationSettings settings;
    for (const Option& option : options) {
        const QString key = QString::fromLatin1(option.key);
        QString value = QString::fromLatin1(option.fallback);
        if (given.contains(key))
            value = given.value(key);
        else if (file && file->contains(key))
            value = file->value(key).toString();
        settings.*option.field = value;
    }
    return settings;
}

QString InstallationSettings::configFile()
{
#ifdef Q_OS_WIN
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvane.conf"));
#else
    return QStringLiteral(QUORVANE_CONFIG_FILE);
#endif
}

QSettings& Preferences::store()
{
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                              QStringLiteral("teacher"));
    return settings;
}
