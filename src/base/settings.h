#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QSettings;

// Settings of the installation: a command-line option each, else the same key in the installation's settings
// file (configFile()), else the built-in default.
struct InstallationSettings
{
    QString apiOrigin;
    QString clientKeyHalf;
    QString installerPublisher;
    QString caCertsFile;     // extra trusted CA certificates (PEM); adds trust, never removes checks
    QString logFile;         // debug lines are also appended here when set
    QString proxy;           // empty: the system's proxy configuration; "none": direct; else the proxy to use
    QString allowPlainRelay; // "true": a ws:// relay address is opened too (unsafe; "false" by default)

    // What reading the settings file found wrong (unknown keys, malformed lines), one debug line each. The
    // settings are read before the debug log is set up, so the program writes them out afterwards.
    QStringList problems;

    bool plainRelayAllowed() const { return allowPlainRelay == QLatin1String("true"); }
    // Why these settings cannot start the program (an API origin that is not https://, a value that is
    // not one of its choices), else empty. The program then ends as on a wrong command line.
    QString startRefusal() const;

    // One setting: its option and file key, its built-in default, what its value is (as --help shows it), its
    // help (plain sentences) and its default as a reader is told it ("none", or what an empty one means).
    struct Key
    {
        QString name;
        QString fallback;
        QString valueName;
        QString help;
        QString shownDefault;
    };
    static QList<Key> keys();

    // What the command line asks for. `run` false: print `reply` (to stdout when `exitCode` is 0, else to
    // stderr) and end with `exitCode` instead of starting.
    struct CommandLine
    {
        bool run = true;
        QMap<QString, QString> options; // key name -> value, for the options given
        QString reply;
        int exitCode = 0;
    };
    // Parses `arguments` (argv form, the program first); needs no application object, so --help and --version
    // answer without a display.
    static CommandLine parseCommandLine(const QStringList& arguments);

    // The settings file's text: `key = value` lines, the value taken literally up to the end of its line
    // (commas, backslashes, quotes and "@" included; white space around key and value dropped), a UTF-8 byte
    // order mark accepted, lines starting with "#" or ";" ignored. The same on every platform.
    struct FileContents
    {
        QMap<QString, QString> values; // known keys only; the last line of a key counts
        QStringList problems;          // "line N: ..." for each line that was not taken
    };
    static FileContents parseFile(const QByteArray& text);

    static InstallationSettings& current();
    // The given options over the settings file `configFile` (none when empty or missing) over the defaults.
    static InstallationSettings load(const QMap<QString, QString>& options, const QString& configFile);
    // Where this installation keeps its settings file: beside the executable on Windows, under the system's
    // configuration folder elsewhere (/etc/quorvane/quorvane.conf for a package).
    static QString configFile();
};

// The user's preference store: QSettings in the user's profile. Its in-memory view changes at once on writes.
namespace Preferences {
QSettings& store();
} // namespace Preferences
