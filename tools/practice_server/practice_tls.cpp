/*
 * Supplies the key and the self-signed certificate for the simulator's TLS ports. prepare() must
 * succeed before serverConfiguration() is used, since it fills the `certificate` and `key` that go
 * into the configuration. A stored pair is reused where it can be; otherwise a new one is made,
 * written to the data directory and parsed from its PEM text.
 */
#include "practice_tls.h"

#include "practice_crypto.h"
#include "practice_data_dir.h"

#include <QDateTime>
#include <stdexcept>

namespace {
const QString certificateFile = QStringLiteral("server-cert.pem");
const QString keyFile = QStringLiteral("server-key.pem");
} // namespace

bool PracticeTls::prepare(const PracticeDataDir& dir, const QString& hostName, Validity validity,
                          QString* error)
{
    certificatePath = dir.filePath(certificateFile);
    certificate = QSslCertificate(dir.read(certificateFile), QSsl::Pem);
    key = QSslKey(dir.read(keyFile), QSsl::Ec, QSsl::Pem);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only Current reuses a pair. A stored Expired or NotYetValid certificate fails the date
    // tests, so the next Current run replaces it.
    if (validity == Validity::Current && !certificate.isNull() && !key.isNull() &&
        certificate.effectiveDate() <= now && certificate.expiryDate() > now.addDays(1) &&
        (hostName.isEmpty() ||
         certificate.subjectAlternativeNames().values(QSsl::DnsEntry).contains(hostName)))
        return true;
    constexpr long day = 24 * 3600;
    constexpr long year = 365 * day;
    // Two years off, as a flat clock battery or a wrong year puts a classroom PC.
    const long from = validity == Validity::NotYetValid ? 2 * year
                      : validity == Validity::Expired   ? -3 * year
                                                        : -day;
    // Both bounds are seconds relative to now: Current runs from 1 day ago to 2 years ahead,
    // NotYetValid from 2 to 3 years ahead, Expired from 3 to 2 years ago.
    const long until =
        validity == Validity::Expired ? -2 * year : 2 * year + (validity == Validity::NotYetValid ? year : 0);
    try {
        const PracticeCrypto::CertificatePem pem = PracticeCrypto::makeSelfSigned(hostName, from, until);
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
    // Qt reports unreadable PEM as a null object and does not throw, so the catch above would miss
    // it.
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
