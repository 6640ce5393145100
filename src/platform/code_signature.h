#pragma once

#include <QString>

// The platform's code-signature check of a downloaded program file (an Authenticode-signed Windows
// executable): WinVerifyTrust's Authenticode policy on Windows, the portable OpenSSL check (authenticode.h)
// everywhere else. Every check fails closed: whatever cannot be read or understood is refused.
namespace CodeSignature {

struct Verdict
{
    bool trusted = false; // signed, unchanged since signing, chained to a trusted root, by the expected publisher
    QString message;      // why the file was refused, in one line for the user and the debug log; empty when trusted
};

// Checks the signature of the program file at `path`. The signer certificate's subject common name must equal
// `expectedPublisher` exactly. `extraCaFile`, when not empty, names a PEM file of further trusted root
// certificates beside the system's (a self-hosted or test server); it adds trust and never switches a check
// off. Blocking (it reads the whole file): call it off the user-interface thread. Never throws.
Verdict verify(const QString& path, const QString& expectedPublisher, const QString& extraCaFile);

} // namespace CodeSignature
