#include "service/client_worker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "service/urls.h"

namespace pellowin {
namespace {

// How long the worker sleeps when libcurl wants nothing sooner and nobody wakes it.
constexpr int IDLE_POLL_MS = 1000;
// While every body on the wire has this much unread (about a second of a 128 kbit/s stream, 0.4 s
// at 320 kbit/s), its reader has plenty in hand: the worker then leaves the sockets for up to
// NAP_MS and takes in all that arrived meanwhile in one go, instead of waking for every TLS record.
// The reader wakes it early when it gets below the mark; a new request or a cancel wakes it too.
constexpr std::size_t NAP_LOW_WATER = 16 * 1024;
constexpr long NAP_MS = 500;
constexpr long IDLE_CONNECTION_SECONDS = 90;
constexpr long KEEPALIVE_SECONDS = 15;
// How a transfer ends that the client stops itself (dropped, cancelled, or the client closing):
// curl's code for a transfer that its application stopped.
constexpr CURLcode ENDED_BY_CLIENT = CURLE_ABORTED_BY_CALLBACK;

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool is_posting(const Request& request) { return request.method == "POST" || request.body; }

// The request's fields as libcurl sends them verbatim, names in lower case. Empty "Name:"
// entries keep libcurl from adding its own capitalised or unwanted fields.
curl_slist* header_list(const Request& request) {
  std::vector<std::string> lines;
  if (auto authority = url_authority(request.url)) {
    lines.push_back("Host:");
    lines.push_back("host: " + *authority);
  }
  lines.push_back("accept: */*");
  for (const auto& [name, value] : request.headers) {
    // libcurl's way to send a field with an empty value is "name;".
    lines.push_back(lower_case(name) + (value.empty() ? ";" : ": " + value));
  }
  if (is_posting(request)) {
    lines.push_back("content-length: " + std::to_string(request.body ? request.body->size() : 0));
    lines.push_back("Content-Type:");
    lines.push_back("Expect:");
  }
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = longer;
  }
  return list;
}

}  // namespace

// A transfer as the worker drives it: the libcurl handle, the request's header list and the
// head being parsed. Lives on the worker thread only.
class WireTransfer {
 public:
  WireTransfer(std::shared_ptr<Response::Transfer> shared, const ConnectionSettings& connection)
      : shared_(std::move(shared)),
        easy_(curl_easy_init()),
        headers_(header_list(shared_->request)) {
    configured_ =
        easy_ == nullptr || headers_ == nullptr ? CURLE_OUT_OF_MEMORY : configure(connection);
  }
  ~WireTransfer() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  WireTransfer(const WireTransfer&) = delete;
  WireTransfer& operator=(const WireTransfer&) = delete;

  // CURLE_OK when the handle is ready for the multi handle.
  CURLcode configured() const { return configured_; }
  CURL* easy() const { return easy_; }
  Response::Transfer& shared() const { return *shared_; }
  // curl's own words for the transfer's failure; empty when it gave none.
  std::string_view curl_words() const { return error_buffer_.data(); }

 private:
  CURLcode configure(const ConnectionSettings& connection) {
    const Request& request = shared_->request;
    CURLcode result = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (result == CURLE_OK) result = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // Concurrent requests wait for the first connection and share it when it speaks HTTP/2.
    set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_MAXAGE_CONN, IDLE_CONNECTION_SECONDS);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, KEEPALIVE_SECONDS);
    set(CURLOPT_TCP_KEEPINTVL, KEEPALIVE_SECONDS);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_HEADERFUNCTION, &WireTransfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &WireTransfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (is_posting(request)) {
      // Never a null pointer: libcurl would read the body from standard input instead.
      const std::string_view body = request.body ? *request.body : std::string_view("");
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.data());
    }
    if (request.method != (is_posting(request) ? "POST" : "GET")) {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (result == CURLE_OK) apply_connection_settings(easy_, connection);
    return result;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    std::string_view line(data, size * count);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    static_cast<WireTransfer*>(self)->header_line(line);
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& shared = static_cast<WireTransfer*>(self)->shared();
    return shared.append_body({data, size * count}) ? size * count : CURL_WRITEFUNC_PAUSE;
  }

  void header_line(std::string_view line) {
    if (auto head = head_reader_.take_line(line)) shared_->head_arrived(std::move(*head));
  }

  std::shared_ptr<Response::Transfer> shared_;
  CURL* easy_;
  curl_slist* headers_;
  CURLcode configured_ = CURLE_OK;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  ResponseHeadReader head_reader_;
};

