/*
 * Connects the tests of one process to a local HTTP service, either one that it starts with node
 * or a session of one shared by the test run. The constructor waits for the service's READY line,
 * takes the ports and the certificate file from it, and points this process's proxy variables
 * there, so shared() has to be called before the code under test reads its environment. After that
 * the methods send JSON to the control port and turn the JSON answers into plain structs. The
 * service or session lasts as long as the descriptor in lease_fd is open.
 */
#include "support/standin.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <simdjson.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "support/paths.h"

extern char** environ;

namespace pellowin::test {

namespace {

// Set by the test run (tests/CMakeLists.txt): the file where its shared stand-in names its port.
constexpr const char* SHARED_STANDIN_VARIABLE = "PELLOWIN_SHARED_STANDIN";
// Limits each wait for more output, not the whole start: a partial line starts the time again.
constexpr int READY_TIMEOUT_MS = 60'000;
constexpr long CONTROL_TIMEOUT_S = 30;

// What the READY line announces: the port that client traffic goes through, the port for commands,
// and the certificate file that clients have to trust.
struct Ports {
  int proxy = 0;
  int control = 0;
  std::filesystem::path ca_file;
};

// Quotes `text` as a JSON string; bytes from 0x80 up pass through as UTF-8.
std::string json_quote(std::string_view text) {
  std::string quoted = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and land in the control character
  // branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char HEX[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += HEX[c >> 4];
      quoted += HEX[c & 0xf];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string array = "[";
  for (const auto& item : items) {
    // A size of 1 means that just the opening bracket is there, so the first item gets no comma.
    // An empty list gives [].
    if (array.size() > 1) array += ',';
    array += json_quote(item);
  }
  return array + "]";
}

// Collects 6 bits per character and emits a byte whenever 8 are there. For "TWE=", T and W give 12
// bits: 'M' goes out and 4 remain; E makes 10: 'a' goes out, and the 2 left over are dropped. A
// line break ends the data just as padding does, so the text has to be in one piece.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto value = ALPHABET.find(c);
    if (value == std::string_view::npos) break;  // '=' padding ends the data
    // Bits already emitted move up and out of the unsigned buffer; the mask below drops those
    // still in it.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return bytes;
}

// curl calls this once per piece of the body, and takes a return value other than the number of
// bytes offered as an error that aborts the transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The stand-in's start line: everything after "READY " up to the line feed.
std::string read_ready_line(int fd) {
  std::string output;
  while (output.find('\n') == std::string::npos) {
    pollfd poll_fd{.fd = fd, .events = POLLIN, .revents = 0};
    // Covers a failed poll, -1, as well as the timeout, 0.
    if (poll(&poll_fd, 1, READY_TIMEOUT_MS) <= 0) {
      throw std::runtime_error("stand-in service did not report READY in time");
    }
    std::array<char, 4096> chunk;
    const ssize_t count = read(fd, chunk.data(), chunk.size());
    // A count of 0 is the end of the stream: the service has exited or closed the connection, and
    // what it said so far goes into the message.
    if (count <= 0) throw std::runtime_error("stand-in service ended before READY: " + output);
    output.append(chunk.data(), static_cast<size_t>(count));
  }
  const std::string_view prefix = "READY ";
  if (!output.starts_with(prefix)) throw std::runtime_error("stand-in service said: " + output);
  // Text that arrived after the line feed in the same read is dropped.
  return output.substr(prefix.size(), output.find('\n') - prefix.size());
}

// A missing or mistyped field makes simdjson's conversions throw. The path is copied into a string
// because the view points into memory of the parser, which ends with this function.
Ports parse_ready(const std::string& line) {
  simdjson::dom::parser parser;
  const simdjson::dom::element ready = parser.parse(line);
  return Ports{.proxy = static_cast<int>(int64_t(ready["proxy"])),
               .control = static_cast<int>(int64_t(ready["control"])),
               .ca_file = std::string(std::string_view(ready["ca"]))};
}

std::filesystem::path make_state_dir() {
  // mkdtemp writes the chosen name over the X characters, so the pattern is a string of our own
  // and is the result afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "pellowin-standin-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temp dir");
  return pattern;
}

// The service's files go when the test process ends; the service itself ends with our pipe.
std::filesystem::path state_dir_to_remove;
// An atexit handler takes no arguments, hence the path in a variable at namespace scope. The
// error_code form keeps a failed removal from throwing during exit.
void remove_state_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(state_dir_to_remove, ignored);
}

}  // namespace

// The connection to the service: descriptors that keep it alive, the ports it announced, and the
// lock that lets one control call run at a time.
struct StandIn::Process {
  // Held open for the life of the test process: the stand-in (or this process's session of the
  // shared one) ends when it closes.
  int lease_fd = -1;
  int stdout_fd = -1;  // of a stand-in of our own: held open so that a late write does not kill it
  Ports ports;
  std::mutex control_mutex;

