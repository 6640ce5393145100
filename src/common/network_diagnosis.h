#pragma once

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkReply;
class QUrl;

// What a failed connection's error text leaves out, for the debug line and the teacher's hint: a certificate
// that is not yet valid or has expired (the computer's date and time are then the likely cause, and no retry
// helps) and a proxy that asks for a password.
namespace NetworkDiagnosis {

// The debug text naming the computer's clock when `errors` hold a certificate outside its validity, else
// empty.
QString clockProblem(const QList<QSslError>& errors);

// The debug text of a proxy's 407 answer for a connection to `url`: the client signs in to no proxy.
QString proxyRefused(const QUrl& url);

// Watches one reply from its start for the TLS errors it meets.
class ReplyWatch : public QObject
{
public:
    explicit ReplyWatch(QNetworkReply* reply);

    // The failed reply's error text, made specific when the clock or the proxy explains it.
    QString errorText() const;
    // Whether the certificate times explain the failure.
    bool wrongClock() const { return !clock.isEmpty(); }

private:
    QNetworkReply* reply;
    QString clock;
};

} // namespace NetworkDiagnosis
