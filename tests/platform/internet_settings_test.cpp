// The Windows Internet Settings' proxy rules, as text: what ProxyServer and ProxyOverride become
// for libcurl, and that the environment wins over them.
#include "platform/internet_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace pellowin {

// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ProxyChoice itself; inside the unnamed namespace below it would not be found, and a failed
// comparison would print without these readable values.
void PrintTo(const ProxyChoice& choice, std::ostream* out) {
  *out << "{proxy " << testing::PrintToString(choice.proxy) << ", no_proxy "
       << testing::PrintToString(choice.no_proxy) << '}';
}

namespace {

TEST(InternetSettingsProxyServer, GivesTheProxyForHttpsAddresses) {
  const struct {
    const char* server;
    std::optional<std::string> proxy;
  } cases[] = {
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"proxy.corp:8080", "http://proxy.corp:8080"},
      {" 127.0.0.1:3128 ", "http://127.0.0.1:3128"},
      {"https://secure.corp:443", "https://secure.corp:443"},
      {"http=web.corp:80;https=secure.corp:443;ftp=files.corp:21", "http://secure.corp:443"},
      {"HTTPS=secure.corp:443", "http://secure.corp:443"},
      {"http=web.corp:80; https = secure.corp:443 ;", "http://secure.corp:443"},
      {"https=http://secure.corp:8443", "http://secure.corp:8443"},
      {"http=web.corp:80", std::nullopt},
      {"https=;http=web.corp:80", std::nullopt},
      {"socks=socks.corp:1080", "socks4://socks.corp:1080"},
      {"socks=socks.corp:1080;https=secure.corp:443", "http://secure.corp:443"},
      {"http=web.corp:80;socks=socks.corp:1080", "socks4://socks.corp:1080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(https_proxy_of(c.server), c.proxy) << '"' << c.server << '"';
  }
}

TEST(InternetSettingsProxyOverride, BecomesLibcurlsExclusionList) {
  const struct {
    const char* overrides;
    std::optional<std::string> no_proxy;
  } cases[] = {
      {"", std::nullopt},
      {";; ", std::nullopt},
      {"<local>", "localhost,127.0.0.1,::1"},
      {"<Local>", "localhost,127.0.0.1,::1"},
      {"*.example.com;intranet;<local>", ".example.com,intranet,localhost,127.0.0.1,::1"},
      {" host-one ; host-two;;", "host-one,host-two"},
      {"host-one host-two,host-three", "host-one,host-two,host-three"},
      {"*", "*"},
      {"*example.com", "example.com"},
      {".example.com;192.168.1.20", ".example.com,192.168.1.20"},
      {"10.*;192.168.*;172.16.5.*", "10.0.0.0/8,192.168.0.0/16,172.16.5.0/24"},
      // Wildcards that libcurl cannot match are left out rather than widened or narrowed.
      {"a.*.com;10.*.5.*;300.*;1.2.3.4.*;10..*;*.corp.*", std::nullopt},
      {"a.*.com;kept.example", "kept.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_of(c.overrides), c.no_proxy) << '"' << c.overrides << '"';
  }
}

// The proxy and the exclusion list are decided separately: a proxy variable in the environment
// suppresses only the setting's proxy, NO_PROXY only its list. The last case sets both, so nothing
// is left to fill in and the choice is empty.
TEST(InternetSettingsProxy, FillsInOnlyWhatTheEnvironmentLeavesUnset) {
  const InternetSettings enabled{
      .proxy_enable = true, .proxy_server = "proxy.corp:8080", .proxy_override = "*.corp"};
  const ProxyChoice both{"http://proxy.corp:8080", ".corp"};
  const ProxyChoice list_only{std::nullopt, ".corp"};
  const ProxyChoice proxy_only{"http://proxy.corp:8080", std::nullopt};
  const struct {
    std::map<std::string, std::string> environment;
    ProxyChoice choice;
  } cases[] = {
      {{}, both},
      {{{"HTTPS_PROXY", "http://env:1"}}, list_only},
      {{{"https_proxy", "http://env:1"}}, list_only},
      {{{"ALL_PROXY", "http://env:1"}}, list_only},
      {{{"all_proxy", "http://env:1"}}, list_only},
      {{{"HTTPS_PROXY", ""}, {"NO_PROXY", ""}}, both},  // empty counts as unset
      {{{"HTTP_PROXY", "http://env:1"}, {"http_proxy", "http://env:1"}}, both},  // not for https
      {{{"NO_PROXY", "env.example"}}, proxy_only},
      {{{"no_proxy", "env.example"}}, proxy_only},
      {{{"https_proxy", "http://env:1"}, {"no_proxy", "env.example"}}, {}},
  };
  for (const auto& c : cases) {
    // Stands in for getenv: nullptr means unset, while a variable set to nothing gives "", so both
    // can be told apart. The lookup is case-sensitive, which makes each spelling a case of its
    // own. The returned pointer belongs to the case's map, which outlives the call.
    const auto env = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(proxy_from_internet_settings(enabled, env), c.choice)
        << testing::PrintToString(c.environment);
  }
}

TEST(InternetSettingsProxy, NothingWhileProxyEnableIsOff) {
  const InternetSettings disabled{
      .proxy_enable = false, .proxy_server = "proxy.corp:8080", .proxy_override = "*.corp"};
  // The environment is empty here as well, so only the switch can account for the empty choice.
  EXPECT_EQ(proxy_from_internet_settings(disabled, [](const char*) { return nullptr; }),
            ProxyChoice{});
}

}  // namespace
}  // namespace pellowin
