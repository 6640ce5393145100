/*
 * Decides whether a file carries a valid Authenticode signature from the expected publisher.
 * WinVerifyTrust checks the file first, and its open state supplies the signer and the embedded
 * certificates. The signer's chain is then built and judged a second time, where roots from an
 * optional PEM file may stand in for a trusted system root. Last comes the comparison of the
 * signer's common name. The pointers taken from WinVerifyTrust's state hold only until that state
 * is closed, so it stays open until the verdict is made.
 */
#include "platform/win/win_authenticode.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using WinAuthenticode::Verdict;

// The cast keeps the bits of a negative status: CERT_E_EXPIRED reads 0x800B0101. That is ten
// characters and the terminator, so 16 are enough.
std::wstring hex(long status)
{
    wchar_t text[16];
    std::swprintf(text, sizeof text / sizeof text[0], L"0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// The refusal as the user reads it, with WinVerifyTrust's or the chain's error for the debug log.
std::wstring messageFor(long status)
{
    std::wstring reason;
    switch (status) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        reason = L"安装包没有签名";
        break;
    case TRUST_E_BAD_DIGEST:
        reason = L"安装包在签名后被改动过（摘要不符）";
        break;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
        reason = L"安装包的签名证书不受信任";
        break;
    // A signature with a valid timestamp is judged at the timestamp's moment, so a certificate
    // that expired afterwards does not end up here.
    case CERT_E_EXPIRED:
        reason = L"安装包的签名证书已过期，且没有有效的时间戳";
        break;
    case CERT_E_REVOKED:
        reason = L"安装包的签名证书已被吊销";
        break;
    case CERT_E_WRONG_USAGE:
        reason = L"安装包的签名证书不是代码签名证书";
        break;
    // Also takes the general codes judgeChain can give, TRUST_E_FAIL and TRUST_E_CERT_SIGNATURE;
    // the number appended below tells them apart.
    default:
        reason = L"安装包的签名无效";
        break;
    }
    return reason + L"（" + hex(status) + L"）";
}

// Without a `message` the text comes from `status`. The publisher refusals bring their own text,
// one of them with ERROR_SUCCESS, so callers must go by the verdict's flag and not by its status.
Verdict refused(long status, std::wstring message = {})
{
    return Verdict{false, status, message.empty() ? messageFor(status) : std::move(message)};
}

// Gives the whole file or none: a failed open, a read error or more than 8 MiB (8,388,608 bytes)
// discards what was read.
std::optional<std::string> readFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[16384];
    DWORD read = 0;
    bool ok = true;
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop with `ok`
    // still true; a read error ends it with `ok` false.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read > 0) {
        bytes.append(buffer, read);
        // A certificates file, not a program: anything this large is not one.
        if (bytes.size() > (8u << 20)) {
            ok = false;
            break;
        }
    }
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return bytes;
}

