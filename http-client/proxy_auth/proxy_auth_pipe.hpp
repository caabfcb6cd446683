#pragma once

// The local socket that hands authenticated proxy tunnels to the HTTP
// client: a Unix stream socket "parvi-proxy-auth-<pid>-<seq>" in a private
// folder that only this process may use. Its first connection gets the
// tunnel opened before the socket existed; every later one gets a fresh
// authentication under the same settings; each connection is relayed byte
// for byte to its tunnel. Dropping the pipe stops accepting and frees the
// name; connections already relaying run to their end.

#include "http-client/errors/io_error.hpp"
#include "http-client/proxy_auth/authenticated_tunnel.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::http_client {

inline constexpr std::string_view kProxyAuthPipePrefix = "parvi-proxy-auth-";
inline constexpr std::string_view kProxyAuthTimedOut = "proxy authentication timed out";
inline constexpr std::string_view kProxyPipeEnded = "Windows proxy pipe ended";

// Authentication under the settings' time-out; "proxy authentication timed
// out" (TimedOut) when it passes. Blocking. `abandoned`, when set by the
// caller, stops the attempt at libcurl's next progress report.
tl::expected<AuthenticatedTunnel, IoError> authenticate_with_deadline(
    const ProxyAuthPipeSettings& settings, std::shared_ptr<const std::atomic<bool>> abandoned = nullptr);

// The next socket name of this process: prefix, process id, "-", sequence.
std::string next_proxy_auth_pipe_name();
// The folder the sockets live in, made 0700 on first use.
tl::expected<std::filesystem::path, IoError> proxy_auth_pipe_folder();

class ProxyAuthPipe {
 public:
  // Binds `name` in the folder (failing when it is bound already) and
  // starts accepting, the first connection served with `first`.
  static tl::expected<std::unique_ptr<ProxyAuthPipe>, IoError> open(std::string name, ProxyAuthPipeSettings settings,
                                                                   AuthenticatedTunnel first);
  ~ProxyAuthPipe();
  ProxyAuthPipe(const ProxyAuthPipe&) = delete;
  ProxyAuthPipe& operator=(const ProxyAuthPipe&) = delete;

  const std::string& name() const;
  // The socket's path, the client's only transport.
  std::string path() const;

  struct State;

 private:
  explicit ProxyAuthPipe(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::http_client