  void start();
  void start_own();
  void join_shared(const std::filesystem::path& address_file);
  std::string control(const char* method, std::string_view path, const std::string& body = {});
};

void StandIn::Process::start() {
  const char* address_file = std::getenv(SHARED_STANDIN_VARIABLE);
  // An empty variable counts as unset.
  if (address_file != nullptr && *address_file != '\0') {
    join_shared(address_file);
  } else {
    start_own();
  }
}

void StandIn::Process::start_own() {
  const auto dir = make_state_dir();
  // The path is stored before the handler is registered, so an exit from here on finds it.
  state_dir_to_remove = dir;
  std::atexit(remove_state_dir);

  // Close-on-exec, so that no other child of the tests inherits the pipe and keeps the service
  // alive after this process has gone; dup2 in the child clears the flag on its own ends.
  std::array<int, 2> to_child{};
  std::array<int, 2> from_child{};
  if (pipe2(to_child.data(), O_CLOEXEC) != 0 || pipe2(from_child.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create pipes for the stand-in service");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The service's standard input is the read end of a pipe whose write end this process keeps.
  // When this process ends in whatever way, the system closes that end and the service sees the
  // end of its input.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);

  const std::string script = source_dir() / "tools" / "standin" / "server.js";
  const std::string dir_text = dir;
  std::vector<std::string> args = {"node", script, "--dir", dir_text};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here. With from_child[1] still open, a service that died early
  // would show up as a timeout and not as the end of its output.
  close(to_child[0]);
  close(from_child[1]);
  if (spawned != 0) throw std::runtime_error("cannot start node for the stand-in service");
  lease_fd = to_child[1];
  stdout_fd = from_child[0];
  // Blocks until the service listens, so the ports are usable when start() returns.
  ports = parse_ready(read_ready_line(stdout_fd));
}

// The shared stand-in of the test run (tools/standin/fixture.js) starts a session for each
// connection that asks for one, and ends it when that connection closes.
void StandIn::Process::join_shared(const std::filesystem::path& address_file) {
  std::stringstream address;
  // A file that is missing leaves the text empty, which the parser rejects below with the message
  // that names the path.
  address << std::ifstream(address_file).rdbuf();
  simdjson::dom::parser parser;
  int64_t port = 0;
  // This form of get returns an error code for bad JSON, a missing field and a wrong type alike,
  // where the conversions in parse_ready throw.
  if (parser.parse(address.str())["port"].get(port) != simdjson::SUCCESS) {
    throw std::runtime_error("no shared stand-in named in " + address_file.string());
  }
  // Close-on-exec, so that a program the test starts does not hold the session open.
  lease_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(static_cast<uint16_t>(port));
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr std::string_view REQUEST = "session\n";
  // The order matters: connect runs only with a valid socket and write only once connected. A
  // short write is treated as a failure.
  if (lease_fd < 0 ||
      connect(lease_fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0 ||
      write(lease_fd, REQUEST.data(), REQUEST.size()) != static_cast<ssize_t>(REQUEST.size())) {
    throw std::runtime_error("cannot reach the shared stand-in at port " + std::to_string(port));
  }
  // The same connection carries the READY line and then stays open as the lease.
  ports = parse_ready(read_ready_line(lease_fd));
}

std::string StandIn::Process::control(const char* method, std::string_view path,
                                      const std::string& body) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ports.control) + std::string(path);
  std::string answer;
  long status = 0;
  CURLcode result;
  {
    const std::lock_guard lock(control_mutex);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Goes straight to the loopback address whatever proxy the environment names.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // This sets the verb alone; the body comes from POSTFIELDS below.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, CONTROL_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (std::string_view(method) == "POST") {
      // curl keeps this pointer without copying, so `body` has to live until the transfer is done.
      // The explicit size lets a body contain null bytes, and makes an empty one valid.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The transfer uses the list through the handle, so it can be freed only after the transfer
    // has ended.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  const std::string call = "stand-in control " + std::string(method) + " " + std::string(path);
  // Two failures are told apart: no complete answer, with curl's reason, and an answer other than
  // 200, with the service's own text. Thus callers get a body only from a 200.
  if (result != CURLE_OK) {
    throw std::runtime_error(call + " failed: " + curl_easy_strerror(result));
  }
  if (status != 200) {
    throw std::runtime_error(call + " answered " + std::to_string(status) + ": " + answer);
  }
  return answer;
}

// The ports have to be known before the URLs are built. Both spellings of the proxy variable are
// set since programs differ in the one they read, and the exceptions are removed so that no host
// bypasses the proxy. setenv is not synchronized with readers in other threads, so the first use
// belongs before those start.
StandIn::StandIn() : process_(new Process) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  process_->start();
  const std::string proxy = proxy_url();
  const std::string ca = ca_file();
  setenv("HTTPS_PROXY", proxy.c_str(), 1);
  setenv("https_proxy", proxy.c_str(), 1);
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
}

StandIn& StandIn::shared() {
  // Never destroyed: the pipe that keeps the service alive closes when the process exits.
  static StandIn* const instance = new StandIn();
  return *instance;
}

std::string StandIn::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(process_->ports.proxy);
}

