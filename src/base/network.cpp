#include "base/network.h"

#include "base/settings.h"

#include <QSslCertificate>

QSslConfiguration Network::tlsConfiguration()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const QString extra = InstallationSettings::current().caCertsFile;
    // Extra trust for a self-hosted or test server; verification itself stays on.
    if (!extra.isEmpty())
        ssl.addCaCertificates(extra);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return ssl;
}

QString Network::unreadableCaCertsFile()
{
    const QString extra = InstallationSettings::current().caCertsFile;
    if (extra.isEmpty() || !QSslCertificate::fromPath(extra, QSsl::Pem).isEmpty())
        return {};
    return extra;
}
