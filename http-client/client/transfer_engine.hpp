#pragma once

// The libcurl multi handle of one transport client, driven by an Asio loop
// through the multi-socket interface: libcurl says which sockets to watch
// and when its timer fires, the loop reports readiness back. Every transfer
// of the client runs on this one handle, so connections, name lookups and
// TLS sessions are reused between requests; a cancelled transfer is taken
// off the handle at once. All libcurl calls run on the engine's strand.

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

namespace tarvo::http_client {

struct EngineTransfer {
  // Sets the request's options on a fresh or reset easy handle, or with
  // `options_kept` only those that change from request to request on a
  // handle that still holds the options of a transfer of the same kind;
  // false when libcurl refuses one.
  std::function<bool(CURL*, bool options_kept)> configure;
  // Called once, on the strand: with libcurl's result when the transfer
  // ended, with none when it was cancelled or never started.
  std::function<void(CURL*, std::optional<CURLcode>)> finish;
  // Names the options of a transfer whose every option but those `configure`
  // sets each time is the same for its kind; empty for one that always
  // takes a reset handle. An idle handle whose last transfer of that kind
  // ended well on a kept connection is handed over without a reset: libcurl
  // starts each transfer afresh but for its options, and such a transfer
  // left no retry count behind (the kinds are named only where no
  // authentication takes part).
  std::string options_kind;
};

class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
 public:
  // Names one transfer for cancel(); made before the transfer starts, so a
  // cancellation handler can hold it from the start.
  class Ticket {
    friend class TransferEngine;
    CURL* handle = nullptr;
    bool ended = false;
    std::function<void(CURL*, std::optional<CURLcode>)> finish;
    std::string options_kind;
  };

  static std::shared_ptr<TransferEngine> create(asio::io_context::executor_type executor);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  using Executor = asio::strand<asio::io_context::executor_type>;
  const Executor& strand() const { return strand_; }

  // Queues the transfer onto the strand. `finish` runs exactly once.
  void start(std::shared_ptr<Ticket> ticket, EngineTransfer transfer);
  // From any thread: takes the transfer off the handle, if it still runs.
  void cancel(std::weak_ptr<Ticket> ticket);

 private:
  struct Watch;
  explicit TransferEngine(asio::io_context::executor_type executor);

  void begin(const std::shared_ptr<Ticket>& ticket, EngineTransfer transfer);
  void end(const std::shared_ptr<Ticket>& ticket, std::optional<CURLcode> code);
  void on_socket(curl_socket_t socket, int what);
  void arm(const std::shared_ptr<Watch>& watch);
  void on_timer_request(long timeout_ms);
  void act(curl_socket_t socket, int events);
  void act_on_due_timeout();
  void collect_finished();
  // An idle handle still holding the options of `options_kind` (true), or
  // else a reset or fresh one (false); null when none can be made.
  std::pair<CURL*, bool> take_handle(const std::string& options_kind);

  static int socket_callback(CURL*, curl_socket_t socket, int what, void* user, void*);
  static int timer_callback(CURLM*, long timeout_ms, void* user);
  static int close_callback(void* user, curl_socket_t socket);
  void on_close(curl_socket_t socket);

  Executor strand_;
  asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::shared_ptr<Ticket>> running_;
  struct IdleHandle {
    CURL* handle;
    std::string options_kind;  // empty: to be reset before its next transfer
  };
  std::vector<IdleHandle> idle_;  // easy handles between transfers
  bool timeout_due_ = false;  // libcurl asked for a zero time-out
};

}  // namespace tarvo::http_client
