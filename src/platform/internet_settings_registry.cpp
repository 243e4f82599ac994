// The registry read behind read_internet_settings(); other systems have no Internet Settings.
#include "platform/internet_settings.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#endif

namespace pellowin {

#ifdef _WIN32

namespace {

std::string registry_text(const char* name) {
  DWORD size = 0;
  // Without a buffer the call only reports the size in bytes; a value that is missing or not a
  // string ends here as empty text.
  if (RegGetValueA(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  std::string text(size, '\0');
  // The value may have grown since its size was taken; it then no longer fits, and the result is
  // empty too.
  if (RegGetValueA(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, name, RRF_RT_REG_SZ, nullptr,
                   text.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  text.resize(std::min(text.find('\0'), text.size()));  // the size counts the null
  return text;
}

bool registry_flag(const char* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // A missing value or one of another type counts as off, just like a stored 0.
  return RegGetValueA(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, name, RRF_RT_REG_DWORD, nullptr,
                      &value, &size) == ERROR_SUCCESS &&
         value != 0;
}

}  // namespace

std::optional<InternetSettings> read_internet_settings() {
  // Each value is read on its own, so a failed read leaves only its own field false or empty.
  return InternetSettings{.proxy_enable = registry_flag("ProxyEnable"),
                          .proxy_server = registry_text("ProxyServer"),
                          .proxy_override = registry_text("ProxyOverride")};
}

#else

std::optional<InternetSettings> read_internet_settings() { return std::nullopt; }

#endif

}  // namespace pellowin
