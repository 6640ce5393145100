#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

class PracticeDataDir;

// The simulator's certificate and key, which both the HTTPS port and the relay present: loaded from the
// data dir while they are valid now, have more than a day left and name the host, else made anew and stored
// there. A certificate made outside its validity (for the clock tests) is always made anew.
struct PracticeTls
{
    enum class Validity
    {
        Current,
        NotYetValid,
        Expired
    };

    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath; // PEM, for a client's extra-CA setting

    bool prepare(const PracticeDataDir& dir, const QString& hostName, Validity validity, QString* error);

    // A server side that presents the certificate and asks clients for none.
    QSslConfiguration serverConfiguration() const;
};
