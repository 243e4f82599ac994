// The client instance behind every ServiceClient handle: one libcurl multi handle with its
// connection pool, driven by one worker thread. Other threads only hand requests over and wake
// the worker; every libcurl call on a transfer happens on the worker.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "service/connection_settings.h"
#include "service/service_client.h"
#include "service/transfer.h"

namespace pellowin {

class WireTransfer;

struct ClientWorker {
  static std::expected<std::shared_ptr<ClientWorker>, ClientCreateError> create(
      ClientSettings settings);
  ClientWorker(ClientSettings settings, CURLM* multi, ConnectionSettings connection);
  // Ends the transfers still on the wire (their readers see Broken) and stops the worker.
  ~ClientWorker();

  // Hands a request (url already printed by the parser) to the worker.
  std::shared_ptr<Response::Transfer> submit(Request request, std::stop_token cancel);
  // Makes the worker look at its transfers' flags; safe from any thread.
  void wake() const;

  const ClientSettings settings;

 private:
  void run();
  void start(const std::shared_ptr<Response::Transfer>& transfer);
  void attend();
  void collect_finished();
  // Until something needs the worker: libcurl's poll, or a nap while every reader is well
  // stocked.
  void wait_for_work();
  bool every_reader_well_stocked();
  // Takes the transfer off the wire; it ends complete on CURLE_OK, else failed.
  void end(CURL* easy, CURLcode result);

  CURLM* const multi_;
  const std::shared_ptr<WorkerWaker> waker_;
  const ConnectionSettings connection_;

  std::mutex lock_;  // guards the fields up to the worker thread
  std::vector<std::shared_ptr<Response::Transfer>> to_start_;
  bool stopping_ = false;

  std::thread thread_;
  std::map<CURL*, std::unique_ptr<WireTransfer>> on_wire_;  // the worker's own
};

}  // namespace pellowin
