// A program of its own for the stalled name lookup test: it carries its own
// getaddrinfo, which holds every lookup of one marked host for 5 s (as a
// resolver that gets no answer does), sends a model request to that host,
// stops the turn once the lookup is under way, and prints one JSON line with
// what the request came to and how long after the stop it returned, for
// each of a few attempts.
//
// A program rather than a test in the test process, because the lookup
// thread that the client leaves behind must not outlive its test inside a
// shared process, and the test process must not be forked.

#include "assistant/model/model_client.hpp"
#include "assistant/model/model_exchange.hpp"
#include "assistant/tests/model/stalled_lookup.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Lookups of the marked host wait here until the stall runs out or the
// program releases them.
struct Stall {
  std::mutex mutex;
  std::condition_variable changed;
  bool lookup_started = false;
  // Raised to release every lookup stalled so far.
  int releases = 0;
};

Stall& stall() {
  static Stall instance;
  return instance;
}

}  // namespace

// Found before the C library's getaddrinfo (the program exports its
// symbols), so libcurl's lookup thread calls this one. A lookup released
// early still fails: the host has no address.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || std::string_view(node) != tarvo::assistant::testing::kStalledHost) {
    return next(node, service, hints, result);
  }
  Stall& s = stall();
  std::unique_lock lock(s.mutex);
  s.lookup_started = true;
  s.changed.notify_all();
  const int releases = s.releases;
  s.changed.wait_for(lock, tarvo::assistant::testing::kLookupStall, [&] { return s.releases != releases; });
  return EAI_AGAIN;
}

namespace {

using namespace tarvo::assistant;

// One request to the stalled host, stopped once its lookup is under way.
nlohmann::json stop_during_lookup() {
  nlohmann::json attempt = {{"lookup_started", false}, {"outcome", "none"}};
  {
    std::lock_guard lock(stall().mutex);
    stall().lookup_started = false;
  }
  std::stop_source stop;
  auto client = open_model_http_client(stop.get_token(), kTurnReadTimeout);
  if (!client) {
    attempt["outcome"] = "no client: " + client.error().detail();
    return attempt;
  }

  Clock::time_point stopped_at{};
  std::jthread stopper([&] {
    Stall& s = stall();
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.lookup_started; })) return;
    stopped_at = Clock::now();
    stop.request_stop();
  });

  tarvo::account::HttpRequest request;
  request.method = "POST";
  request.url = "https://" + std::string(testing::kStalledHost) + "/v1/responses";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  auto head = await_model_headers(*client, std::move(request));
  const Clock::time_point returned = Clock::now();
  stopper.join();

  {
    Stall& s = stall();
    std::lock_guard lock(s.mutex);
    attempt["lookup_started"] = s.lookup_started;
    // Lets the lookup thread the client left behind finish.
    s.releases += 1;
    s.changed.notify_all();
  }
  if (head) {
    attempt["outcome"] = "answered";
  } else {
    attempt["outcome"] = head.error().is<ChatError::Cancelled>() ? "cancelled" : head.error().detail();
  }
  if (stopped_at != Clock::time_point{}) {
    attempt["stop_to_return_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped_at).count();
  }
  return attempt;
}

}  // namespace

// Prints {"attempts": [...]}, one report per attempt.
int main() {
  nlohmann::json attempts = nlohmann::json::array();
  for (std::size_t i = 0; i < testing::kStalledLookupAttempts; ++i) attempts.push_back(stop_during_lookup());
  std::puts(nlohmann::json{{"attempts", attempts}}.dump().c_str());
  return 0;
}
