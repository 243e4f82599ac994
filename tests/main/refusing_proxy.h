// An HTTP proxy on loopback that refuses every CONNECT with 407 Proxy Authentication Required,
// as a proxy does that wants credentials the program does not have.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace pellowin::test {

class RefusingProxy {
 public:
  RefusingProxy() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
  ~RefusingProxy() {
    thread_.request_stop();
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static constexpr int POLL_MS = 50;  // how soon a stop is seen

  static bool readable(int socket) {
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, POLL_MS) > 0;
  }

  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (!readable(listener_)) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      refuse(client, stop);
      ::close(client);
    }
  }

  // Reads the CONNECT request's head, then answers it.
  static void refuse(int client, const std::stop_token& stop) {
    std::string head;
    char chunk[1024];
    while (!stop.stop_requested() && head.find("\r\n\r\n") == std::string::npos) {
      if (!readable(client)) continue;
      const ssize_t got = ::read(client, chunk, sizeof chunk);
      if (got <= 0) return;
      head.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string answer =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
        "Content-Length: 0\r\n\r\n";
    // A program that hung up first gets nothing, and the test no SIGPIPE.
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  int listener_;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace pellowin::test
