#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Makes the platform's secret protection fail while it lives: the per-user key file is chosen (no Secret
// Service) and a plain file takes the place of its folder, so no key can be loaded or made. The key held in
// memory is forgotten on entry and on exit; the folder's place and the environment are restored on exit.
class FailingSecretProtection
{
public:
    FailingSecretProtection();
    ~FailingSecretProtection();
    FailingSecretProtection(const FailingSecretProtection&) = delete;
    FailingSecretProtection& operator=(const FailingSecretProtection&) = delete;

    // The folder's place is taken: protection cannot succeed.
    bool ready() const { return blocked; }

private:
    QByteArray previousBackend;
    QString folder;
    bool blocked = false;
};

// The forms of a secret worth looking for: its bytes, Base64 (standard and URL-safe, without padding) and
// hex (both cases).
QList<QByteArray> formsOf(const QByteArray& secret);

// Where any of `secrets` shows, byte for byte: in a file under the test's home folder (the preference store
// and the key file are there) or in one of `logLines`. One description per place; empty when it is nowhere.
QStringList placesHolding(const QList<QByteArray>& secrets, const QStringList& logLines);
