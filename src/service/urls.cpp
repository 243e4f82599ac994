/*
 * Parses, prints and resolves addresses with libcurl's URL API, and shapes the request that
 * follows a redirect. Each public function that takes an address parses it into a fresh handle,
 * which is freed on every return path, and reports failure as an empty optional. `redirect_target`
 * picks the next address, and `redirected` then applies it to the request.
 */
#include "service/urls.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace pellowin {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parsed(std::string_view url) {
  UrlHandle handle(curl_url());
  // With no flags set, an address without a scheme does not parse.
  if (handle &&
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    handle.reset();
  }
  return handle;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
  // libcurl allocates the text, so it is copied out and then released with `curl_free`.
  std::string value(text);
  curl_free(text);
  return value;
}

bool is_followed(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string> printed_url(std::string_view url) {
  const UrlHandle handle = parsed(url);
  if (!handle) return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> url_authority(std::string_view url) {
  const UrlHandle handle = parsed(url);
  if (!handle) return std::nullopt;
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  // For https, port 443 is left out and 8443 gives "host:8443"; a missing port is no error.
  if (auto port = part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) *host += ':' + *port;
  return host;
}

std::optional<std::string> redirect_target(const std::string& from, const ResponseHead& head) {
  if (!is_followed(head.status) || !head.location) return std::nullopt;
  const UrlHandle handle = parsed(from);
  // A location set on a handle that holds `from` is resolved against `from`.
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, head.location->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

Request redirected(Request request, int status, std::string target) {
  // A 303 changes any method, but a 301 or 302 leaves a request other than POST as it is, body
  // included.
  const bool becomes_get =
      status == 303 || ((status == 301 || status == 302) && request.method == "POST");
  if (becomes_get) {
    request.method = "GET";
    request.body.reset();
  }
  request.url = std::move(target);
  return request;
}

}  // namespace pellowin
