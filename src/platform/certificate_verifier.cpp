/*
 * On Windows, lets certificate checks pass when revocation information cannot be reached;
 * elsewhere leaves the handle unchanged.
 */
#include "platform/certificate_verifier.h"

namespace pellowin {

#ifdef _WIN32
void use_platform_certificate_verifier(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}
#else
void use_platform_certificate_verifier(CURL*) {}
#endif

}  // namespace pellowin
