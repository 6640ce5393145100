#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Authenticode check of a program file with WinVerifyTrust, and the publisher comparison. The Windows API
// and the standard library only.
namespace WinAuthenticode {

struct Verdict
{
    bool trusted =
        false;       // signed, unchanged since signing, chained to a trusted root, by the expected publisher
    long status = 0; // WinVerifyTrust's answer (HRESULT; S_OK when only the publisher differs), after the
                     // extra roots; TRUST_E_FAIL when the check could not be made
    std::wstring message; // why the file was refused, in one line; empty when trusted
};

// Checks the file at `path` with the Authenticode policy (no revocation check, no UI). The signer
// certificate's subject common name must equal `expectedPublisher` exactly. `extraCaFile`, when not empty,
// names a PEM file of further trusted root certificates beside the system's: a signature whose chain ends in
// one of them is trusted as if that root were in the system's store; nothing else is relaxed. Fails closed.
Verdict verify(const std::wstring& path, const std::wstring& expectedPublisher,
               const std::wstring& extraCaFile);

// The DER certificates of the PEM text `pem`, in order; none when a certificate block does not decode.
std::vector<std::string> certificatesFromPem(std::string_view pem);

} // namespace WinAuthenticode
