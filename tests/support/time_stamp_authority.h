#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <thread>

#include <openssl/evp.h>
#include <openssl/x509.h>

// An RFC 3161 time-stamp authority answering over plain HTTP on 127.0.0.1, for signing tools run as child
// processes (osslsigncode -ts): it serves on its own thread, so the caller may block while the tool asks. One
// request per connection.
class TimeStampAuthority
{
public:
    // What a stamp vouches for: the digest it was asked for, or another one, as a stamp made for another
    // signature and copied onto this one would.
    enum class Imprint
    {
        Asked,
        OtherSignature,
    };

    // Stamps signed with the certificate in `certificateFile` and the key in `keyFile` (PEM), SHA-256,
    // vouching for `time` (seconds since the epoch).
    TimeStampAuthority(const QString& certificateFile, const QString& keyFile, qint64 time,
                       Imprint imprint = Imprint::Asked);
    ~TimeStampAuthority();

    bool ready() const { return error.isEmpty(); }
    QString errorString() const { return error; }
    QString url() const;

private:
    void serve();
    void answer(int connection) const;
    // The DER time-stamp response to a DER time-stamp query (a rejection when the query is not understood);
    // empty when no response can be made.
    QByteArray respond(const QByteArray& query) const;

    QString error;
    std::unique_ptr<X509, decltype(&X509_free)> certificate;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
    qint64 stampTime;
    Imprint imprint;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 port = 0;
    std::thread server;
};
