// One request on the wire: what the caller thread and the client's worker share about it.
// The worker fills in the head and the body; the caller waits for them on its own clock.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/response_head.h"
#include "service/service_client.h"

namespace pellowin {

using Clock = std::chrono::steady_clock;

// Received body bytes held for the reader; beyond this the worker pauses the transfer, so a
// slow reader holds back the network instead of growing memory.
inline constexpr std::size_t BODY_BUFFER_LIMIT = 256 * 1024;

// Wakes the client's worker from any thread, out of libcurl's poll or out of a nap. Transfers
// hold this instead of the client: a cancel callback that held the client could become its last
// owner and destroy it there, joining a worker that is itself waiting for that callback to return.
class WorkerWaker {
 public:
  explicit WorkerWaker(CURLM* multi);
  void wake() const;
  void forget_multi();  // wake() no longer touches the multi handle

  // Worker side: forgets earlier wakes, before the worker looks at what there is to do.
  void clear() const;
  // Worker side: sleeps without watching the sockets, until `length` has passed or a wake.
  void nap(std::chrono::milliseconds length) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable woken_changed_;
  mutable bool woken_ = false;
  CURLM* multi_;
};

struct Response::Transfer {
  Transfer(Request request, std::chrono::milliseconds time_limit,
           std::shared_ptr<const WorkerWaker> waker, std::stop_token cancel);

  const Request request;  // the url as the parser prints it
  const std::chrono::milliseconds time_limit;

  // --- caller side ---
  // Once the head is there; else why not, as a request error's detail: the transfer's failure,
  // a cancel, or the deadline.
  std::expected<void, std::string> wait_head(Clock::time_point deadline);
  const ResponseHead& head() const;  // valid once wait_head succeeded
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into,
                                                 Clock::time_point deadline);
  // The caller no longer wants it; the worker ends the transfer if it is still on the wire.
  void drop();

  // --- worker side ---
  // The head is complete; callers waiting for it go on.
  void head_arrived(ResponseHead head);
  // Appends body bytes, or refuses all of them (the transfer is then paused) when the buffer
  // is full.
  bool append_body(std::span<const char> bytes);
  // The transfer is over: complete on CURLE_OK, else failed, with curl's own words for why (its
  // error buffer, or empty). Wakes every waiter.
  void finish(CURLcode result, std::string_view curl_words);
  // True once after a reader drained a paused transfer's buffer: the worker resumes it.
  bool take_resume_wanted();
  // True when the caller let go or cancelled: the worker ends the transfer.
  bool dropped() const;
  // True when the body has come to its reader and at least `mark` bytes of it are unread; the
  // reader then wakes the worker as soon as it leaves fewer, until disarm_low_water().
  bool arm_low_water(std::size_t mark);
  void disarm_low_water();

 private:
  enum class State { OnWire, Complete, Failed };

  // A cancel wakes the worker, which ends the transfer on the wire.
  struct WakeWorker {
    const Transfer* transfer;
    void operator()() const { transfer->wake_worker(); }
  };

  const std::shared_ptr<const WorkerWaker> waker_;
  const std::stop_token cancel_;
  mutable std::mutex lock_;
  std::condition_variable_any changed_;  // its waits also end at a cancel
  State state_ = State::OnWire;
  bool has_head_ = false;
  ResponseHead head_;
  CURLcode result_ = CURLE_OK;  // and curl's words for it, once Failed
  std::string curl_words_;
  std::string body_;  // bytes [body_read_, size) are still to be read
  std::size_t body_read_ = 0;
  bool paused_ = false;
  bool resume_wanted_ = false;
  bool dropped_ = false;
  std::size_t low_water_ = 0;  // armed while not 0

  // Moves buffered bytes into `into`; true when the worker must now wake: to resume the transfer,
  // or because the unread bytes fell below the armed mark.
  bool take_body(std::span<std::uint8_t> into, std::size_t& taken);
  // Why the transfer failed, as curl put it, with its code; under lock_.
  std::string failure() const;
  void wake_worker() const;

  std::stop_callback<WakeWorker> on_cancel_{cancel_, WakeWorker{this}};  // last: uses the above
};

}  // namespace pellowin
