// The browser tool's observe as the model gets it inside a chat turn, side
// by side with the peer a user would pick: a bare DevTools client
// evaluating the same page script on the same tab. Headless Chromium runs
// the shipped extension on a page of 400 interactive elements; each chat
// turn has kRounds (20) model rounds that each call observe, then a text
// answer, against the stand-in backend on loopback (TLS, signed requests);
// every observation stays in the conversation, so the later rounds carry
// the earlier ones.
// The turns run two ways: run_chat_turn in this process, and chat_send in
// the real tarvo-harness, the program's own start-up, dispatcher, journal
// and activity events included. One observe's round trip is the time from
// the stand-in taking one model request to taking the next: the stand-in's
// answer, the turn loop reading it, the tool's call through the host and
// the extension, and the next request built and sent. Same run, median of
// 5 runs of kTurns turns each way, each turn judged at its median round and
// at its last; the target is at most 2x for all, and a miss, a side that
// did not run or a browser that is missing ends the program with a failure.

#include "account/http_transport.hpp"
#include "account/sign_in.hpp"
#include "assistant/chat/browser/browser_action.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "bench/browser/observed_page.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "platform/credentials/credentials.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/process_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/harness_runner.hpp"
#include "bench/browser/browser_side.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::bench::fail_bench;
using Clock = std::chrono::steady_clock;

// Observes per turn. Each round asks a reading of its own (max_tokens
// 4000 + round, the same elements and text), so the turn's guard against
// reading one unchanged page in a loop lets all of them through.
constexpr int kRounds = 20;
constexpr int kTurns = 3;
constexpr std::string_view kModel = "tarvo-response";

// Every model request from `first` on carries the output of an observe
// that read the whole page; the bench stops on one that did not.
void check_observes_read_the_page(const std::vector<tarvo::testing::ReceivedRequest>& requests, std::size_t first,
                                  const std::string& what) {
  using namespace tarvo::assistant::testing;
  for (std::size_t i = first; i < requests.size(); ++i) {
    const auto outputs = function_call_outputs(json::parse(requests[i].body));
    const std::string text = outputs.empty() ? "" : outputs.back()["output"].is_string() ? outputs.back()["output"].get<std::string>()
                                                                                        : outputs.back()["output"].dump();
    if (text.find("\"element_count\":" + std::to_string(tarvo::bench::kObservedElements)) == std::string::npos) {
      fail_bench(what + " in round " + std::to_string(i) + " did not read the page: " + text.substr(0, 300));
    }
  }
}

// The stand-in backend with a signed-in session, the store, and Chromium
// with the extension holding the page in a task tab, the bare client on it.
struct Bench {
  explicit Bench(const fs::path& folder) : folder(folder) {
    tarvo::testing::FakeBackendOptions options;
    options.keep_alive = true;
    auto started = tarvo::testing::FakeBackend::start(std::move(options));
    if (!started) fail_bench("stand-in backend: " + started.error());
    backend = std::move(*started);
    tarvo::account::set_test_transport(tarvo::account::TestTransport{backend->connect_to(), backend->ca_file().string()});
    tarvo::platform::set_credential_store(tarvo::platform::make_file_credential_store(folder / "credentials"));
    const auto account = backend->account();
    if (auto signed_in = tarvo::account::sign_in(account.email, account.password, std::nullopt); !signed_in) {
      fail_bench("sign-in: " + signed_in.error());
    }
    fs::create_directories(folder / "data");
    auto opened = tarvo::store::open_store_at(folder / "data" / "tarvo.db");
    if (!opened || !tarvo::store::migrate_store(*opened)) fail_bench("store");
    store.emplace(std::move(*opened));

    const fs::path runtime = folder / "runtime";
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    tarvo::common::ConfigEnv::instance().set("TARVO_BROWSER_RUNTIME_DIR", runtime.string());
    chromium = std::make_unique<tarvo::browser::host::ChromiumInstance>(
        folder / "chromium", fs::path(TARVO_BROWSER_HOST), runtime, folder,
        tarvo::browser::host::shipped_extension(TARVO_BROWSER_EXTENSION), "--remote-debugging-port=0");
    if (tarvo::browser::host::wait_for_verified_hosts(1).size() != 1) {
      unready = "Chromium did not start the browser host";
      return;
    }
    const tarvo::assistant::ChatCancellation opening;
    auto tab = tarvo::assistant::run_browser_action(store->connection, {{"action", "open_tab"}, {"provider", "auto"}, {"url", site.url()}},
                                                    "bench-page", opening);
    if (!tab || !tab->contains("tab")) fail_bench(tab ? tab->dump() : tab.error());
    tab_id = (*tab)["tab"]["id"];
    bare.emplace(folder / "chromium", fs::path(TARVO_BROWSER_EXTENSION), site.url());
  }
  ~Bench() {
    if (harness_) (void)harness_->finish();
    harness_.reset();
    chromium.reset();
    store.reset();
    tarvo::common::ConfigEnv::instance().remove("TARVO_BROWSER_RUNTIME_DIR");
    tarvo::account::set_test_transport(std::nullopt);
    tarvo::platform::set_credential_store(nullptr);
  }

