/*
 * Checks, on Windows, the certificate a Schannel session received. It reads the peer certificate
 * from the security context, builds its chain for the server-authentication usage, and runs the
 * chain through the system's SSL policy with the requested host name. CertificateOwner and
 * ChainOwner free the certificate and the chain on every return path. Every failure is an error
 * starting with "SSL certificate problem:", and PolicyReason turns policy verdicts into words.
 */
#ifdef _WIN32

// windows.h (through the helper header) must come before the security headers.
#include "platform/win_util_windows.h"

#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include "platform/tls_peer.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

struct CertificateOwner {
  PCCERT_CONTEXT cert = nullptr;
  ~CertificateOwner() {
    if (cert) ::CertFreeCertificateContext(cert);
  }
};

struct ChainOwner {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ~ChainOwner() {
    if (chain) ::CertFreeCertificateChain(chain);
  }
};

// The policy's verdicts in words; the system's own texts where it has them.
std::string PolicyReason(DWORD code) {
  // dwError is a DWORD while the CERT_E_* and CRYPT_E_* constants are HRESULTs, hence the cast
  // before matching.
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT: return "the certificate chain ends in a root that is not trusted";
    case CERT_E_CHAINING: return "the certificate chain cannot be built to a trusted root";
    case CERT_E_EXPIRED: return "the certificate has expired or is not yet valid";
    case CERT_E_CN_NO_MATCH: return "the certificate does not name the host";
    case CERT_E_WRONG_USAGE: return "the certificate is not meant for a server";
    case CRYPT_E_REVOKED: return "the certificate has been revoked";
    default: return detail::SystemErrorText(code);
  }
}

}  // namespace

support::error CheckSchannelPeer(const void* schannelContext, std::string_view host) {
  if (!schannelContext) return support::New("SSL certificate problem: no TLS session to check");
  // The query call takes a non-const handle, so the constness is cast away.
  auto* context = const_cast<CtxtHandle*>(static_cast<const CtxtHandle*>(schannelContext));
  CertificateOwner peer;
  // On success, peer.cert holds a certificate context that the CertificateOwner frees.
  SECURITY_STATUS status = ::QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer.cert);
  if (status != SEC_E_OK || !peer.cert) {
    return support::Errorf("SSL certificate problem: the server's certificate cannot be read: %s",
                           detail::SystemErrorText(static_cast<DWORD>(status)));
  }

  // The chain for a server's certificate, completed from the certificates
  // the server sent and the system's stores.
  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  ChainOwner chain;
  // The certificate's own store, hCertStore, supplies the intermediates the server sent. A null
  // engine and a null time mean the default chain engine and the current time.
  if (!::CertGetCertificateChain(nullptr, peer.cert, nullptr, peer.cert->hCertStore, &chainPara, 0, nullptr,
                                 &chain.chain)) {
    return support::Errorf("SSL certificate problem: %s", detail::SystemErrorText(::GetLastError()));
  }

  // Trusted root, validity, usage and the host name, as the SSL policy of
  // Windows' own HTTPS clients decides them.
  std::wstring serverName = detail::Widen(host);
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS policyStatus{};
  policyStatus.cbSize = sizeof policyStatus;
  // There are two levels of failure: the call itself failing, reported through GetLastError, and a
  // verdict in policyStatus.dwError, which is nonzero when the call succeeded but rejected the
  // chain.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.chain, &policyPara, &policyStatus)) {
    return support::Errorf("SSL certificate problem: %s", detail::SystemErrorText(::GetLastError()));
  }
  if (policyStatus.dwError != 0) {
    return support::Errorf("SSL certificate problem: %s", PolicyReason(policyStatus.dwError));
  }
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // _WIN32
