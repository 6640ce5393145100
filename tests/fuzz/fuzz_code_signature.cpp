// The installer's signature and version checks on any file: the PE headers, the certificate table, the
// PKCS#7 SignedData with its indirect data, the digest, the signature, the chain, the signer's purpose and
// publisher, then the installer's own version resource against the announced and the running version.
//
// The harness trusts the root of a test PKI it makes at start (no key is kept anywhere), so that what the
// chain check admits reaches the publisher, purpose and version checks. An input that begins with "MZ" is a
// whole file; any other picks one of the programs signed at start (its first byte) and overwrites it with
// the rest at an offset (the next four bytes), so that the signed files are what is mutated.
#include "harness_support.h"
#include "quorvane_version.h"
#include "support/signed_pe.h"

#include "platform/authenticode.h"
#include "services/update/installer_files.h"

#include <QFile>
#include <cstdlib>

namespace {
// The system's root bundle would be parsed on every check, about nine tenths of the time of a signed input;
// the test root is the only trusted one, so the time goes to the parsers and the checks.
void trustNoSystemRoot()
{
    const QString emptyFile = HarnessSupport::scratchPath(QStringLiteral("no-roots.pem"));
    QFile(emptyFile).open(QIODevice::WriteOnly | QIODevice::Truncate);
    qputenv("SSL_CERT_FILE", QFile::encodeName(emptyFile));
    qputenv("SSL_CERT_DIR", QFile::encodeName(HarnessSupport::scratchPath(QStringLiteral("no-roots"))));
}

const QString announced = QStringLiteral("9.9.9");

struct Signed
{
    SignedPe::Pki pki;
    QList<QByteArray> programs;

    Signed()
    {
        trustNoSystemRoot();
        if (!pki.ready())
            std::abort();
        struct Template
        {
            SignedPe::Signer signer;
            QString version; // empty: no version resource
            bool pe32Plus;
        };
        const QList<Template> templates = {
            {SignedPe::Signer::Publisher, announced, true},
            {SignedPe::Signer::Publisher, announced, false},
            {SignedPe::Signer::Publisher, QStringLiteral("0.9.0"), true},
            {SignedPe::Signer::Publisher, QStringLiteral("9.9.9+build.1"), true},
            {SignedPe::Signer::Publisher, QString(), true},
            {SignedPe::Signer::OtherPublisher, announced, true},
            {SignedPe::Signer::ServerCertificate, announced, true},
            {SignedPe::Signer::Expired, announced, true},
        };
        const QString input = HarnessSupport::scratchPath(QStringLiteral("template.exe"));
        const QString output = HarnessSupport::scratchPath(QStringLiteral("template-signed.exe"));
        for (const Template& each : templates) {
            const QByteArray program = SignedPe::program(each.pe32Plus);
            QFile file(input);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                std::abort();
            file.write(each.version.isEmpty() ? program : SignedPe::withVersion(program, each.version));
            file.close();
            QFile::remove(output);
            QFile signedFile(output);
            if (!pki.sign(input, output, each.signer) || !signedFile.open(QIODevice::ReadOnly))
                std::abort();
            programs.append(signedFile.readAll());
        }
    }
};

Signed& made()
{
    static Signed programs;
    return programs;
}

QByteArray fileOf(const QByteArray& input)
{
    if (input.startsWith("MZ") || input.isEmpty())
        return input;
    QByteArray file = made().programs.at(quint8(input[0]) % made().programs.size());
    if (input.size() < 5)
        return file;
    const quint32 offset =
        quint8(input[1]) | quint8(input[2]) << 8 | quint8(input[3]) << 16 | quint32(quint8(input[4])) << 24;
    const QByteArray patch = input.mid(5);
    const qsizetype at = qsizetype(offset % quint32(file.size()));
    file.replace(at, std::min(patch.size(), file.size() - at), patch);
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = HarnessSupport::writeScratch(QStringLiteral("installer.exe"),
                                                      fileOf(HarnessSupport::bytes(data, size)));
    const CodeSignature::Verdict verdict =
        Authenticode::verify(path, made().pki.publisher(), made().pki.caFile());
    if (verdict.trusted)
        static_cast<void>(InstallerFiles::versionRefusal(path, announced, QStringLiteral(QUORVANE_VERSION)));
    return 0;
}
