#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

class PracticeDataDir;

// The simulator's certificate and key, which both the HTTPS port and the relay present: loaded from the
// data dir while they have more than a day left, else made anew and stored there.
struct PracticeTls
{
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath; // PEM, for a client's extra-CA setting

    bool prepare(const PracticeDataDir& dir, QString* error);

    // A server side that presents the certificate and asks clients for none.
    QSslConfiguration serverConfiguration() const;
};
