#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class QTemporaryDir;

// Signed Windows programs made at test time: a tiny valid PE (no compiler needed) signed with osslsigncode by
// certificates of a test CA.
namespace SignedPe {

// A PE program of one code section that returns 0: PE32+ (x86-64) or PE32 (x86). `sectionBytes` (a multiple
// of 512) sizes the section, for large files.
QByteArray program(bool pe32Plus = true, qint64 sectionBytes = 512);
// The program (unsigned, as program() makes it) with a version resource whose "ProductVersion" is
// `productVersion`, in a resource section of its own, as a resource compiler writes it.
QByteArray withVersion(const QByteArray& program, const QString& productVersion);
// Writes program() with a section of `sectionBytes` to `path` without holding it in memory.
bool writeProgram(const QString& path, qint64 sectionBytes, bool pe32Plus = true);

enum class Signer
{
    Publisher,      // the expected publisher, under the trusted test CA
    OtherPublisher, // another name under the trusted test CA
    Untrusted,      // the expected publisher's name under a CA nobody trusts
    Expired,        // the expected publisher, trusted CA, validity ended a month ago
    // Names under the trusted test CA that come near the expected publisher's without being it.
    NameContainingPublisher,
    NameStartingWithPublisher,
    NameEndingWithPublisher,
    PublisherInOtherCase,
    PublisherNameCutShort,
    ServerCertificate, // the expected publisher's name under the trusted test CA, for TLS servers only
};

// The test CA, its certificates and keys: in a temporary folder, or in `directory`, made there when it does
// not hold them yet and used again when it does (so programs signed at different times chain to one root).
class Pki
{
public:
    explicit Pki(const QString& directory = {});
    ~Pki();

    bool ready() const { return error.isEmpty(); }
    QString errorString() const { return error; }
    QString publisher() const; // the expected publisher's name
    QString caFile() const;    // PEM of the trusted test CA, for the ca-certs setting
    QString directory() const;

    // An RFC 3161 time-stamp on the signature, from the test time-stamp authority (under the trusted test CA)
    // or from one under the CA nobody trusts, vouching for a time `daysAgo` days back; made for this
    // signature, or for another one (a stamp copied from another signature by the same authority).
    struct Stamp
    {
        bool trustedAuthority = true;
        qint64 daysAgo = 0;
        bool forOtherSignature = false;
    };

    // Signs the program at `input` into `output` with osslsigncode (SHA-256). False with errorString().
    bool sign(const QString& input, const QString& output, Signer signer, std::optional<Stamp> stamp = {});
    // `osslsigncode verify` with the trusted test CA: true when it succeeds and names `publisher` as the
    // signer.
    bool osslsigncodeAccepts(const QString& path, const QString& publisher);

private:
    void make();

    QString error;
    std::unique_ptr<QTemporaryDir> temporary;
    QString root;
};

// The files the signature checks are compared on: signed programs and what can go wrong with them.
enum class Variant
{
    Signed,
    Signed32,
    Unsigned,
    OtherPublisher,
    NameContainingPublisher,
    NameStartingWithPublisher,
    NameEndingWithPublisher,
    PublisherInOtherCase,
    PublisherNameCutShort,
    ServerCertificate,
    UntrustedCa,
    Expired,
    StampedInValidity,
    ExpiredStampedInValidity,
    ExpiredStampedNow,
    ExpiredStampedByUntrusted,
    ExpiredStampedForOtherSignature,
    ByteChanged,
    ChecksumChanged,
    Truncated,
    DataAfterTable,
    GarbledSignature,
    EmptyTableEntry,
    Empty,
    NotAProgram,
};

QList<Variant> allVariants();

// The verdict rows every signature check must meet: columns "variant" (int), "withCaFile" (the test CA given
// as the extra trusted CA file), "trusted", "message" (a fragment of the portable check's refusal),
// "sameOnWindows" (the Windows check's refusal holds that fragment too when the test CA is trusted) and
// "reason" (a fragment of the portable check's debug line, for a refusal whose message several causes share;
// empty: not looked at).
void addVerdictRows();

// Every variant, made in a temporary folder with the test CA of its own Pki.
class Variants
{
public:
    Variants();
    ~Variants();

    bool ready() const { return error.isEmpty(); }
    QString errorString() const { return error; }
    Pki& pki() { return *authority; }

    // The variant's file (the changed ones written anew); empty when it cannot be written (errorString()).
    QString file(Variant variant);

private:
    QString path(const QString& name) const;
    QString write(const QString& name, const QByteArray& bytes);

    QString error;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<Pki> authority;
};

} // namespace SignedPe
