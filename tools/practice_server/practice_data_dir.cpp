/*
 * Fixes a root folder once, then reads and writes whole files in it by name. prepare() must
 * succeed before the other methods are used, since they build their paths from root. A temporary
 * folder is removed together with this object.
 */
#include "practice_data_dir.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

// Defaulted here, where QTemporaryDir is a complete type, because unique_ptr needs that to delete
// it.
PracticeDataDir::PracticeDataDir() = default;
PracticeDataDir::~PracticeDataDir() = default;

bool PracticeDataDir::prepare(const QString& dir, QString* error)
{
    if (dir.isEmpty()) {
        temporary =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/practice-server-XXXXXX"));
        if (!temporary->isValid()) {
            *error = QStringLiteral("cannot make a temporary data dir");
            return false;
        }
        root = temporary->path();
    } else {
        root = QDir(dir).absolutePath();
    }
    if (!QDir().mkpath(root)) {
        *error = QStringLiteral("cannot make the data dir %1").arg(root);
        return false;
    }
    return true;
}

QString PracticeDataDir::filePath(const QString& name) const
{
    return QDir(root).filePath(name);
}

QByteArray PracticeDataDir::read(const QString& name) const
{
    QFile file(filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PracticeDataDir::write(const QString& name, const QByteArray& data, bool ownerOnly) const
{
    QSaveFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!ownerOnly)
        permissions |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Set before the data goes in, so the contents land in a file that already has its final
    // access rights. commit() then swaps it into place and reports earlier write errors.
    file.setPermissions(permissions);
    file.write(data);
    return file.commit();
}
