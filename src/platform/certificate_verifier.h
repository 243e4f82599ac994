// The platform's certificate verifier for the client's transfers.
#pragma once

#include <curl/curl.h>

namespace pellowin {

// On Windows, libcurl is built on Schannel, so Windows' own verifier checks the chain and the
// host name against the system store (or the CA file the environment names). It also checks
// revocation, and fails outright when a certificate names no revocation source or the source
// cannot be reached; as Windows' own clients do, only a certificate known to be revoked fails.
// Elsewhere the TLS library's defaults stand.
void use_platform_certificate_verifier(CURL* easy);

}  // namespace pellowin
