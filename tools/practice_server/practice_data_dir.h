#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QTemporaryDir;

// Where the simulator keeps its certificate, key and class data: a given folder, or a temporary one that
// goes with the server.
class PracticeDataDir
{
public:
    PracticeDataDir();
    ~PracticeDataDir();

    // `dir` empty: a fresh temporary folder. False with `error` set when the folder cannot be made.
    bool prepare(const QString& dir, QString* error);
    QString path() const { return root; }
    QString filePath(const QString& name) const;

    QByteArray read(const QString& name) const; // empty when missing
    // Replaces the file whole; owner-only unless `ownerOnly` is false (a certificate others may read).
    bool write(const QString& name, const QByteArray& data, bool ownerOnly = true) const;

private:
    std::unique_ptr<QTemporaryDir> temporary;
    QString root;
};