std::expected<std::shared_ptr<ClientWorker>, ClientCreateError> ClientWorker::create(
    ClientSettings settings) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) {
    return std::unexpected(ClientCreateError{ClientCreateError::Kind::LibraryStart,
                                             curl_easy_strerror(global_result)});
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    return std::unexpected(ClientCreateError{ClientCreateError::Kind::MultiHandle, {}});
  }
  auto worker = std::make_shared<ClientWorker>(settings, multi, read_connection_settings());
  try {
    worker->thread_ = std::thread(&ClientWorker::run, worker.get());
  } catch (const std::system_error& error) {
    // Start-up ends on the fatal path, as for any other client that cannot be created.
    return std::unexpected(ClientCreateError{ClientCreateError::Kind::WorkerThread, error.what()});
  }
  return worker;
}

ClientWorker::ClientWorker(ClientSettings settings, CURLM* multi, ConnectionSettings connection)
    : settings(settings),
      multi_(multi),
      waker_(std::make_shared<WorkerWaker>(multi)),
      connection_(std::move(connection)) {}

ClientWorker::~ClientWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  waker_->forget_multi();
  curl_multi_cleanup(multi_);
}

std::shared_ptr<Response::Transfer> ClientWorker::submit(Request request, std::stop_token cancel) {
  auto transfer = std::make_shared<Response::Transfer>(std::move(request), settings.time_limit,
                                                       waker_, std::move(cancel));
  {
    std::lock_guard guard(lock_);
    to_start_.push_back(transfer);
  }
  wake();
  return transfer;
}

void ClientWorker::wake() const { waker_->wake(); }

void ClientWorker::run() {
  for (;;) {
    waker_->clear();  // what the wakes were for is looked at below
    std::vector<std::shared_ptr<Response::Transfer>> starting;
    {
      std::lock_guard guard(lock_);
      if (stopping_) break;
      starting.swap(to_start_);
    }
    for (const auto& transfer : starting) {
      if (!transfer->dropped()) start(transfer);
    }
    attend();
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_finished();
    wait_for_work();
  }
  while (!on_wire_.empty()) end(on_wire_.begin()->first, ENDED_BY_CLIENT);
}

void ClientWorker::wait_for_work() {
  long curl_wants_ms = -1;
  curl_multi_timeout(multi_, &curl_wants_ms);
  if (curl_wants_ms != 0 && every_reader_well_stocked()) {
    waker_->nap(
        std::chrono::milliseconds(curl_wants_ms < 0 ? NAP_MS : std::min(curl_wants_ms, NAP_MS)));
  } else {
    curl_multi_poll(multi_, nullptr, 0, IDLE_POLL_MS, nullptr);
  }
  for (const auto& [easy, wire] : on_wire_) wire->shared().disarm_low_water();
}

// Arms the low-water wake of every transfer, or of those up to the first that is short.
bool ClientWorker::every_reader_well_stocked() {
  return !on_wire_.empty() && std::ranges::all_of(on_wire_, [](const auto& entry) {
    return entry.second->shared().arm_low_water(NAP_LOW_WATER);
  });
}

void ClientWorker::start(const std::shared_ptr<Response::Transfer>& transfer) {
  auto wire = std::make_unique<WireTransfer>(transfer, connection_);
  if (const CURLcode configured = wire->configured(); configured != CURLE_OK) {
    transfer->finish(configured, wire->curl_words());
    return;
  }
  if (const CURLMcode added = curl_multi_add_handle(multi_, wire->easy()); added != CURLM_OK) {
    transfer->finish(CURLE_FAILED_INIT, curl_multi_strerror(added));
    return;
  }
  on_wire_.emplace(wire->easy(), std::move(wire));
}

// Acts on what callers asked for since the last round: dropped or cancelled responses, resumes.
void ClientWorker::attend() {
  std::vector<CURL*> ending;
  for (const auto& [easy, wire] : on_wire_) {
    Response::Transfer& transfer = wire->shared();
    if (transfer.dropped()) {
      ending.push_back(easy);
    } else if (transfer.take_resume_wanted()) {
      // libcurl may deliver the held-back data right here, through on_body.
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }
  for (CURL* easy : ending) end(easy, ENDED_BY_CLIENT);
}

void ClientWorker::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE) end(message->easy_handle, message->data.result);
  }
}

void ClientWorker::end(CURL* easy, CURLcode result) {
  const auto found = on_wire_.find(easy);
  if (found == on_wire_.end()) return;
  curl_multi_remove_handle(multi_, easy);
  found->second->shared().finish(result, found->second->curl_words());
  on_wire_.erase(found);
}

}  // namespace pellowin
