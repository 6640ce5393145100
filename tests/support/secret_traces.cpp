/*
 * Lets tests check what becomes of secrets when protection fails and where they end up. One part
 * blocks the folder of the key file for as long as an object lives; the other lists the encodings
 * a secret may appear in and searches the files under the home folder and the given log lines for
 * them.
 */
#include "support/secret_traces.h"

#include "base/settings.h"
#include "platform/secret_protection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const char* const backendVariable = "QUORVANE_SECRET_BACKEND";
}

FailingSecretProtection::FailingSecretProtection()
    : previousBackend(qgetenv(backendVariable)),
      folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
    qputenv(backendVariable, "file");
    SecretProtection::forgetKeyForTests();
    QDir(folder).removeRecursively();
    // The parent has to exist or the plain file below could not be created. Once that file stands
    // at the folder's path, no folder can be made there.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile plain(folder);
    blocked = plain.open(QIODevice::WriteOnly) && QFileInfo(folder).isFile();
}

FailingSecretProtection::~FailingSecretProtection()
{
    QFile::remove(folder);
    // A null value means the variable was not set at all, which differs from set but empty, so it
    // is removed again.
    if (previousBackend.isNull())
        qunsetenv(backendVariable);
    else
        qputenv(backendVariable, previousBackend);
    SecretProtection::forgetKeyForTests();
}

QList<QByteArray> formsOf(const QByteArray& secret)
{
    // For the bytes FB FF the forms are the bytes themselves, "+/8=", "+/8", "-_8", "fbff" and
    // "FBFF".
    const QByteArray hex = secret.toHex();
    return {secret,
            secret.toBase64(),
            secret.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals),
            secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
            hex,
            hex.toUpper()};
}

QStringList placesHolding(const QList<QByteArray>& secrets, const QStringList& logLines)
{
    // Writes pending preferences to disk first; the search below reads files and would miss values
    // still in memory.
    Preferences::store().sync();
    QStringList places;
    const auto holds = [&secrets](const QByteArray& bytes) {
        // Empty entries are skipped because every byte array contains the empty one, and each
        // place would match.
        for (const QByteArray& secret : secrets)
            if (!secret.isEmpty() && bytes.contains(secret))
                return true;
        return false;
    };
    // Without the Hidden flag, dot files and the folders whose names start with a dot would be
    // left out.
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && holds(file.readAll()))
            places.append(QStringLiteral("file ") + path);
    }
    for (const QString& line : logLines)
        if (holds(line.toUtf8()))
            places.append(QStringLiteral("debug line ") + line);
    return places;
}
