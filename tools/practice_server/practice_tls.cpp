#include "practice_tls.h"

#include "practice_crypto.h"
#include "practice_data_dir.h"

#include <QDateTime>
#include <stdexcept>

namespace {
const QString certificateFile = QStringLiteral("server-cert.pem");
const QString keyFile = QStringLiteral("server-key.pem");
} // namespace

bool PracticeTls::prepare(const PracticeDataDir& dir, QString* error)
{
    certificatePath = dir.filePath(certificateFile);
    certificate = QSslCertificate(dir.read(certificateFile), QSsl::Pem);
    key = QSslKey(dir.read(keyFile), QSsl::Ec, QSsl::Pem);
    if (!certificate.isNull() && !key.isNull() &&
        certificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(1))
        return true;
    try {
        const PracticeCrypto::CertificatePem pem = PracticeCrypto::makeSelfSigned();
        if (!dir.write(keyFile, pem.privateKey) || !dir.write(certificateFile, pem.certificate, false)) {
            *error = QStringLiteral("cannot write the certificate into %1").arg(dir.path());
            return false;
        }
        certificate = QSslCertificate(pem.certificate, QSsl::Pem);
        key = QSslKey(pem.privateKey, QSsl::Ec, QSsl::Pem);
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
        return false;
    }
    if (certificate.isNull() || key.isNull()) {
        *error = QStringLiteral("the certificate made cannot be read back");
        return false;
    }
    return true;
}

QSslConfiguration PracticeTls::serverConfiguration() const
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificate);
    ssl.setPrivateKey(key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    return ssl;
}