// HCERTSTORE is a plain void pointer, hence the unique_ptr to void below, which skips this call
// for a null store.
struct StoreCloser
{
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct ChainFreer
{
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// Compares the full encoding, so another certificate with the same name or key does not match. The
// length is tested first, which keeps std::equal within the certificate's bytes.
bool sameCertificate(const CERT_CONTEXT* certificate, const std::string& der)
{
    return certificate->cbCertEncoded == der.size() &&
           std::equal(der.begin(), der.end(), reinterpret_cast<const char*>(certificate->pbCertEncoded));
}

// Elements run from the signer to the root: in a chain of three, index 2 is compared. A context
// with several simple chains is refused, as is an empty chain.
bool endsInExtraRoot(const CERT_CHAIN_CONTEXT& chain, const std::vector<std::string>& extraRoots)
{
    if (chain.cChain != 1 || chain.rgpChain[0]->cElement == 0)
        return false;
    const CERT_SIMPLE_CHAIN* simple = chain.rgpChain[0];
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    for (const std::string& der : extraRoots)
        if (sameCertificate(root, der))
            return true;
    return false;
}

// The error of the gravest fault among the chain engine's `faults`.
long chainError(DWORD faults)
{
    // `faults` is a set of bits and the first match wins: a chain that is both expired and without
    // a trusted root gives CERT_E_EXPIRED.
    if (faults & CERT_TRUST_IS_NOT_TIME_VALID)
        return CERT_E_EXPIRED;
    if (faults & CERT_TRUST_IS_REVOKED)
        return CERT_E_REVOKED;
    if (faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return CERT_E_WRONG_USAGE;
    if (faults & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return CERT_E_UNTRUSTEDROOT;
    if (faults & CERT_TRUST_IS_PARTIAL_CHAIN)
        return CERT_E_CHAINING;
    // Faults without a code of their own above, such as a bad signature within the chain.
    return TRUST_E_CERT_SIGNATURE;
}

// The signer's chain, judged here with the Authenticode chain policy at the moment WinVerifyTrust judged the
// signer (the valid timestamp's, else now). Windows' WinVerifyTrust judges it too; Wine's lets a chain
// without a trusted root or with an expired signer pass, and the extra roots are only known here. Gives
// ERROR_SUCCESS or the error of the chain's fault.
long judgeChain(const CRYPT_PROVIDER_DATA& provider, const CRYPT_PROVIDER_SGNR& signer,
                const CERT_CONTEXT* signerCertificate, const std::vector<std::string>& extraRoots)
{
    // The extra roots go into a memory store, which the collection joins with the signature's own
    // stores. This only lets the chain engine find these certificates; it does not make it trust
    // them, so an extra root is still reported as untrusted.
    Store extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    Store collection(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!extra || !collection)
        return TRUST_E_FAIL;
    for (const std::string& der : extraRoots)
        if (!CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(extra.get()), X509_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()),
                                              CERT_STORE_ADD_ALWAYS, nullptr))
            return TRUST_E_FAIL;
    CertAddStoreToCollection(static_cast<HCERTSTORE>(collection.get()), static_cast<HCERTSTORE>(extra.get()),
                             0, 0);
    // The certificates the signature carries (intermediates).
    for (DWORD i = 0; i < provider.chStores; ++i)
        CertAddStoreToCollection(static_cast<HCERTSTORE>(collection.get()), provider.pahStores[i], 0, 0);

    // The usage list takes non-const strings, hence the local array. A chain not valid for code
    // signing is reported as a usage fault, which chainError turns into CERT_E_WRONG_USAGE.
    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {codeSigning};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // A zero time means that none was set; the null pointer passed instead makes the engine use
    // the current time.
    FILETIME moment = signer.sftVerifyAsOf;
    const bool momentSet = moment.dwLowDateTime != 0 || moment.dwHighDateTime != 0;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, signerCertificate, momentSet ? &moment : nullptr,
                                 static_cast<HCERTSTORE>(collection.get()), &parameters, 0, nullptr, &built))
        return TRUST_E_FAIL;
    const Chain chain(built);

    // A chain whose only fault is its root counts when that root is one of the extra roots.
    DWORD faults = chain->TrustStatus.dwErrorStatus;
    // An equality and not a bit test: with an expired certificate as well, the value differs and
    // the extra root excuses nothing.
    const bool extraRoot = faults == CERT_TRUST_IS_UNTRUSTED_ROOT && endsInExtraRoot(*chain, extraRoots);
    if (extraRoot)
        faults = 0;
    // Every fault the chain engine reports refuses, also where a policy might let it pass.
    if (faults != 0)
        return chainError(faults);

    // The chain context still records the untrusted root, as only the local `faults` was cleared.
    // Without the flag the policy would refuse an accepted extra root again.
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    if (extraRoot)
        policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value only says whether the policy could be checked; its judgement is in
    // `status.dwError`.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain.get(), &policy, &status))
        return TRUST_E_FAIL;
    return long(status.dwError);
}

// WinVerifyTrust went past the message: it parsed, its digest matched the file and its signature verified.
bool messageVerified(const CRYPT_PROVIDER_DATA& provider)
{
    // The count must exceed the last step's index, or the loop below would read past the array.
    // Errors of later steps, where the chain is judged, are left out on purpose: judgeChain
    // decides on those.
    if (!provider.padwTrustStepErrors || provider.cdwTrustStepErrors <= TRUSTERROR_STEP_FINAL_SIGPROV)
        return false;
    for (DWORD step = 0; step <= TRUSTERROR_STEP_FINAL_SIGPROV; ++step)
        if (provider.padwTrustStepErrors[step] != ERROR_SUCCESS)
            return false;
    return true;
}