  // One turn of kRounds observes; the time from one model request to the
  // next of each observe round.
  std::vector<Clock::duration> observe_turn() {
    using namespace tarvo::assistant::testing;
    auto conversation = tarvo::memory::create_conversation(store->connection, std::string(kModel), std::nullopt);
    if (!conversation ||
        !tarvo::memory::insert_chat_message(store->connection, *conversation, tarvo::memory::MessageRole::kUser,
                                            "Read the page in my browser tab.", std::nullopt, std::nullopt, std::nullopt)) {
      fail_bench("conversation");
    }
    backend->clear_requests();
    for (int round = 0; round < kRounds; ++round) {
      backend->queue_answer("POST", "/responses",
                            event_answer(sse_chunks(function_call_round("resp_" + std::to_string(round), {{"browser", observe_round(round)}}))));
    }
    backend->queue_answer("POST", "/responses", event_answer(sse_chunks(text_round("resp_end", structured_answer("Read.")))));
    const tarvo::assistant::ChatCancellation turn;
    const auto reply = tarvo::assistant::run_chat_turn(*store, *conversation, std::string(kModel), false, turn, [](json) {});
    if (!reply) fail_bench(reply.error().detail());
    const auto requests = backend->requests("POST", "/responses");
    if (requests.size() != kRounds + 1) fail_bench(std::to_string(requests.size()) + " model requests in an observe turn");
    check_observes_read_the_page(requests, 1, "the observe");
    return round_times(requests, 0);
  }

  json observe_round(int round) const {
    return {{"action", "observe"}, {"provider", "auto"}, {"tab_id", tab_id}, {"max_tokens", 4000 + round}};
  }

