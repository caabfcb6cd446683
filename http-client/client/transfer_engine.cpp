#include "http-client/client/transfer_engine.hpp"

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <mutex>

#include <unistd.h>

namespace tarvo::http_client {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// One socket libcurl asked the loop to watch. The descriptor never owns the
// socket: libcurl closes it through on_close(), which ends the watch first.
struct TransferEngine::Watch {
  Watch(const Executor& strand, curl_socket_t socket) : descriptor(strand, socket), socket(socket) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int wanted = CURL_POLL_NONE;
  bool reading = false;
  bool writing = false;
  // Asio keeps a descriptor registered for writability from its first wait
  // for it on, and with edge triggering every acknowledgement of sent data
  // then wakes the loop for nothing.
  bool waited_to_write = false;
};

namespace {

// Idle connections the client keeps for later requests.
constexpr long kIdleConnectionLimit = 64;

}  // namespace

TransferEngine::TransferEngine(asio::io_context::executor_type executor)
    : strand_(asio::make_strand(executor)), timer_(strand_) {}

std::shared_ptr<TransferEngine> TransferEngine::create(asio::io_context::executor_type executor) {
  init_curl_once();
  std::shared_ptr<TransferEngine> engine(new TransferEngine(executor));
  engine->multi_ = curl_multi_init();
  if (engine->multi_ == nullptr) return nullptr;
  curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETFUNCTION, &TransferEngine::socket_callback);
  curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETDATA, engine.get());
  curl_multi_setopt(engine->multi_, CURLMOPT_TIMERFUNCTION, &TransferEngine::timer_callback);
  curl_multi_setopt(engine->multi_, CURLMOPT_TIMERDATA, engine.get());
  // libcurl's own bound follows the transfers running now, so a burst of
  // parallel requests would lose its connections as soon as it ends, and
  // the next burst would pay every TLS handshake again.
  curl_multi_setopt(engine->multi_, CURLMOPT_MAXCONNECTS, kIdleConnectionLimit);
  return engine;
}

TransferEngine::~TransferEngine() {
  // Nothing of the strand runs now: every handler holds the engine only
  // weakly and none holds it at this moment.
  timer_.cancel();
  for (auto& [handle, ticket] : running_) {
    curl_multi_remove_handle(multi_, handle);
    ticket->ended = true;
    if (ticket->finish) ticket->finish(handle, std::nullopt);
    curl_easy_cleanup(handle);
  }
  running_.clear();
  for (const IdleHandle& idle : idle_) curl_easy_cleanup(idle.handle);
  // Cleaning up the multi handle closes its cached connections; the socket
  // callback stops watching each before it is closed.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (auto& [socket, watch] : watches_) watch->descriptor.release();
}

void TransferEngine::start(std::shared_ptr<Ticket> ticket, EngineTransfer transfer) {
  asio::dispatch(strand_, [weak = weak_from_this(), ticket = std::move(ticket), transfer = std::move(transfer)]() mutable {
    if (auto engine = weak.lock()) {
      engine->begin(ticket, std::move(transfer));
    } else {
      transfer.finish(nullptr, std::nullopt);
    }
  });
}

void TransferEngine::cancel(std::weak_ptr<Ticket> weak_ticket) {
  asio::post(strand_, [weak = weak_from_this(), weak_ticket = std::move(weak_ticket)] {
    auto engine = weak.lock();
    auto ticket = weak_ticket.lock();
    if (!engine || !ticket || ticket->ended) return;
    if (ticket->handle == nullptr) {  // not begun: it never will
      ticket->ended = true;
      if (ticket->finish) ticket->finish(nullptr, std::nullopt);
      return;
    }
    curl_multi_remove_handle(engine->multi_, ticket->handle);
    engine->end(ticket, std::nullopt);
  });
}

std::pair<CURL*, bool> TransferEngine::take_handle(const std::string& options_kind) {
  if (!options_kind.empty()) {
    for (auto idle = idle_.rbegin(); idle != idle_.rend(); ++idle) {
      if (idle->options_kind != options_kind) continue;
      CURL* handle = idle->handle;
      idle_.erase(std::next(idle).base());
      return {handle, true};
    }
  }
  if (idle_.empty()) return {curl_easy_init(), false};
  CURL* handle = idle_.back().handle;
  idle_.pop_back();
  curl_easy_reset(handle);
  return {handle, false};
}

void TransferEngine::begin(const std::shared_ptr<Ticket>& ticket, EngineTransfer transfer) {
  if (ticket->ended) {  // cancelled before it reached the strand
    transfer.finish(nullptr, std::nullopt);
    return;
  }
  ticket->finish = std::move(transfer.finish);
  const auto [handle, options_kept] = take_handle(transfer.options_kind);
  if (handle == nullptr) {
    ticket->ended = true;
    ticket->finish(nullptr, CURLE_OUT_OF_MEMORY);
    return;
  }
  ticket->handle = handle;
  ticket->options_kind = std::move(transfer.options_kind);
  if (!transfer.configure(handle, options_kept) ||
      curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &close_callback) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this) != CURLE_OK) {
    end(ticket, CURLE_BAD_FUNCTION_ARGUMENT);
    return;
  }
  running_.emplace(handle, ticket);
  if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
    running_.erase(handle);
    end(ticket, CURLE_FAILED_INIT);
    return;
  }
  act_on_due_timeout();
}

