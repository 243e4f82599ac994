// Text as Windows' wide-character calls take it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pellowin {

// UTF-8 as UTF-16; invalid sequences become U+FFFD.
inline std::wstring utf16(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      size);
  return converted;
}

}  // namespace pellowin
