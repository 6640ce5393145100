#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// Settings of the installation: a command-line option each, else the same key in quorvane.conf beside the
// executable, else the built-in default.
struct InstallationSettings
{
    QString apiOrigin;
    QString clientKeyHalf;
    QString installerPublisher;
    QString caCertsFile; // extra trusted CA certificates (PEM); adds trust, never removes checks
    QString logFile;     // debug lines are also appended here when set

    static InstallationSettings& current();
    // Reads the options of `arguments` (argv form) over the configuration file in `configDirectory`.
    static InstallationSettings load(const QStringList& arguments, const QString& configDirectory);
};

// The user's preference store: QSettings in the user's profile. Its in-memory view changes at once on writes.
namespace Preferences {
QSettings& store();
} // namespace Preferences
