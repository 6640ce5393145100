#include "base/network.h"

#include "base/settings.h"
#include "framework/log.h"

QSslConfiguration Network::tlsConfiguration()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const QString extra = InstallationSettings::current().caCertsFile;
    // Extra trust for a self-hosted or test server; verification itself stays on.
    if (!extra.isEmpty() && !ssl.addCaCertificates(extra))
        qCWarning(lcHttp).noquote() << "no CA certificates read from" << extra;
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return ssl;
}