void TransferEngine::end(const std::shared_ptr<Ticket>& ticket, std::optional<CURLcode> code) {
  CURL* handle = ticket->handle;
  running_.erase(handle);
  ticket->ended = true;
  auto finish = std::move(ticket->finish);
  finish(handle, code);
  // A transfer that made a connection may have retried on a dead one, which
  // only a reset forgets.
  long connects = 1;
  const bool kept = code == CURLE_OK && curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
                    connects == 0;
  idle_.push_back({handle, kept ? std::move(ticket->options_kind) : std::string()});
}

int TransferEngine::socket_callback(CURL*, curl_socket_t socket, int what, void* user, void*) {
  static_cast<TransferEngine*>(user)->on_socket(socket, what);
  return 0;
}

int TransferEngine::close_callback(void* user, curl_socket_t socket) {
  static_cast<TransferEngine*>(user)->on_close(socket);
  return 0;
}

void TransferEngine::on_close(curl_socket_t socket) {
  if (auto found = watches_.find(socket); found != watches_.end()) {
    // Pending waits end as aborted; the descriptor gives the socket back.
    found->second->wanted = CURL_POLL_NONE;
    found->second->descriptor.release();
    watches_.erase(found);
  }
  ::close(socket);
}

int TransferEngine::timer_callback(CURLM*, long timeout_ms, void* user) {
  static_cast<TransferEngine*>(user)->on_timer_request(timeout_ms);
  return 0;
}

void TransferEngine::on_socket(curl_socket_t socket, int what) {
  auto found = watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    // An idle kept connection stays registered with the loop until libcurl
    // closes it (on_close): the next request on it costs no registration.
    if (found != watches_.end()) found->second->wanted = CURL_POLL_NONE;
    return;
  }
  if (found == watches_.end()) {
    found = watches_.emplace(socket, std::make_shared<Watch>(strand_, socket)).first;
  } else if ((what & CURL_POLL_OUT) == 0 && found->second->waited_to_write) {
    // A connection past its handshake waits only to read from here on (a
    // kept one for every later request): registered anew, it stops waking
    // the loop each time the peer acknowledges what was sent. The old
    // watch's pending waits end as aborted.
    found->second->wanted = CURL_POLL_NONE;
    found->second->descriptor.release();
    found->second = std::make_shared<Watch>(strand_, socket);
  }
  found->second->wanted = what;
  arm(found->second);
}

void TransferEngine::arm(const std::shared_ptr<Watch>& watch) {
  auto wait = [this, &watch](asio::posix::descriptor_base::wait_type type, bool& armed, int bit, int event) {
    if ((watch->wanted & bit) == 0 || armed) return;
    armed = true;
    if (bit == CURL_POLL_OUT) watch->waited_to_write = true;
    watch->descriptor.async_wait(type, [weak = weak_from_this(), watch, &armed, event](const std::error_code& error) {
      armed = false;
      auto engine = weak.lock();
      if (!engine || error) return;
      auto current = engine->watches_.find(watch->socket);
      if (current == engine->watches_.end() || current->second != watch) return;
      engine->act(watch->socket, event);
      // Still watched after libcurl's turn: wait for the next readiness.
      current = engine->watches_.find(watch->socket);
      if (current != engine->watches_.end() && current->second == watch) engine->arm(watch);
    });
  };
  wait(asio::posix::descriptor_base::wait_read, watch->reading, CURL_POLL_IN, CURL_CSELECT_IN);
  wait(asio::posix::descriptor_base::wait_write, watch->writing, CURL_POLL_OUT, CURL_CSELECT_OUT);
}

void TransferEngine::on_timer_request(long timeout_ms) {
  timer_.cancel();
  if (timeout_ms < 0) return;
  // libcurl must not be called back from inside its own callback: a zero
  // time-out is acted on as soon as the libcurl call that asked returns.
  if (timeout_ms == 0) {
    timeout_due_ = true;
    return;
  }
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
    auto engine = weak.lock();
    if (!engine || error) return;
    engine->act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void TransferEngine::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  collect_finished();
  act_on_due_timeout();
}

void TransferEngine::act_on_due_timeout() {
  while (timeout_due_) {
    timeout_due_ = false;
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    collect_finished();
  }
}

void TransferEngine::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    auto found = running_.find(handle);
    curl_multi_remove_handle(multi_, handle);
    if (found == running_.end()) continue;
    auto ticket = found->second;
    end(ticket, code);
  }
}

}  // namespace tarvo::http_client
