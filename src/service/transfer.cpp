/*
 * Passes a response from the thread that receives it to the thread that reads it. head_arrived,
 * append_body and finish store data under the lock and signal the condition variable on which
 * wait_head and read block. In the other direction, read and drop set flags under the same lock
 * and wake the worker; take_resume_wanted and dropped hand those flags over. WorkerWaker has a
 * lock of its own, which is taken only after the transfer's is released.
 */
#include "service/transfer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pellowin {

WorkerWaker::WorkerWaker(CURLM* multi) : multi_(multi) {}

void WorkerWaker::wake() const {
  {
    std::lock_guard guard(lock_);
    woken_ = true;
    // Called under the lock so that forget_multi cannot return while the handle is in use here;
    // after that the pointer is null and only the flag is set.
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  woken_changed_.notify_one();
}

void WorkerWaker::clear() const {
  std::lock_guard guard(lock_);
  woken_ = false;
}

void WorkerWaker::nap(std::chrono::milliseconds length) const {
  std::unique_lock guard(lock_);
  // The flag stays set until clear, so a wake that came before the nap ends it at once instead of
  // being lost.
  woken_changed_.wait_for(guard, length, [this] { return woken_; });
}

void WorkerWaker::forget_multi() {
  std::lock_guard guard(lock_);
  multi_ = nullptr;
}

Response::Transfer::Transfer(Request request, std::chrono::milliseconds time_limit,
                             std::shared_ptr<const WorkerWaker> waker, std::stop_token cancel)
    : request(std::move(request)),
      time_limit(time_limit),
      waker_(std::move(waker)),
      cancel_(std::move(cancel)) {}

std::expected<void, std::string> Response::Transfer::wait_head(Clock::time_point deadline) {
  std::unique_lock guard(lock_);
  changed_.wait_until(guard, cancel_, deadline,
                      [this] { return has_head_ || state_ == State::Failed; });
  // Cancellation wins even over a head that has arrived. The head is tested before the failure, so
  // a transfer that broke after its head succeeds here and the break shows up in read.
  if (cancel_.stop_requested()) return std::unexpected("cancelled");
  if (has_head_) return {};
  if (state_ == State::Failed) return std::unexpected(failure());
  return std::unexpected("timed out after " + std::to_string(time_limit.count()) +
                         " ms without a response head");
}

std::string Response::Transfer::failure() const {
  const std::string words = curl_words_.empty() ? curl_easy_strerror(result_) : curl_words_;
  return words + " (curl error " + std::to_string(static_cast<int>(result_)) + ")";
}

const ResponseHead& Response::Transfer::head() const { return head_; }

std::expected<std::size_t, BodyReadError> Response::Transfer::read(std::span<std::uint8_t> into,
                                                                   Clock::time_point deadline) {
  std::size_t taken = 0;
  bool wake = false;
  {
    std::unique_lock guard(lock_);
    const bool ready = changed_.wait_until(guard, cancel_, deadline, [this] {
      return body_read_ < body_.size() || state_ == State::Complete || state_ == State::Failed;
    });
    if (cancel_.stop_requested()) return std::unexpected(BodyReadError::Broken);
    if (!ready) return std::unexpected(BodyReadError::TimedOut);
    // Bytes buffered before a failure are still handed out; the error comes once they are used up.
    if (body_read_ == body_.size() && state_ == State::Failed) {
      return std::unexpected(BodyReadError::Broken);
    }
    wake = take_body(into, taken);
  }
  if (wake) wake_worker();
  return taken;
}

// The caller must hold the lock. A true result asks it to wake the worker after unlocking.
bool Response::Transfer::take_body(std::span<std::uint8_t> into, std::size_t& taken) {
  taken = std::min(into.size(), body_.size() - body_read_);
  std::memcpy(into.data(), body_.data() + body_read_, taken);
  body_read_ += taken;
  if (body_read_ == body_.size()) {
    body_.clear();
    body_read_ = 0;
  }
  const std::size_t unread = body_.size() - body_read_;
  bool wake = false;
  // Resuming at half full keeps the pipe busy while the reader catches up.
  if (paused_ && !resume_wanted_ && unread <= BODY_BUFFER_LIMIT / 2) {
    resume_wanted_ = true;
    wake = true;
  }
  // Fires once per arming: with a mark of 1000 and 1200 bytes unread, taking 300 leaves 900, which
  // clears the mark and wakes the worker.
  if (low_water_ != 0 && unread < low_water_) {
    low_water_ = 0;
    wake = true;
  }
  return wake;
}

void Response::Transfer::drop() {
  bool on_wire = false;
  {
    std::lock_guard guard(lock_);
    dropped_ = true;
    on_wire = state_ == State::OnWire;
  }
  if (on_wire) wake_worker();
}

void Response::Transfer::wake_worker() const { waker_->wake(); }

void Response::Transfer::head_arrived(ResponseHead head) {
  {
    std::lock_guard guard(lock_);
    head_ = std::move(head);
    has_head_ = true;
  }
  changed_.notify_all();
}

bool Response::Transfer::append_body(std::span<const char> bytes) {
  {
    std::lock_guard guard(lock_);
    const std::size_t unread = body_.size() - body_read_;
    // An empty buffer takes any chunk, so a chunk larger than the limit cannot stall forever.
    if (unread > 0 && unread + bytes.size() > BODY_BUFFER_LIMIT) {
      paused_ = true;
      return false;
    }
    // Moves the unread bytes to the front only when at least as many have been read, which keeps
    // the copying in proportion to the data: with 6000 read and 4000 unread, 4000 are moved.
    if (body_read_ > 0 && body_read_ >= unread) {
      body_.erase(0, body_read_);
      body_read_ = 0;
    }
    body_.append(bytes.data(), bytes.size());
  }
  changed_.notify_all();
  return true;
}

void Response::Transfer::finish(CURLcode result, std::string_view curl_words) {
  {
    std::lock_guard guard(lock_);
    // Ending without an error but also without a head counts as failed, so wait_head need not sit
    // out its deadline.
    state_ = result == CURLE_OK && has_head_ ? State::Complete : State::Failed;
    result_ = result;
    curl_words_ = curl_words;
  }
  changed_.notify_all();
}

bool Response::Transfer::take_resume_wanted() {
  std::lock_guard guard(lock_);
  if (!resume_wanted_) return false;
  resume_wanted_ = false;
  // Cleared together with the request, so that a later full buffer can pause the transfer and ask
  // for a resume again.
  paused_ = false;
  return true;
}

bool Response::Transfer::arm_low_water(std::size_t mark) {
  std::lock_guard guard(lock_);
  const bool enough = has_head_ && body_.size() - body_read_ >= mark;
  low_water_ = enough ? mark : 0;
  return enough;
}

void Response::Transfer::disarm_low_water() {
  std::lock_guard guard(lock_);
  low_water_ = 0;
}

bool Response::Transfer::dropped() const {
  std::lock_guard guard(lock_);
  return dropped_ || cancel_.stop_requested();
}

}  // namespace pellowin
