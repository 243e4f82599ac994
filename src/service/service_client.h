// The one blocking HTTPS client of the process. Handle copies share one instance: its libcurl
// multi handle, connection pool and worker thread. Every request is handed to the worker; the
// calling thread blocks on its own with the time limits below.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pellowin {

inline constexpr std::chrono::milliseconds REQUEST_TIME_LIMIT{30'000};
inline constexpr int MAX_REDIRECTS = 10;

// A failed request.
struct RequestError {
  enum class Kind { Send, Redirect, ClientStatus, ServerStatus, Decode };
  RequestError(Kind kind, std::string text, std::string detail = {})
      : kind(kind), detail(std::move(detail)), text_(std::move(text)) {}

  Kind kind;
  // Why, where the text does not say: curl's own words with its code, e.g. "SSL certificate
  // problem: self-signed certificate in certificate chain (curl error 60)", or the client's
  // clock.
  std::string detail;
  // The display text, e.g. "error sending request for url (https://…/queue)".
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Why the client could not be created.
struct ClientCreateError {
  enum class Kind { LibraryStart, MultiHandle, WorkerThread };
  Kind kind;
  std::string detail;  // libcurl's or the system's words

  std::string text() const;
};
static_assert(ErrorValue<RequestError> && ErrorValue<ClientCreateError>);

// Why a body read failed: no byte within the time limit, the transfer broke or was cancelled, or
// a whole body ran past the size its reader takes.
enum class BodyReadError { TimedOut, Broken, TooLarge };

struct Request {
  std::string method;                                        // "GET" or "POST"
  std::string url;                                           // a complete endpoint address
  std::vector<std::pair<std::string, std::string>> headers;  // names folded to lower case
  std::optional<std::string> body;                           // sent with content-length
};

class Response;
struct ClientWorker;  // the instance behind every handle (client_worker.h)

struct ClientSettings {
  // Bounds, each on its own clock: the wait for the response head, reading a whole body, and
  // each single body read.
  std::chrono::milliseconds time_limit = REQUEST_TIME_LIMIT;
};

class ServiceClient {
 public:
  // Starts the worker thread and prepares TLS. Fails only when libcurl cannot be set up.
  static std::expected<ServiceClient, ClientCreateError> create(ClientSettings settings = {});

  // Sends the request and blocks until the final response head (redirects followed) or failure.
  // A stop requested on `cancel` ends the wait for the head and every later read of the body at
  // once (as a failure), and ends the transfer on the wire.
  std::expected<Response, RequestError> send(Request request, std::stop_token cancel = {}) const;

  std::chrono::milliseconds time_limit() const;

 private:
  explicit ServiceClient(std::shared_ptr<ClientWorker> worker);
  std::shared_ptr<ClientWorker> worker_;
};

// An answered request: status, address and a body read on demand with back-pressure. Move-only;
// dropping it ends the transfer.
class Response {
 public:
  struct Transfer;
  explicit Response(std::shared_ptr<Transfer> transfer);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const std::string& url() const;  // the address that gave the final response

  // A status of 400 to 599 as its RequestError; any other final status is success.
  std::expected<void, RequestError> check_status() const;

  // The next bytes of the body, waiting at most the time limit; 0 at the end of the body.
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into);
  // The same, waiting at most until `deadline`.
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into,
                                                 std::chrono::steady_clock::time_point deadline);

  // The whole body, within the time limit counted from this call; TooLarge, and nothing more
  // read, once it runs past `max_size` bytes.
  std::expected<std::string, BodyReadError> read_all(std::size_t max_size);

 private:
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace pellowin
