/*
 * Runs an httplib server on loopback that logs, holds and answers requests as a test has scripted.
 * start() makes the certificate, sets up TLS unless plain HTTP is asked for, binds a port and
 * listens on a thread of its own. The registered methods all lead to State::handle, which records
 * the request, then holds it or answers it. Server threads and the test share State: its mutex
 * guards the log, answers, connections and hold fields, while the counters are atomic. The
 * destructor has to release held requests before it stops the server and joins the thread.
 */
#include "tests/support/http_stand_in.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

namespace tarvo::testing {

// The handler, the TLS callback and the listening thread keep references to this object, so it
// sits at a fixed heap address and has to outlive them.
struct HttpStandIn::State {
  TempDir dir;
  TestTlsFiles tls;
  std::unique_ptr<httplib::Server> server;
  std::vector<SeenRequest> seen;
  std::atomic<std::size_t> failed_handshakes{0};
  std::thread thread;
  // Tells start() that listening is over, so a failed listen does not use up the whole waiting
  // time.
  std::atomic<bool> listen_ended{false};
  int port = 0;
  bool plain = false;
  mutable std::mutex mutex;
  std::map<std::string, StandInAnswer> answers;
  std::atomic<std::size_t> requests{0};
  // Client address and port together stand for one connection: three requests over one kept-alive
  // connection add a single entry.
  std::set<std::pair<std::string, int>> connections;
  std::set<std::string> held_paths;
  std::size_t held = 0;
  // Never set back to false: after a release, a request to a held path no longer waits, but still
  // gets the 503.
  bool released = false;
  mutable std::condition_variable held_changed;

  // True when the request was held and then released (or the stand-in stopped).
  bool hold_if_asked(const std::string& path) {
    std::unique_lock lock(mutex);
    if (!held_paths.contains(path)) return false;
    ++held;
    held_changed.notify_all();
    // The wait gives up the mutex while it sleeps, so other requests and the test's own calls go
    // on. A release that came earlier lets it through at once.
    held_changed.wait(lock, [&] { return released; });
    --held;
    return true;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    ++requests;
    {
      // The lock ends with this block, because hold_if_asked takes the same mutex, which is not
      // recursive.
      std::lock_guard lock(mutex);
      connections.emplace(req.remote_addr, req.remote_port);
      SeenRequest request{req.method, req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        // httplib adds these four entries itself; they were not sent by the client.
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
          request.headers.emplace_back(name, value);
        }
      }
      seen.push_back(std::move(request));
    }
    if (hold_if_asked(req.path)) {
      res.status = 503;
      return;
    }
    // Checked before the scripted answers, so set_answer has no effect on this path.
    if (req.path == "/headers") {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : req.headers) headers.push_back({name, value});
      res.set_content(headers.dump(), "application/json");
      return;
    }
    StandInAnswer answer;
    {
      // The answer is copied under the lock, so set_answer may replace it while this response is
      // being built. A path without one keeps the defaults of StandInAnswer.
      std::lock_guard lock(mutex);
      if (const auto it = answers.find(req.path); it != answers.end()) answer = it->second;
    }
    res.status = answer.status;
    // An answer's own Content-Type replaces the default: a response with
    // two would be read by its first.
    std::string content_type = "text/plain";
    for (const auto& [name, value] : answer.headers) {
      if (strcasecmp(name.c_str(), "Content-Type") == 0) {
        content_type = value;
      } else {
        res.set_header(name, value);
      }
    }
    if (answer.cut_mid_body) {
      // The provider runs after handle() has returned, so it shares ownership of the body.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      res.set_content_provider(body->size(), content_type, [body](std::size_t, std::size_t, httplib::DataSink& sink) {
        // For a body of 10 bytes, a length of 10 is announced and 5 are written; returning false
        // makes httplib give up the response.
        sink.write(body->data(), body->size() / 2);
        return false;
      });
      return;
    }
    res.set_content(answer.body, content_type);
  }
};

