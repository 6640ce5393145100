/*
 * Qt reports a failed connection in general terms; the code here picks out two causes that can be
 * named more exactly. A ReplyWatch listens to its reply while the request runs and keeps the text
 * clockProblem() makes of the TLS errors; after the failure errorText() prefers that text, then
 * proxyRefused(), then Qt's own string. The watch has to exist before the TLS handshake, because a
 * signal emitted earlier is not repeated.
 */
#include "common/network_diagnosis.h"

#include "common/network_proxy.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QSslCertificate>

namespace {
// The certificate's dates and the clock's reading all pass through here, so the times in one
// message compare directly whatever the local time zone.
QString utc(const QDateTime& moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}
} // namespace

QString NetworkDiagnosis::clockProblem(const QList<QSslError>& errors)
{
    // The first validity error decides the text. Other TLS errors, such as an unknown issuer, are
    // passed over.
    for (const QSslError& error : errors) {
        const bool early = error.error() == QSslError::CertificateNotYetValid;
        if (!early && error.error() != QSslError::CertificateExpired)
            continue;
        const QSslCertificate certificate = error.certificate();
        // Without a certificate there are no dates to show, so the bracketed part is left out.
        const QString window =
            certificate.isNull() ? QString()
                                 : QStringLiteral(" (valid from %1 to %2)")
                                       .arg(utc(certificate.effectiveDate()), utc(certificate.expiryDate()));
        return QStringLiteral("the server's certificate is %1%2 while this computer's clock says %3: the "
                              "computer's date and time are probably wrong")
            .arg(early ? QStringLiteral("not yet valid") : QStringLiteral("expired"), window,
                 utc(QDateTime::currentDateTimeUtc()));
    }
    return {};
}

QString NetworkDiagnosis::proxyRefused(const QUrl& url)
{
    const QList<QNetworkProxy> proxies = NetworkProxy::forUrl(url);
    return QStringLiteral(
               "the proxy %1 asks for a user name and password (HTTP 407); the client asks for "
               "none: the proxy must let this computer through, or the proxy setting must name one "
               "that does")
        .arg(proxies.isEmpty() ? QStringLiteral("in use") : NetworkProxy::describe(proxies.constFirst()));
}

NetworkDiagnosis::ReplyWatch::ReplyWatch(QNetworkReply* reply) : reply(reply)
{
    // The slot only takes note and ignores no error, so the connection still fails. A later
    // emission replaces the text of an earlier one.
    QObject::connect(reply, &QNetworkReply::sslErrors, this,
                     [this](const QList<QSslError>& errors) { clock = clockProblem(errors); });
}

QString NetworkDiagnosis::ReplyWatch::errorText() const
{
    // The clock comes first, since Qt's own string would not name it. The reply is read through a
    // plain pointer and must still exist here.
    if (!clock.isEmpty())
        return clock;
    if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError)
        return proxyRefused(reply->request().url());
    return reply->errorString();
}
