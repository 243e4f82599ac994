// What the environment (and on Windows the user's Internet Settings) says about reaching the
// service: which certificates to trust and which proxy to use. Read once, when the client is
// created.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace pellowin {

struct ConnectionSettings {
  // libcurl ignores SSL_CERT_FILE and SSL_CERT_DIR, which other TLS clients honour.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
  // Set only where libcurl's own reading of the proxy variables has nothing to go by.
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
};

ConnectionSettings read_connection_settings();

// Applies the settings to a transfer's handle.
void apply_connection_settings(CURL* easy, const ConnectionSettings& settings);

}  // namespace pellowin