  // The harness, signed in with learning off (the memory learner would ask
  // the model too), started on first use and kept for every harness turn.
  tarvo::testing::HarnessProcess& harness() {
    if (harness_) return *harness_;
    const std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        "XDG_CONFIG_HOME=" + (harness_home.path() / "config").string(),
        "TARVO_BROWSER_RUNTIME_DIR=" + (folder / "runtime").string(),
        "TARVO_HARNESS_CONNECT_TO=" + backend->connect_to(),
        "TARVO_HARNESS_CA_FILE=" + backend->ca_file().string(),
        "TARVO_HARNESS_CREDENTIALS=" + (harness_home.path() / "credentials").string()};
    harness_ = std::make_unique<tarvo::testing::HarnessProcess>(harness_home, "bench", environment);
    if (!harness_->started() || !harness_->send(tarvo::testing::kLogin) ||
        !harness_->wait_for_output(R"("cmd":"account_login")", 120s)) {
      fail_bench("the harness did not sign in");
    }
    auto connection = tarvo::store::Connection::open(harness_home.path() / "data" / "tarvo" / "tarvo.db", SQLITE_OPEN_READWRITE);
    if (!connection || !connection->execute("INSERT OR REPLACE INTO app_settings(key, value, updated_at)"
                                            " VALUES ('memory.learning.enabled', 'false', 0)")) {
      fail_bench("the harness's settings");
    }
    return *harness_;
  }

  // One chat_send of the harness whose model loads the browser tool, then
  // observes kRounds times, then answers; the time from one model request
  // to the next of each observe round.
  std::vector<Clock::duration> harness_turn() {
    using namespace tarvo::assistant::testing;
    tarvo::testing::HarnessProcess& program = harness();
    backend->clear_requests();
    for (int round = 0; round < kRounds + 2; ++round) {
      tarvo::testing::Answer scripted;
      // The round is told by the outputs the request carries.
      scripted.from_request = [this](const tarvo::testing::ReceivedRequest& request) {
        const std::size_t outputs = function_call_outputs(json::parse(request.body)).size();
        const std::string id = "resp_" + std::to_string(outputs);
        if (outputs == 0) return event_answer(sse_chunks(function_call_round(id, {{"load_tools", {{"names", {"browser"}}}}})));
        if (outputs <= kRounds) {
          return event_answer(sse_chunks(function_call_round(id, {{"browser", observe_round(static_cast<int>(outputs) - 1)}})));
        }
        return event_answer(sse_chunks(text_round(id, structured_answer("Read."))));
      };
      backend->queue_answer("POST", "/responses", std::move(scripted));
    }
    ++harness_turns;
    const json command = {{"cmd", "chat_send"},
                          {"args", {{"userText", "Read the page in my browser tab."}, {"streamId", "s" + std::to_string(harness_turns)}}},
                          {"nowait", true}};
    if (!program.send(command.dump())) fail_bench("the harness's input closed");
    const auto replies = [&] {
      const auto lines = program.lines();
      return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(R"("cmd":"chat_send")") != std::string::npos;
      }));
    };
    if (!tarvo::testing::wait_until([&] { return replies() == harness_turns; }, 120s)) fail_bench("the harness's turn did not end");
    const auto requests = backend->requests("POST", "/responses");
    if (requests.size() != kRounds + 2) fail_bench(std::to_string(requests.size()) + " model requests in a harness turn");
    check_observes_read_the_page(requests, 2, "the harness's observe");
    return round_times(requests, 1);
  }

  // The time each observe round took: from the request that asked for it
  // (from `first` on) to the next.
  static std::vector<Clock::duration> round_times(const std::vector<tarvo::testing::ReceivedRequest>& requests,
                                                  std::size_t first) {
    std::vector<Clock::duration> rounds;
    for (std::size_t i = first; i + 1 < requests.size(); ++i) rounds.push_back(requests[i + 1].received_at - requests[i].received_at);
    return rounds;
  }

  fs::path folder;
  // Why the browser side cannot run (its host never started); empty once
  // the task tab is open.
  std::string unready;
  tarvo::testing::TempDir harness_home;
  std::unique_ptr<tarvo::testing::HarnessProcess> harness_;
  int harness_turns = 0;
  std::unique_ptr<tarvo::testing::FakeBackend> backend;
  std::optional<tarvo::store::Store> store;
  tarvo::bench::PageServer site{"<html><head><title>Big</title></head><body>" + tarvo::bench::big_page() + "</body></html>"};
  std::unique_ptr<tarvo::browser::host::ChromiumInstance> chromium;
  std::string tab_id;
  std::optional<tarvo::bench::BareReader> bare;
};

Bench* bench = nullptr;

