#include "service/connection_settings.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <vector>
#endif

namespace pellowin {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

#ifdef _WIN32

std::optional<std::string> environment_either(const char* lower, const char* upper) {
  auto value = environment(lower);
  return value ? value : environment(upper);
}

constexpr const char* INTERNET_SETTINGS =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<std::string> registry_text(HKEY key, const char* name) {
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return std::nullopt;
  }
  std::string value(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
  if (value.empty()) return std::nullopt;
  return value;
}

bool registry_flag(HKEY key, const char* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
             ERROR_SUCCESS &&
         value != 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// ProxyServer is either one "host:port" for all schemes or "scheme=host:port;…".
std::optional<std::string> https_proxy_of(const std::string& server) {
  if (server.find('=') == std::string::npos) return "http://" + server;
  for (const auto& entry : split(server, ';')) {
    if (entry.starts_with("https=")) return "http://" + entry.substr(6);
  }
  return std::nullopt;
}

// ProxyOverride lists "*.example.com;<local>;…"; libcurl takes suffixes separated by commas.
std::optional<std::string> no_proxy_of(const std::string& overrides) {
  std::string list;
  for (auto entry : split(overrides, ';')) {
    if (entry == "<local>") entry = "localhost,127.0.0.1,::1";
    if (entry.starts_with("*")) entry.erase(0, 1);
    if (!list.empty()) list += ',';
    list += entry;
  }
  if (list.empty()) return std::nullopt;
  return list;
}

void fill_from_internet_settings(ConnectionSettings& settings) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, INTERNET_SETTINGS, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  if (registry_flag(key, "ProxyEnable")) {
    if (!environment_either("https_proxy", "HTTPS_PROXY") &&
        !environment_either("all_proxy", "ALL_PROXY")) {
      if (auto server = registry_text(key, "ProxyServer")) settings.proxy = https_proxy_of(*server);
    }
    if (!environment_either("no_proxy", "NO_PROXY")) {
      if (auto overrides = registry_text(key, "ProxyOverride")) {
        settings.no_proxy = no_proxy_of(*overrides);
      }
    }
  }
  RegCloseKey(key);
}

#endif

}  // namespace

ConnectionSettings read_connection_settings() {
  ConnectionSettings settings;
  settings.ca_file = environment("SSL_CERT_FILE");
  settings.ca_dir = environment("SSL_CERT_DIR");
#ifdef _WIN32
  fill_from_internet_settings(settings);
#endif
  return settings;
}

void apply_connection_settings(CURL* easy, const ConnectionSettings& settings) {
  if (settings.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.ca_dir) curl_easy_setopt(easy, CURLOPT_CAPATH, settings.ca_dir->c_str());
  if (settings.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy->c_str());
  if (settings.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, settings.no_proxy->c_str());
#ifdef _WIN32
  // Certificates are checked against the Windows trust store.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
}

}  // namespace pellowin
