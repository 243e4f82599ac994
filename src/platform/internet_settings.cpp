#include "platform/internet_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace pellowin {
namespace {

constexpr std::string_view SPACES = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(SPACES);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACES) - first + 1);
}

// The non-empty pieces of `text` between any of `separators`.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    const auto end = std::min(text.find_first_of(separators), text.size());
    if (end > 0) found.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return found;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Windows takes an address without a scheme for an HTTP proxy.
std::string proxy_url(std::string_view address, std::string_view scheme) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return std::string(scheme) + "://" + std::string(address);
}

// "10.*", "192.168.*" or "192.168.1.*" as the address block libcurl matches ("10.0.0.0/8").
std::optional<std::string> ipv4_block(std::string_view entry) {
  if (!entry.ends_with(".*")) return std::nullopt;
  const auto octets = pieces(entry.substr(0, entry.size() - 2), ".");
  if (octets.empty() || octets.size() > 3 ||
      std::ranges::count(entry, '.') != static_cast<long>(octets.size())) {
    return std::nullopt;
  }
  std::string block;
  for (const auto octet : octets) {
    int value = -1;
    const auto [end, error] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
    if (error != std::errc() || end != octet.data() + octet.size() || value > 255) {
      return std::nullopt;
    }
    block += std::to_string(value) + '.';
  }
  for (auto missing = octets.size(); missing < 4; ++missing) block += "0.";
  block.back() = '/';
  return block + std::to_string(8 * octets.size());
}

// One ProxyOverride entry in libcurl's terms, or nothing when libcurl cannot express it.
std::optional<std::string> exclusion(std::string_view entry) {
  // Windows bypasses every name without a dot; libcurl matches whole names, and the loopback
  // names are the ones that can stand for this machine.
  if (equal_ignoring_case(entry, "<local>")) return "localhost,127.0.0.1,::1";
  if (entry == "*") return "*";
  if (auto block = ipv4_block(entry)) return block;
  // libcurl matches a name and every name under it, so a leading wildcard comes off:
  // "*.example.com" becomes ".example.com", "*example.com" "example.com".
  if (entry.starts_with('*')) entry.remove_prefix(1);
  if (entry.empty() || entry.find('*') != std::string_view::npos) return std::nullopt;
  return std::string(entry);
}

bool unset(const EnvLookup& env, std::initializer_list<const char*> names) {
  return std::ranges::all_of(names, [&env](const char* name) {
    const char* value = env(name);
    return value == nullptr || *value == '\0';
  });
}

}  // namespace

std::optional<std::string> https_proxy_of(std::string_view proxy_server) {
  const auto server = trimmed(proxy_server);
  if (server.empty()) return std::nullopt;
  if (server.find('=') == std::string_view::npos) return proxy_url(server, "http");
  // Per scheme: the https entry, else the SOCKS proxy that Windows uses for every scheme
  // without one of its own.
  std::optional<std::string> socks;
  for (const auto entry : pieces(server, ";")) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const auto scheme = trimmed(entry.substr(0, equals));
    const auto address = trimmed(entry.substr(equals + 1));
    if (address.empty()) continue;
    if (equal_ignoring_case(scheme, "https")) return proxy_url(address, "http");
    if (equal_ignoring_case(scheme, "socks")) socks = proxy_url(address, "socks4");
  }
  return socks;
}

std::optional<std::string> no_proxy_of(std::string_view proxy_override) {
  std::string list;
  for (const auto entry : pieces(proxy_override, "; \t,")) {
    if (const auto excluded = exclusion(entry)) {
      if (!list.empty()) list += ',';
      list += *excluded;
    }
  }
  if (list.empty()) return std::nullopt;
  return list;
}

ProxyChoice proxy_from_internet_settings(const InternetSettings& settings, const EnvLookup& env) {
  ProxyChoice choice;
  if (!settings.proxy_enable) return choice;
  if (unset(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) {
    choice.proxy = https_proxy_of(settings.proxy_server);
  }
  if (unset(env, {"no_proxy", "NO_PROXY"})) choice.no_proxy = no_proxy_of(settings.proxy_override);
  return choice;
}

}  // namespace pellowin
