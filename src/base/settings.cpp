#include "base/settings.h"

#include <QCommandLineParser>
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
} // namespace

InstallationSettings& InstallationSettings::current()
{
    static InstallationSettings settings = load({}, {});
    return settings;
}

InstallationSettings InstallationSettings::load(const QStringList& arguments, const QString& configDirectory)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    for (const Option& option : options)
        parser.addOption(
            {QString::fromLatin1(option.key), QString::fromLatin1(option.help), QStringLiteral("value")});
    const bool parsed = !arguments.isEmpty();
    if (parsed)
        parser.process(arguments);

    std::unique_ptr<QSettings> file;
    if (!configDirectory.isEmpty())
        file = std::make_unique<QSettings>(QDir(configDirectory).filePath(QStringLiteral("quorvane.conf")),
                                           QSettings::IniFormat);

    InstallationSettings settings;
    for (const Option& option : options) {
        const QString key = QString::fromLatin1(option.key);
        QString value = QString::fromLatin1(option.fallback);
        if (parsed && parser.isSet(key))
            value = parser.value(key);
        else if (file && file->contains(key))
            value = file->value(key).toString();
        settings.*option.field = value;
    }
    return settings;
}

QSettings& Preferences::store()
{
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                              QStringLiteral("teacher"));
    return settings;
}
