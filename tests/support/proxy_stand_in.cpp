#include "tests/support/proxy_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace tarvo::testing {
namespace {

constexpr std::size_t kHeadLimit = 16 * 1024;

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

struct ProxyStandIn::State {
  int listener = -1;
  int stop_event = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::thread> tunnels;

  // Until either side closes or the stand-in stops.
  void relay(int a, int b) {
    char buffer[16 * 1024];
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_event, POLLIN, 0}};
    while (::poll(fds, 3, -1) > 0) {
      if (fds[2].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(got))) return;
      }
    }
  }

  void serve(int client) {
    std::string head;
    char c = 0;
    while (head.size() < kHeadLimit && !head.ends_with("\r\n\r\n") && ::recv(client, &c, 1, 0) == 1) head += c;
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex);
      log.push_back(line);
    }
    int upstream = -1;
    if (line.starts_with("CONNECT ")) {
      const std::size_t colon = line.rfind(':');
      const std::size_t space = line.rfind(' ');
      if (colon != std::string::npos && space != std::string::npos && colon < space) {
        upstream = connect_loopback(std::atoi(line.substr(colon + 1, space - colon - 1).c_str()));
      }
    }
    if (upstream < 0) {
      const std::string answer = line.starts_with("CONNECT ") ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                                              : "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      send_all(client, answer.data(), answer.size());
      ::close(client);
      return;
    }
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (send_all(client, kEstablished.data(), kEstablished.size())) relay(client, upstream);
    ::close(upstream);
    ::close(client);
  }

  void accept_loop() {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_event, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      tunnels.emplace_back([this, client] { serve(client); });
    }
  }
};

tl::expected<std::unique_ptr<ProxyStandIn>, std::string> ProxyStandIn::start() {
  std::unique_ptr<ProxyStandIn> stand_in(new ProxyStandIn());
  auto state = std::make_shared<State>();
  state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  state->stop_event = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state->listener < 0 || state->stop_event < 0 ||
      ::bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener, 16) != 0 ||
      ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return tl::unexpected(std::string("proxy stand-in: cannot listen on 127.0.0.1: ") + std::strerror(errno));
  }
  state->port = ntohs(address.sin_port);
  state->acceptor = std::thread([raw = state.get()] { raw->accept_loop(); });
  stand_in->state_ = std::move(state);
  return stand_in;
}

ProxyStandIn::~ProxyStandIn() {
  const std::uint64_t one = 1;
  (void)::write(state_->stop_event, &one, sizeof one);
  state_->acceptor.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(state_->mutex);
    tunnels.swap(state_->tunnels);
  }
  for (auto& tunnel : tunnels) tunnel.join();
  ::close(state_->listener);
  ::close(state_->stop_event);
}

int ProxyStandIn::port() const { return state_->port; }

std::vector<std::string> ProxyStandIn::request_log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

}  // namespace tarvo::testing
