/*
 * Gathers certificate and proxy choices into one plain value, which is later copied onto a curl
 * handle option by option.
 */
#include "service/connection_settings.h"

#include <cstdlib>
#include <utility>

#include "platform/certificate_verifier.h"
#include "platform/internet_settings.h"

namespace pellowin {
namespace {

// An empty variable counts as unset, so it never becomes an empty path. The returned copy outlives
// later changes to the environment.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

ConnectionSettings read_connection_settings() {
  ConnectionSettings settings;
  settings.ca_file = environment("SSL_CERT_FILE");
  settings.ca_dir = environment("SSL_CERT_DIR");
  if (const auto internet_settings = read_internet_settings()) {
    ProxyChoice choice = proxy_from_internet_settings(
        *internet_settings, [](const char* name) { return std::getenv(name); });
    settings.proxy = std::move(choice.proxy);
    settings.no_proxy = std::move(choice.no_proxy);
  }
  return settings;
}

// A field without a value leaves its option untouched here, so libcurl's own default stands.
// libcurl copies string options, so the settings need not outlive the handle.
void apply_connection_settings(CURL* easy, const ConnectionSettings& settings) {
  if (settings.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file->c_str());
  // Schannel has no certificate directories: there libcurl refuses this and SSL_CERT_DIR has
  // no effect.
  if (settings.ca_dir) curl_easy_setopt(easy, CURLOPT_CAPATH, settings.ca_dir->c_str());
  if (settings.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy->c_str());
  if (settings.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, settings.no_proxy->c_str());
  use_platform_certificate_verifier(easy);
}

}  // namespace pellowin
