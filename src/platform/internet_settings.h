// The proxy that the current user's Windows Internet Settings name, for what the proxy variables
// leave unset. The rules are plain text work and hold everywhere; only the registry read is
// Windows'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace pellowin {

inline constexpr const char* INTERNET_SETTINGS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The values of INTERNET_SETTINGS_KEY under HKEY_CURRENT_USER that concern the proxy.
struct InternetSettings {
  bool proxy_enable = false;   // ProxyEnable
  std::string proxy_server;    // ProxyServer: "host:port", or "http=host:port;https=host:port;…"
  std::string proxy_override;  // ProxyOverride: "host;*.suffix;10.*;<local>"
};

// What libcurl is told on top of its own reading of the proxy variables.
struct ProxyChoice {
  std::optional<std::string> proxy;     // for https:// addresses, as libcurl's proxy URL
  std::optional<std::string> no_proxy;  // libcurl's comma-separated exclusion list

  bool operator==(const ProxyChoice&) const = default;
};

// The proxy for https:// addresses that ProxyServer names, if any.
std::optional<std::string> https_proxy_of(std::string_view proxy_server);

// ProxyOverride as libcurl's exclusion list; entries libcurl cannot express are left out.
std::optional<std::string> no_proxy_of(std::string_view proxy_override);

// The settings fill in only what the environment leaves unset: the proxy when none of
// HTTPS_PROXY and ALL_PROXY (either case) is set, the exclusion list when NO_PROXY is not. Empty
// variables count as unset, as libcurl treats them. Nothing applies while ProxyEnable is off.
ProxyChoice proxy_from_internet_settings(const InternetSettings& settings, const EnvLookup& env);

// The current user's settings; nothing on systems without them or when the key cannot be read.
std::optional<InternetSettings> read_internet_settings();

}  // namespace pellowin