// Gives the subject's common name, or an empty text when there is none. The reported length
// includes the terminator: "Test" gives 5, and the final resize cuts the name back to 4
// characters.
std::wstring commonName(const CERT_CONTEXT* certificate)
{
    char oid[] = szOID_COMMON_NAME;
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), length);
    name.resize(length - 1);
    return name;
}

// Closes WinVerifyTrust's state whatever way the check ends.
class TrustState
{
public:
    // Holds a reference, so `data` must outlive this object; verify() declares `data` first, which
    // makes it go last.
    explicit TrustState(WINTRUST_DATA& data) : data(data) {}
    ~TrustState()
    {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    // A copy would close the same state twice.
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

private:
    WINTRUST_DATA& data;
};

} // namespace

// Gives the DER bytes of each certificate block in order, ignoring text between blocks. It is all
// or nothing: one block without an end line or with undecodable content empties the whole result.
std::vector<std::string> WinAuthenticode::certificatesFromPem(std::string_view pem)
{
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    size_t from = 0;
    while ((from = pem.find(begin, from)) != std::string_view::npos) {
        const size_t to = pem.find(end, from);
        if (to == std::string_view::npos)
            return {};
        const std::string block(pem.substr(from, to + end.size() - from));
        // The first call only measures; the second decodes and sets `size` to the bytes written,
        // to which the buffer is then cut.
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr) ||
            size == 0)
            return {};
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            return {};
        der.resize(size);
        certificates.push_back(std::move(der));
        from = to + end.size();
    }
    return certificates;
}

Verdict WinAuthenticode::verify(const std::wstring& path, const std::wstring& expectedPublisher,
                                const std::wstring& extraCaFile)
{
    // Must come first: a signer without a common name yields an empty publisher, which would equal
    // an empty expectation.
    if (expectedPublisher.empty())
        return refused(TRUST_E_FAIL, L"没有设置安装包的发布者");

    // A file that cannot be read adds no root; the system's roots still count.
    std::vector<std::string> extraRoots;
    if (!extraCaFile.empty())
        if (const std::optional<std::string> pem = readFile(extraCaFile))
            extraRoots = certificatesFromPem(*pem);

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that there is no user to interact
    // with.
    long status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Declared straight after the call, so each return below closes the state, and only after the
    // pointers into it were last used.
    const TrustState state(data);

    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* signerCertificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;

    // Only a chain that WinVerifyTrust could not take to a root of its own may still reach an extra root.
    const bool chainFault = status == CERT_E_UNTRUSTEDROOT || status == CERT_E_CHAINING;
    // An untrusted or incomplete chain goes on only when there are extra roots and the message
    // itself verified; other errors end here. Going on is no acceptance yet, since judgeChain must
    // still clear the chain.
    if (status != ERROR_SUCCESS &&
        !(chainFault && !extraRoots.empty() && provider && messageVerified(*provider)))
        return refused(status);
    if (!signerCertificate || !signerCertificate->pCert)
        return refused(TRUST_E_NOSIGNATURE);
    // Runs after a successful WinVerifyTrust too. `provider` and `signer` cannot be null here, as
    // the certificate was reached through them.
    status = judgeChain(*provider, *signer, signerCertificate->pCert, extraRoots);
    if (status != ERROR_SUCCESS)
        return refused(status);

    // The match is exact, including case and spaces. The signature has passed by now, so a
    // mismatch is refused with ERROR_SUCCESS and a text naming both publishers.
    const std::wstring publisher = commonName(signerCertificate->pCert);
    if (publisher != expectedPublisher)
        return refused(ERROR_SUCCESS, L"安装包的发布者“" + publisher + L"”不是“" + expectedPublisher + L"”");
    return Verdict{true, ERROR_SUCCESS, {}};
}
