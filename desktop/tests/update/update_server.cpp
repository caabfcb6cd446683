/*
 * Runs an HTTPS server on a loopback port in a thread of its own and answers GET requests from a
 * script kept by path. start() makes the certificate, registers the handler, binds and waits for
 * the accept loop; transport() then tells a client how to reach it. The test's thread and the
 * handlers meet in one State under one mutex. Held and stalled answers block on its condition
 * variable until release_held(), which the destructor also calls before it joins the thread.
 */
#include "desktop/tests/update/update_server.hpp"

#include "desktop/update/update_urls.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tarvo::desktop::testing {

// Sits on the heap behind state_, so the references captured by the TLS callback, the handler and
// the thread stay valid when start() hands the server over. The thread must be joined before this
// is destroyed, as destroying a joinable std::thread ends the process.
struct UpdateServer::State {
  tarvo::testing::TempDir dir;
  tarvo::testing::TestTlsFiles tls;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  // Guards the three maps and the released flag. The port, tls and server members need no lock
  // because start() fills them before it creates the thread.
  mutable std::mutex mutex;
  std::map<std::string, std::deque<UpdateAnswer>, std::less<>> queued;
  std::map<std::string, UpdateAnswer, std::less<>> set;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::condition_variable released_changed;
  // Stays true once set: reset() leaves it alone, so a test that needs held answers again needs a
  // new server.
  bool released = false;

  void wait_until_released() {
    std::unique_lock lock(mutex);
    released_changed.wait(lock, [&] { return released; });
  }

  // Counts the request before looking for an answer, so a 404 counts too. With A and B queued and
  // C set, four GETs receive A, B, C, C. A used-up queue stays in the map, hence the check for
  // empty. The answer is returned by value, so reset() may clear the maps while a handler still
  // uses it.
  UpdateAnswer answer_for(const std::string& path) {
    std::lock_guard lock(mutex);
    ++counts[path];
    if (auto found = queued.find(path); found != queued.end() && !found->second.empty()) {
      UpdateAnswer answer = std::move(found->second.front());
      found->second.pop_front();
      return answer;
    }
    if (auto found = set.find(path); found != set.end()) return found->second;
    return UpdateAnswer{.status = 404, .body = "not found", .content_type = "text/plain"};
  }
};

UpdateAnswer redirect_to(std::string target, int status) {
  return UpdateAnswer{.status = status, .body = {}, .content_type = "text/plain", .location = std::move(target)};
}

UpdateServer::UpdateServer() : state_(std::make_unique<State>()) {}

tl::expected<std::unique_ptr<UpdateServer>, std::string> UpdateServer::start() {
  // The client ends transfers at a redirect's head; writing the rest to its
  // closed socket must not end the test process.
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;

  std::unique_ptr<UpdateServer> server(new UpdateServer());
  State& state = *server->state_;
  auto tls = tarvo::testing::make_test_tls(state.dir.path(), {std::string(update_host())});
  if (!tls) return tl::unexpected(tls.error());
  // Must be stored before the server is constructed, since the callback reads these paths. A
  // failed OpenSSL call makes the callback return false, which is_valid() reports.
  state.tls = *tls;
  state.server = std::make_unique<httplib::SSLServer>([&state](SSL_CTX& ctx) {
    return SSL_CTX_use_certificate_chain_file(&ctx, state.tls.cert_file.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, state.tls.key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!state.server->is_valid()) return tl::unexpected(std::string("update server: TLS set-up failed"));
  // One request per connection, so no idle kept-alive connection occupies a worker.
  state.server->set_keep_alive_max_count(1);
  state.server->Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
    UpdateAnswer answer = state.answer_for(request.path);
    // answer_for has let go of the mutex by now; wait_until_released locks it again itself.
    if (answer.hold) state.wait_until_released();
    response.status = answer.status;
    if (answer.location) response.set_header("Location", *answer.location);
    if (!answer.stall_after) {
      response.set_content(answer.body, answer.content_type);
      return;
    }
    // The minimum keeps a stall point beyond the body from reading past its end; the whole body is
    // then sent without a wait.
    const std::size_t first = std::min(*answer.stall_after, answer.body.size());
    // The provider runs after this handler has returned, so it keeps its own copy of the body.
    response.set_content_provider(
        answer.body.size(), answer.content_type,
        [&state, body = answer.body, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // With a 100-byte body and first = 10, the call at offset 0 writes 10 bytes; the call at
          // offset 10 waits for the release and then writes the other 90.
          if (offset < first) return sink.write(body.data() + offset, first - offset);
          state.wait_until_released();
          return sink.write(body.data() + offset, body.size() - offset);
        });
  });
  // Binding before the thread starts means the port is known by the time transport() needs it.
  state.port = state.server->bind_to_any_port("127.0.0.1");
  if (state.port <= 0) return tl::unexpected(std::string("update server: cannot bind 127.0.0.1"));
  state.thread = std::thread([&state] { state.server->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.server->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!state.server->is_running()) return tl::unexpected(std::string("update server: did not start"));
  return server;
}

// The order matters: blocked handlers are released first, because the listening thread waits for
// its workers and the join would otherwise not return. If start() failed before creating the
// thread, there is nothing to stop.
UpdateServer::~UpdateServer() {
  if (!state_ || !state_->thread.joinable()) return;
  release_held();
  state_->server->stop();
  state_->thread.join();
}

UpdateTestTransport UpdateServer::transport() const {
  return UpdateTestTransport{
      .connect_to = std::string(update_host()) + ":443:127.0.0.1:" + std::to_string(state_->port),
      .ca_file = state_->tls.ca_file.string(),
  };
}

void UpdateServer::queue(std::string path, UpdateAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->queued[std::move(path)].push_back(std::move(answer));
}

void UpdateServer::set(std::string path, UpdateAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->set[std::move(path)] = std::move(answer);
}

void UpdateServer::reset() {
  std::lock_guard lock(state_->mutex);
  state_->queued.clear();
  state_->set.clear();
  state_->counts.clear();
}

void UpdateServer::release_held() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the notification
    // and then sleeping on.
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->released_changed.notify_all();
}

std::size_t UpdateServer::count(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  // The map's transparent comparison lets a string_view be looked up directly, and find adds no
  // entry for a path that was not requested.
  const auto found = state_->counts.find(path);
  return found == state_->counts.end() ? 0 : found->second;
}

std::size_t UpdateServer::total_count() const {
  std::lock_guard lock(state_->mutex);
  std::size_t total = 0;
  for (const auto& [path, count] : state_->counts) total += count;
  return total;
}

}  // namespace tarvo::desktop::testing
