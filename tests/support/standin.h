// The local stand-in for the radio service (tools/standin/server.js), one per test process: a
// session of the test run's shared stand-in when PELLOWIN_SHARED_STANDIN names the file where
// that listens (as CTest sets it), else a stand-in process of its own. Either way its state is
// this process's alone. Starting it points this process at it: HTTPS_PROXY names its CONNECT
// proxy and SSL_CERT_FILE its throwaway CA, so a ServiceClient created afterwards reaches it
// unchanged.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellowin::test {

// How an exchange ended, as the stand-in saw it.
struct ExchangeEnd {
  // "complete": the answer went out whole; "reset": its HTTP/2 stream alone was reset, by `by`
  // ("client" or "server") with the error `code`; "closed": its connection closed first.
  std::string how;
  std::string by;
  int code = 0;
  std::chrono::system_clock::time_point at;  // the stand-in's clock, the tests' own
};

struct RecordedRequest {
  std::string method;
  std::string path;          // with the query, as sent
  std::string http_version;  // "2.0" or "1.1"
  // Header fields as they arrived, in order, names exactly as sent (h2 pseudo-headers left out).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                // raw bytes
  int connection = 0;              // the same number for requests that shared a TLS connection
  std::string tunnel;              // the proxy CONNECT target it came through, "" when not proxied
  std::string server_name;         // the TLS server name (SNI) the client sent, "" when none
  std::optional<ExchangeEnd> end;  // none while the answer goes on
};

class StandIn {
 public:
  // Starts the service on first use (and sets HTTPS_PROXY and SSL_CERT_FILE in this process).
  static StandIn& shared();

  std::string proxy_url() const;          // "http://127.0.0.1:PORT"
  std::filesystem::path ca_file() const;  // PEM of the throwaway CA
  // Environment entries ("NAME=value") that point a child process at the stand-in.
  std::vector<std::string> child_environment() const;

  // Back to the start state: default queue, no routes, ALPN "h2,http/1.1", the right
  // certificate, no recorded requests. Open connections to the service are closed, so that a
  // connection pooled by an earlier test does not carry old settings over.
  void reset();
  void set_queue(const std::vector<std::string>& entries);
  std::vector<std::string> queue() const;
  // Overrides what `path` answers (any method); see tools/standin/README.md for the fields.
  void set_route(std::string_view path, std::string_view route_json);
  void set_alpn(const std::vector<std::string>& protocols);  // e.g. {"http/1.1"}
  void set_certificate(std::string_view which);              // "right" or "wrong-host"
  std::vector<RecordedRequest> requests() const;
  // Numbers of the connections (as in RecordedRequest::connection) that have closed, from either
  // side, since the last reset.
  std::vector<int> closed_connections() const;

  struct Process;

 private:
  StandIn();
  Process* process_;
};

}  // namespace pellowin::test
