#pragma once

#include "platform/code_signature.h"

// The portable Authenticode check with OpenSSL, the same on every platform: the PE headers (PE32 and PE32+),
// the Authenticode digest of the file, the PKCS#7 SignedData in the certificate table, its indirect-data
// digest, the signature, the chain to the trusted roots, the publisher, and the signer's validity (at the
// time of a valid counter-signature when there is one, else now).
namespace Authenticode {

// Same contract as CodeSignature::verify.
CodeSignature::Verdict verify(const QString& path, const QString& expectedPublisher, const QString& extraCaFile);

} // namespace Authenticode
