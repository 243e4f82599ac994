/*
 * Sends requests through a worker and gives the calling thread a blocking view of the answers.
 * send submits one transfer per hop, waits for its head, and either returns it as a Response or
 * builds the next request from the redirect target. A Response holds its transfer by shared
 * pointer and calls drop on it when nobody will read on. Failures come back as values, with the
 * address in the text and the cause in the detail.
 */
#include "service/service_client.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/log.h"
#include "service/client_worker.h"
#include "service/http_status.h"
#include "service/transfer.h"
#include "service/urls.h"

namespace pellowin {
namespace {

std::string for_url(std::string_view address) { return " for url (" + std::string(address) + ")"; }

RequestError send_error(std::string_view address, std::string cause) {
  return {RequestError::Kind::Send, "error sending request" + for_url(address), std::move(cause)};
}

RequestError redirect_error(std::string_view address, std::string_view target) {
  return {RequestError::Kind::Redirect, "error following redirect" + for_url(address),
          "one more redirect after " + std::to_string(MAX_REDIRECTS) + " in a row, to " +
              std::string(target)};
}

// Each response head that came, for whoever follows the client's traffic with PELLOWIN_LOG=trace.
void trace_head(const Response::Transfer& transfer) {
  if (!log_enabled(LogLevel::Trace)) return;  // the common case costs one comparison
  log_trace(transfer.request.method + " " + transfer.request.url + ": " +
            std::to_string(transfer.head().status));
}

// A redirect's body is read to its end so that its connection can carry the next hop.
void discard_body(Response::Transfer& transfer, Clock::time_point deadline) {
  std::array<std::uint8_t, 16 * 1024> sink;
  while (true) {
    const auto read = transfer.read(sink, deadline);
    // A failed or timed-out read also ends the loop, unreported; the next hop is still attempted
    // under the same deadline.
    if (!read || *read == 0) return;
  }
}

}  // namespace

std::string ClientCreateError::text() const {
  switch (kind) {
    case Kind::LibraryStart:
      return "libcurl could not be initialised: " + detail;
    case Kind::MultiHandle:
      return "libcurl could not create a multi handle";
    case Kind::WorkerThread:
      return "failed to spawn thread: " + detail;
  }
  return {};
}

std::expected<ServiceClient, ClientCreateError> ServiceClient::create(ClientSettings settings) {
  auto worker = ClientWorker::create(settings);
  if (!worker) return std::unexpected(std::move(worker.error()));
  return ServiceClient(std::move(*worker));
}

ServiceClient::ServiceClient(std::shared_ptr<ClientWorker> worker) : worker_(std::move(worker)) {}

// Redirects count as one wait for the head: the limit runs from the hand-over to the final head.
std::expected<Response, RequestError> ServiceClient::send(Request request,
                                                          std::stop_token cancel) const {
  const Clock::time_point deadline = Clock::now() + worker_->settings.time_limit;
  auto address = printed_url(request.url);
  if (!address) return std::unexpected(send_error(request.url, "the address does not parse"));
  // The parsed form replaces the caller's before the first hop; an address that does not parse is
  // quoted as it was given.
  request.url = std::move(*address);
  for (int redirects = 0;; ++redirects) {
    const auto shared = worker_->submit(request, cancel);
    // Built before the wait, so that every error return below and every further hop drops the
    // transfer through the destructor. Returning the response on success moves the pointer out,
    // which leaves the local one nothing to drop.
    Response response(shared);  // dropping it ends the transfer
    Response::Transfer& transfer = *shared;
    if (auto head = transfer.wait_head(deadline); !head) {
      return std::unexpected(send_error(transfer.request.url, std::move(head.error())));
    }
    trace_head(transfer);
    auto target = redirect_target(transfer.request.url, transfer.head());
    if (!target) return response;
    // With a limit of 10, redirects 0 to 9 lead to another hop and the eleventh redirecting answer
    // fails here, so at most 11 requests go out.
    if (redirects == MAX_REDIRECTS) {
      return std::unexpected(redirect_error(transfer.request.url, *target));
    }
    discard_body(transfer, deadline);
    request = redirected(std::move(request), transfer.head().status, std::move(*target));
  }
}

std::chrono::milliseconds ServiceClient::time_limit() const { return worker_->settings.time_limit; }

Response::Response(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

Response::Response(Response&&) noexcept = default;

// Drops the transfer held so far before taking over the other's. Without the self-check, assigning
// a response to itself would end its own transfer.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (transfer_) transfer_->drop();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

Response::~Response() {
  // The pointer is null once the response has been moved from; the transfer then belongs to the
  // new owner.
  if (transfer_) transfer_->drop();
}

int Response::status() const { return transfer_->head().status; }

const std::string& Response::url() const { return transfer_->request.url; }

std::expected<void, RequestError> Response::check_status() const {
  const int code = status();
  // For example, 404 becomes a ClientStatus error and 503 a ServerStatus error, while 304 passes
  // as success.
  if (code < 400 || code > 599) return {};
  const bool client = code < 500;
  return std::unexpected(
      RequestError{client ? RequestError::Kind::ClientStatus : RequestError::Kind::ServerStatus,
                   std::string(client ? "HTTP status client error" : "HTTP status server error") +
                       " (" + status_text(code, transfer_->head().reason) + ")" + for_url(url())});
}

// The limit starts afresh with each call, so a long stream can be read on as long as no single
// wait exceeds it.
std::expected<std::size_t, BodyReadError> Response::read(std::span<std::uint8_t> into) {
  return transfer_->read(into, Clock::now() + transfer_->time_limit);
}

std::expected<std::size_t, BodyReadError> Response::read(std::span<std::uint8_t> into,
                                                         Clock::time_point deadline) {
  return transfer_->read(into, deadline);
}

std::expected<std::string, BodyReadError> Response::read_all(std::size_t max_size) {
  const Clock::time_point deadline = Clock::now() + transfer_->time_limit;
  std::string body;
  std::array<std::uint8_t, 64 * 1024> chunk;
  while (true) {
    const auto read = transfer_->read(chunk, deadline);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) return body;
    // The body never exceeds max_size here, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, 2 more are taken and 3 are too many.
    if (*read > max_size - body.size()) return std::unexpected(BodyReadError::TooLarge);
    body.append(reinterpret_cast<const char*>(chunk.data()), *read);
  }
}

}  // namespace pellowin