// kTurns turns of `turn`: the iteration's time is the mean of the turns'
// median rounds, and "last_round_ms" the mean of their last rounds.
template <typename Turn>
void run_turns(benchmark::State& state, Turn turn) {
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (auto _ : state) {
    double medians = 0;
    double lasts = 0;
    for (int each = 0; each < kTurns; ++each) {
      std::vector<Clock::duration> rounds = turn();
      if (rounds.size() != static_cast<std::size_t>(kRounds)) fail_bench(std::to_string(rounds.size()) + " observe rounds in a turn");
      lasts += seconds(rounds.back());
      std::sort(rounds.begin(), rounds.end());
      medians += (seconds(rounds[kRounds / 2 - 1]) + seconds(rounds[kRounds / 2])) / 2;
    }
    state.SetIterationTime(medians / kTurns);
    state.counters["last_round_ms"] = lasts / kTurns * 1e3;
  }
}

void BM_ObserveInAChatTurn(benchmark::State& state) {
  run_turns(state, [] { return bench->observe_turn(); });
}

void BM_ObserveInAHarnessTurn(benchmark::State& state) {
  run_turns(state, [] { return bench->harness_turn(); });
}

// A turn's last round over the bare evaluate's median.
void judge_last_round(const tarvo::bench::KeptTimes& times, std::string_view figure, const std::string& turns) {
  const auto last = times.kept(turns, "last_round_ms");
  const auto bare = times.kept("BM_BareEvaluate");
  if (!last) tarvo::bench::judge_unmeasured(figure, times.why_not_kept(turns, "last_round_ms"));
  else if (!bare) tarvo::bench::judge_unmeasured(figure, times.why_not_kept("BM_BareEvaluate"));
  else tarvo::bench::judge_at_most(figure, *last / *bare, 2);
}

constexpr std::string_view kChatMedian =
    "observe through a chat turn of 20 (model request to next request), median round, over a bare Runtime.evaluate";
constexpr std::string_view kChatLast = "observe through a chat turn of 20, last round, over a bare Runtime.evaluate";
constexpr std::string_view kHarnessMedian =
    "observe through a chat turn of 20 of the real tarvo-harness (model request to next request), median round, over a bare Runtime.evaluate";
constexpr std::string_view kHarnessLast =
    "observe through a chat turn of 20 of the real tarvo-harness, last round, over a bare Runtime.evaluate";

void BM_BareEvaluate(benchmark::State& state) {
  for (auto _ : state) {
    const auto started = Clock::now();
    for (int call = 0; call < kTurns * kRounds; ++call) bench->bare->read();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count() / (kTurns * kRounds));
  }
}

}  // namespace

BENCHMARK(BM_BareEvaluate)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseManualTime(); });
BENCHMARK(BM_ObserveInAChatTurn)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseManualTime(); });
BENCHMARK(BM_ObserveInAHarnessTurn)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseManualTime(); });

int main(int argc, char** argv) {
  // The program's folders (the request journal, the timing logs) and the
  // browser's profile in the bench's own, before any thread starts.
  const tarvo::testing::ProcessHome home;
  // The sides take turns run by run, so a change in the machine's load
  // falls on all of them alike.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.push_back(interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  if (const auto missing = tarvo::bench::missing_browser()) {
    return tarvo::bench::judge_none_measured({kChatMedian, kChatLast, kHarnessMedian, kHarnessLast}, *missing);
  }
  tarvo::bench::KeptTimes times;
  {
    Bench shared(home.folder().path());
    if (!shared.unready.empty()) {
      return tarvo::bench::judge_none_measured({kChatMedian, kChatLast, kHarnessMedian, kHarnessLast}, shared.unready);
    }
    bench = &shared;
    benchmark::RunSpecifiedBenchmarks(&times);
    bench = nullptr;
  }
  benchmark::Shutdown();
  times.judge_ratio(kChatMedian, "BM_ObserveInAChatTurn", "BM_BareEvaluate", 2);
  judge_last_round(times, kChatLast, "BM_ObserveInAChatTurn");
  times.judge_ratio(kHarnessMedian, "BM_ObserveInAHarnessTurn", "BM_BareEvaluate", 2);
  judge_last_round(times, kHarnessLast, "BM_ObserveInAHarnessTurn");
  return tarvo::bench::verdict_exit_code();
}
