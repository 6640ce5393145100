#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Authenticode check of a program file with WinVerifyTrust, and the publisher comparison. The Windows API
// and the standard library only.
namespace WinAuthenticode {

struct Verdict
{
    // Signed, unchanged since signing, chained to a trusted root, by the expected publisher.
    bool trusted = false;
    // WinVerifyTrust's answer (an HRESULT) after the signer's chain was judged here; S_OK when only the
    // publisher differs, TRUST_E_FAIL when no publisher is set.
    long status = 0;
    // Why the file was refused, in one line for the user (Chinese) with the error code; empty when trusted.
    std::wstring message;
};

// Checks the file at `path` with the Authenticode policy (no revocation check, no UI). The signer
// certificate's subject common name must equal `expectedPublisher` exactly. `extraCaFile`, when not empty,
// names a PEM file of further trusted root certificates beside the system's: a signature whose chain ends in
// one of them is trusted as if that root were in the system's store; nothing else is relaxed, and a file that
// cannot be read adds no root. Fails closed.
Verdict verify(const std::wstring& path, const std::wstring& expectedPublisher,
               const std::wstring& extraCaFile);

// The DER certificates of the PEM text `pem`, in order; none when a certificate block does not decode.
std::vector<std::string> certificatesFromPem(std::string_view pem);

} // namespace WinAuthenticode
