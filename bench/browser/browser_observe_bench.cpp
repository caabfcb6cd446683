// The browser tool's observe as a chat turn makes it, side by side with the
// peer a user would pick: a bare DevTools client evaluating the same page
// script. Headless Chromium runs the shipped extension on a page of 400
// interactive elements; each round is 20 observes through run_browser_action
// (the call checked, the session's instance, the host, the extension's page
// read), beside 20 Runtime.evaluate calls of the extension's page agent on
// the same tab. Same run, median of 5; the target is at most 2x, and a miss
// ends the program with a failure.

#include "assistant/chat/browser/browser_action.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/host/tests/cdp_socket.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "store/migrate.hpp"

#include "platform/fd_io.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kCalls = 20;
constexpr int kElements = 400;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// 200 paragraphs, each with a link and a field: 400 elements to read.
std::string big_page() {
  std::string body;
  for (int i = 0; i < kElements / 2; ++i) {
    body += "<p>Paragraph " + std::to_string(i) + " of the page, with some words to read.</p><a href=\"/item/" +
            std::to_string(i) + "\">Item " + std::to_string(i) + "</a><input name=\"f" + std::to_string(i) + "\">";
  }
  return body;
}

// The page on loopback: every request is answered with it, then closed.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("page server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void serve() {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                               "Content-Length: " + std::to_string(page_.size()) + "\r\n\r\n" + page_;
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)::read(client, request, sizeof request);
      (void)tarvo::platform::write_all(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Chromium with the shipped extension and a DevTools port, one task tab
// holding the page, the bare client on that tab, and a store for the tool.
struct Bench {
  Bench() : scratch(fs::temp_directory_path(), "tarvo-browser-observe-bench-") {
    runtime = scratch.path() / "runtime";
    ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "run").c_str(), 1);
    tarvo::common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime.string()}});
    chromium = std::make_unique<tarvo::browser::host::ChromiumInstance>(
        scratch.path() / "chromium", fs::path(TARVO_BROWSER_HOST), runtime, scratch.path(),
        tarvo::browser::host::shipped_extension(TARVO_BROWSER_EXTENSION), "--remote-debugging-port=0");
    if (tarvo::browser::host::wait_for_verified_hosts(1).size() != 1) fail("Chromium did not start the browser host");
    auto opened = tarvo::store::open_store_at(":memory:");
    if (!opened || !tarvo::store::migrate_store(*opened)) fail("store");
    store.emplace(std::move(*opened));

    const json tab = act({{"action", "open_tab"}, {"url", site.url()}});
    if (!tab.contains("tab")) fail(tab.dump());
    tab_id = tab["tab"]["id"];
    std::string port_file;
    if (!tarvo::testing::wait_until(
            [&] { return (port_file = read_text(scratch.path() / "chromium" / "DevToolsActivePort")).find('\n') != std::string::npos; },
            30s)) {
      fail("no DevTools port");
    }
    std::istringstream lines(port_file);
    int port = 0;
    std::string browser_path;
    lines >> port >> browser_path;
    tarvo::browser::host::CdpSocket browser_socket(port, browser_path);
    std::string target;
    const auto find_target = [&] {
      const json targets = browser_socket.call("Target.getTargets", json::object());
      for (const auto& each : targets["targetInfos"]) {
        if (each["type"] == "page" && each["url"] == site.url()) target = each["targetId"];
      }
      return !target.empty();
    };
    if (!tarvo::testing::wait_until(find_target, 30s)) {
      fail("the task tab " + site.url() + " is not among the DevTools targets: " + browser_socket.call("Target.getTargets", json::object()).dump());
    }
    page = std::make_unique<tarvo::browser::host::CdpSocket>(port, "/devtools/page/" + target);
    std::string script = read_text(fs::path(TARVO_BROWSER_EXTENSION) / "page_agent.js");
    script.replace(script.find("export function"), 15, "function");
    expression = "(() => {" + script + "\nreturn pageAgent('observe', {max_tokens: 4000}); })()";
  }
  ~Bench() { tarvo::common::ConfigEnv::instance().reset_for_tests({}); }

  json act(json arguments) {
    arguments["provider"] = "auto";
    auto result = tarvo::assistant::run_browser_action(store->connection, arguments, "bench-turn", turn);
    if (!result) fail(result.error());
    return *result;
  }

  tarvo::bench::ScratchDir scratch;
  PageServer site{"<html><head><title>Big</title></head><body>" + big_page() + "</body></html>"};
  fs::path runtime;
  std::unique_ptr<tarvo::browser::host::ChromiumInstance> chromium;
  std::optional<tarvo::store::Store> store;
  tarvo::assistant::ChatCancellation turn;
  std::string tab_id;
  std::unique_ptr<tarvo::browser::host::CdpSocket> page;
  std::string expression;
};

Bench& bench() {
  static Bench shared;
  return shared;
}

void BM_ObserveThroughTheTool(benchmark::State& state) {
  Bench& b = bench();
  const json arguments = {{"action", "observe"}, {"tab_id", b.tab_id}, {"max_tokens", 4000}};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      json observed = b.act(arguments);
      if (observed.value("element_count", 0) != kElements) fail(observed.dump().substr(0, 300));
      benchmark::DoNotOptimize(observed);
    }
  }
  state.counters["call_ms"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_BareEvaluate(benchmark::State& state) {
  Bench& b = bench();
  const json params = {{"expression", b.expression}, {"returnByValue", true}};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      json evaluated = b.page->call("Runtime.evaluate", params);
      if (evaluated["result"]["value"].value("element_count", 0) != kElements) fail(evaluated.dump().substr(0, 300));
      benchmark::DoNotOptimize(evaluated);
    }
  }
  state.counters["call_ms"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_BareEvaluate)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_ObserveThroughTheTool)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)bench();  // Chromium, its host and the page are ready before anything is timed
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const bool met = times.judge_ratio("observe through the desktop, host and extension over a bare Runtime.evaluate",
                                     "BM_ObserveThroughTheTool", "BM_BareEvaluate", 2);
  benchmark::Shutdown();
  return met ? 0 : 1;
}