tl::expected<std::unique_ptr<HttpStandIn>, std::string> HttpStandIn::start(HttpStandInOptions options) {
  std::unique_ptr<HttpStandIn> stand_in(new HttpStandIn());
  stand_in->state_ = std::make_unique<State>();
  State& state = *stand_in->state_;
  auto tls = make_test_tls(state.dir.path(), {"localhost"});
  if (!tls) return tl::unexpected(tls.error());
  state.tls = *tls;
  // Runs inside the SSLServer constructor. A false result leaves the server invalid, which
  // is_valid() reports below.
  auto setup = [&](SSL_CTX& ctx) {
    SSL_CTX_set_app_data(&ctx, &state);
    SSL_CTX_set_info_callback(&ctx, [](const SSL* ssl, int where, int value) {
      // The alert level is in the high byte of `value`: 0x0230 shifted by 8 is 2, a fatal alert.
      // Alerts sent after the handshake has finished are not counted.
      if ((where & SSL_CB_WRITE_ALERT) != 0 && (value >> 8) == SSL3_AL_FATAL && !SSL_is_init_finished(ssl)) {
        ++static_cast<State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))->failed_handshakes;
      }
    });
    bool ok = SSL_CTX_use_certificate_chain_file(&ctx, state.tls.cert_file.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(&ctx, state.tls.key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_check_private_key(&ctx) == 1;
    if (options.max_tls_version) ok = ok && SSL_CTX_set_max_proto_version(&ctx, *options.max_tls_version) == 1;
    if (options.client_ca_file) {
      ok = ok && SSL_CTX_load_verify_locations(&ctx, options.client_ca_file->c_str(), nullptr) == 1;
      // With SSL_VERIFY_PEER alone, a client that sends no certificate would still be let in.
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return ok;
  };
  if (options.plain_http) {
    state.server = std::make_unique<httplib::Server>();
  } else {
    state.server = std::make_unique<httplib::SSLServer>(setup);
  }
  if (!state.server->is_valid()) return tl::unexpected(std::string("stand-in: TLS set-up failed"));
  // A kept-alive connection occupies a worker while it is open, so `workers` limits how many are
  // served at once.
  state.server->new_task_queue = [workers = options.workers] { return new httplib::ThreadPool(workers); };
  state.server->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  state.server->set_tcp_nodelay(true);
  const auto handler = [&state](const httplib::Request& req, httplib::Response& res) { state.handle(req, res); };
  state.server->Get(".*", handler);
  state.server->Post(".*", handler);
  state.server->Put(".*", handler);
  state.server->Delete(".*", handler);
  state.server->Patch(".*", handler);
  state.plain = options.plain_http;
  // Binding before the thread starts makes the port known here, and port 0 or below means failure.
  state.port = state.server->bind_to_any_port("127.0.0.1");
  if (state.port <= 0) return tl::unexpected(std::string("stand-in: cannot bind 127.0.0.1"));
  state.thread = std::thread([&state] {
    state.server->listen_after_bind();
    state.listen_ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.server->is_running() && !state.listen_ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (!state.server->is_running()) return tl::unexpected(std::string("stand-in: the server did not start"));
  return stand_in;
}

HttpStandIn::~HttpStandIn() {
  if (!state_) return;
  // A handler still waiting in hold_if_asked would keep its worker busy, and the join below would
  // not return.
  release_held();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int HttpStandIn::port() const { return state_->port; }
std::string HttpStandIn::url(const std::string& path) const {
  // The host is "localhost" because the certificate is made for that name, not for 127.0.0.1.
  return (state_->plain ? "http://localhost:" : "https://localhost:") + std::to_string(state_->port) + path;
}
const std::filesystem::path& HttpStandIn::ca_file() const { return state_->tls.ca_file; }
const std::filesystem::path& HttpStandIn::folder() const { return state_->dir.path(); }

void HttpStandIn::set_answer(const std::string& path, StandInAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = std::move(answer);
}

void HttpStandIn::hold(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->held_paths.insert(path);
}

bool HttpStandIn::wait_until_held(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->held_changed.wait_for(lock, deadline, [&] { return state_->held > 0; });
}

std::size_t HttpStandIn::held_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

void HttpStandIn::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so a waiter cannot test the flag, miss the notification and then sleep
    // on.
    state_->released = true;
  }
  state_->held_changed.notify_all();
}

std::size_t HttpStandIn::request_count() const { return state_->requests.load(); }

std::vector<SeenRequest> HttpStandIn::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::size_t HttpStandIn::failed_handshakes() const { return state_->failed_handshakes.load(); }

std::optional<std::string> SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // tolower is undefined for negative values, which a plain char may hold, hence the
          // casts.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t HttpStandIn::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

}  // namespace tarvo::testing