std::filesystem::path StandIn::ca_file() const { return process_->ports.ca_file; }

// Entries in the form that ChildProcess takes as `set`. NO_PROXY is given an empty value because a
// list of assignments cannot remove a variable.
std::vector<std::string> StandIn::child_environment() const {
  return {"HTTPS_PROXY=" + proxy_url(), "https_proxy=" + proxy_url(),
          "SSL_CERT_FILE=" + ca_file().string(), "NO_PROXY=", "no_proxy="};
}

void StandIn::reset() { process_->control("POST", "/reset"); }

void StandIn::set_queue(const std::vector<std::string>& entries) {
  process_->control("POST", "/queue", json_string_array(entries));
}

std::vector<std::string> StandIn::queue() const {
  const std::string answer = process_->control("GET", "/queue");
  simdjson::dom::parser parser;
  std::vector<std::string> entries;
  for (const simdjson::dom::element entry : parser.parse(answer).get_array()) {
    // Copied, because the view ends with the parser.
    entries.emplace_back(std::string_view(entry));
  }
  return entries;
}

// The path is quoted here, but route_json goes in as it stands and has to be valid JSON itself:
// "/a" and {"x":1} give {"path":"/a","route":{"x":1}}.
void StandIn::set_route(std::string_view path, std::string_view route_json) {
  process_->control(
      "POST", "/route",
      R"({"path":)" + json_quote(path) + R"(,"route":)" + std::string(route_json) + "}");
}

// For a single protocol h2 the body is {"protocols":["h2"]}.
void StandIn::set_alpn(const std::vector<std::string>& protocols) {
  process_->control("POST", "/alpn", R"({"protocols":)" + json_string_array(protocols) + "}");
}

void StandIn::set_certificate(std::string_view which) {
  process_->control("POST", "/certificate", R"({"which":)" + json_quote(which) + "}");
}

namespace {

// A null becomes an empty string, so callers cannot tell it from an empty text.
std::string optional_text(simdjson::dom::element value) {
  return value.is_string() ? std::string(std::string_view(value)) : std::string();
}

// A null gives nullopt. The time arrives as milliseconds since the Unix epoch.
std::optional<ExchangeEnd> exchange_end(simdjson::dom::element value) {
  if (value.is_null()) return std::nullopt;
  ExchangeEnd end;
  end.how = std::string_view(value["how"]);
  end.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(int64_t(value["at"])));
  // The fields `by` and `code` are read for a reset alone; for other ends they keep their
  // defaults.
  if (end.how == "reset") {
    end.by = std::string_view(value["by"]);
    end.code = static_cast<int>(int64_t(value["code"]));
  }
  return end;
}

RecordedRequest recorded_request(simdjson::dom::object record) {
  RecordedRequest request;
  request.method = std::string_view(record["method"]);
  request.path = std::string_view(record["path"]);
  request.http_version = std::string_view(record["httpVersion"]);
  // Headers stay a list of pairs, not a map, so that their order and repeated names survive.
  for (const simdjson::dom::array pair : record["headers"].get_array()) {
    request.headers.emplace_back(std::string_view(pair.at(0)), std::string_view(pair.at(1)));
  }
  // The body travels as base64 because JSON text cannot carry arbitrary bytes.
  request.body = base64_decode(std::string_view(record["body"]));
  request.connection = static_cast<int>(int64_t(record["connection"]));
  request.tunnel = optional_text(record["tunnel"]);
  request.server_name = optional_text(record["serverName"]);
  request.end = exchange_end(record["end"]);
  return request;
}

}  // namespace

// Keeps the order of the service's answer. The parser owns what the records refer to, so it has to
// outlive the loop.
std::vector<RecordedRequest> StandIn::requests() const {
  const std::string answer = process_->control("GET", "/requests");
  simdjson::dom::parser parser;
  std::vector<RecordedRequest> requests;
  for (const simdjson::dom::object record : parser.parse(answer).get_array()) {
    requests.push_back(recorded_request(record));
  }
  return requests;
}

// Filters the service's list: connections 1 (closed), 2 (open) and 3 (closed) give {1, 3}.
std::vector<int> StandIn::closed_connections() const {
  const std::string answer = process_->control("GET", "/connections");
  simdjson::dom::parser parser;
  std::vector<int> closed;
  for (const simdjson::dom::object record : parser.parse(answer).get_array()) {
    if (bool(record["closed"])) closed.push_back(static_cast<int>(int64_t(record["number"])));
  }
  return closed;
}

}  // namespace pellowin::test
