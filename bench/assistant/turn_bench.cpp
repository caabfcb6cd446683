// Whole chat turns through run_chat_turn against the stand-in backend on
// loopback (TLS 1.3, signed requests, connections kept open between requests
// as the real service keeps them), on a database file in the bench's own
// folder. Two figures:
//
//   start_to_first_request: from the call of run_chat_turn to the moment the
//     stand-in has the turn's first model request (head and body), on a
//     conversation of 30 stored messages: the session check, the timing log,
//     the history, routing, tools, instructions and the request itself. The
//     figure to read is the median (median_ms), which should stay under
//     50 ms.
//   stop_to_return: a turn whose answer is streaming is stopped; from the
//     stop request to run_chat_turn's return: the model client noticing the
//     stop, the end of the turn's timing log (turn.end and summary.json,
//     written durably) and the stopped attempt stored. The figure to read is
//     p99_ms over 200 runs, which should stay under 50 ms; on a busy disk the
//     summary's flush to disk makes most of the tail.
//   chat_send_to_request and done_to_reply: the desktop's chat_send through
//     the real dispatcher, controller and turn preparation over a headless
//     shell, with the stand-in answering at once, on the same conversation of
//     30 stored messages: from handing the command over to the moment the
//     stand-in has the whole model request (target: median under 8 ms), and
//     from the turn's `done` event to the command's reply (median under
//     5 ms): the controller's tidying up and the turn's log closed durably,
//     while the embedding of the user's message waits for the reply.
//
// Every run uses a conversation of its own, made before its clock starts.

#include "account/http_transport.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/chat/chat_controller.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/windows/events.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/process_home.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kRuns = 200;
constexpr int kHistoryMessages = 30;
constexpr std::string_view kModel = "tarvo-response";
constexpr auto kPatience = 20s;

struct Environment {
  // The bench's one folder, also the program's data home (the request
  // journal, the timing logs): all of it goes when the run ends.
  const testing::TempDir* dir = nullptr;
  std::unique_ptr<testing::FakeBackend> backend;
  std::optional<store::Store> store;
};

Environment* environment = nullptr;

// A conversation of 30 messages, user and assistant in turn, ending with
// the user's question.
std::int64_t conversation_with_history() {
  store::Connection& connection = environment->store->connection;
  auto id = memory::create_conversation(connection, std::string(kModel), std::nullopt);
  if (!id) std::abort();
  for (int n = 0; n < kHistoryMessages; ++n) {
    const bool user = n % 2 == 1 || n + 1 == kHistoryMessages;
    const std::string text =
        user ? fmt::format("Question {}: how do the quarterly figures of region {} compare with last year?", n, n)
             : fmt::format("Answer {}: region {} rose by {} percent, mostly from the autumn orders.", n, n, n % 7);
    if (!memory::insert_chat_message(connection, *id, user ? memory::MessageRole::kUser
                                                           : memory::MessageRole::kAssistant,
                                     text, std::nullopt, std::nullopt, std::nullopt)) {
      std::abort();
    }
  }
  return *id;
}

// The stand-in answers the turn's one model round at once.
void queue_answer_at_once() {
  environment->backend->queue_answer(
      "POST", "/responses",
      assistant::testing::event_answer(assistant::testing::sse_chunks(
          assistant::testing::text_round("resp_1", assistant::testing::structured_answer("Region 3 leads.")))));
}

// The window: knows when the first answer text was shown.
class Window {
 public:
  assistant::TurnEventSink sink() {
    return [this](json event) {
      if (event.value("kind", "") != "text_delta") return;
      const std::lock_guard lock(mutex_);
      text_shown_ = true;
      changed_.notify_all();
    };
  }
  bool wait_for_text() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return text_shown_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool text_shown_ = false;
};

struct Percentiles {
  double median = 0;
  double p99 = 0;
  double max = 0;
};

Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

void report(benchmark::State& state, const std::vector<double>& ms) {
  const Percentiles p = percentiles(ms);
  state.counters["runs"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = p.median;
  state.counters["p99_ms"] = p.p99;
  state.counters["max_ms"] = p.max;
}

void start_to_first_request(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int run = 0; run < kRuns; ++run) {
      state.PauseTiming();
      const std::int64_t conversation = conversation_with_history();
      environment->backend->clear_requests();
      queue_answer_at_once();
      const assistant::ChatCancellation turn;
      const assistant::TurnEventSink window = [](json) {};
      state.ResumeTiming();

      const auto started = Clock::now();
      const auto reply =
          assistant::run_chat_turn(*environment->store, conversation, std::string(kModel), false, turn, window);
      const auto requests = environment->backend->requests("POST", "/responses");
      if (!reply || requests.empty()) {
        state.SkipWithError(reply ? "no model request arrived" : reply.error().detail().c_str());
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(requests.front().received_at - started).count());
    }
  }
  report(state, ms);
}

void stop_to_return(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int run = 0; run < kRuns; ++run) {
      state.PauseTiming();
      const std::int64_t conversation = conversation_with_history();
      environment->backend->queue_answer(
          "POST", "/responses",
          assistant::testing::held_open_round(assistant::testing::text_round_opening(
              "resp_1", assistant::testing::structured_answer("Region 3 leads the year by a wide margin."), 4)));
      const assistant::ChatCancellation turn;
      Window window;
      const assistant::TurnEventSink sink = window.sink();
      std::optional<tl::expected<assistant::ChatTurnReply, assistant::ChatError>> reply;
      Clock::time_point returned_at;
      std::thread runner([&] {
        reply = assistant::run_chat_turn(*environment->store, conversation, std::string(kModel), false, turn, sink);
        returned_at = Clock::now();
      });
      const bool streaming = window.wait_for_text();
      state.ResumeTiming();

      const auto stopped_at = Clock::now();
      assistant::chat_cancellation_request(turn);
      runner.join();
      if (!streaming || !reply || !*reply) {
        state.SkipWithError("the turn did not stream or did not stop cleanly");
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(returned_at - stopped_at).count());
    }
  }
  report(state, ms);
}

// The desktop around chat_send: the window "main" on a headless shell, the
// application state over the bench's store and the real chat commands.
struct Desktop {
  explicit Desktop(desktop::AppState& app) : state(app) {}
  desktop::AppState& state;
  platform::HeadlessShell shell{{platform::WindowConfig{.label = "main", .url = "index.html"}}};
  std::optional<desktop::Dispatcher> dispatcher;
  std::thread loop;
};

// When the window got the turn's done event, and when the command answered.
struct TurnEnd {
  std::mutex mutex;
  std::optional<Clock::time_point> done;
};

void chat_send_figures(benchmark::State& state) {
  auto readers = desktop::open_ui_reader_connections(environment->store->path);
  auto own = store::repo_open_connection(environment->store->path, false);
  if (!readers || !own) {
    state.SkipWithError("the desktop's connections could not be opened");
    return;
  }
  desktop::AppState app(desktop::SharedStore(std::move(*own)),
                        std::make_shared<desktop::UiReaderPool>(environment->store->path, std::move(*readers)));
  Desktop desk(app);
  desktop::CommandBodies bodies;
  desktop::register_chat_send_commands(bodies);
  desk.dispatcher.emplace(app, desk.shell, std::move(bodies));
  desk.loop = std::thread([&] { desk.shell.run(); });
  TurnEnd end;
  desk.shell.set_event_observer([&](const platform::HeadlessShell::RecordedEvent& event) {
    if (event.event != desktop::kChatStreamEvent || event.payload.value("kind", "") != "done") return;
    const std::lock_guard lock(end.mutex);
    end.done = Clock::now();
  });

  std::vector<double> to_request;
  std::vector<double> to_reply;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      state.PauseTiming();
      const std::int64_t conversation = conversation_with_history();
      environment->backend->clear_requests();
      queue_answer_at_once();
      {
        const std::lock_guard lock(end.mutex);
        end.done.reset();
      }
      auto replied = std::make_shared<std::promise<std::pair<bool, Clock::time_point>>>();
      auto reply = replied->get_future();
      desktop::Invocation invocation{
          .command = "chat_send",
          .arguments = json{{"userText", "And how did region 3 do in the spring?"},
                            {"conversationId", conversation},
                            {"streamId", fmt::format("s{}", run)}},
          .window_label = "main",
          .reply = desktop::Reply([replied](bool ok, std::string) { replied->set_value({ok, Clock::now()}); }),
      };
      state.ResumeTiming();

      const auto sent = Clock::now();
      desk.dispatcher->handle(std::move(invocation));
      if (reply.wait_for(kPatience) != std::future_status::ready) {
        state.SkipWithError("chat_send did not answer");
        break;
      }
      const auto [ok, answered] = reply.get();
      const auto requests = environment->backend->requests("POST", "/responses");
      std::optional<Clock::time_point> done;
      {
        const std::lock_guard lock(end.mutex);
        done = end.done;
      }
      if (!ok || requests.empty() || !done) {
        state.SkipWithError("the turn failed, sent no model request or told the window no done");
        break;
      }
      to_request.push_back(std::chrono::duration<double, std::milli>(requests.front().received_at - sent).count());
      to_reply.push_back(std::chrono::duration<double, std::milli>(answered - *done).count());
    }
  }
  desk.shell.quit(0);
  desk.loop.join();
  if (to_request.empty()) return;
  const Percentiles request = percentiles(to_request);
  const Percentiles reply = percentiles(to_reply);
  state.counters["runs"] = static_cast<double>(to_request.size());
  state.counters["send_to_request_median_ms"] = request.median;
  state.counters["send_to_request_min_ms"] = *std::min_element(to_request.begin(), to_request.end());
  state.counters["done_to_reply_median_ms"] = reply.median;
  state.counters["done_to_reply_min_ms"] = *std::min_element(to_reply.begin(), to_reply.end());
  state.counters["done_to_reply_p99_ms"] = reply.p99;
  const auto body = environment->backend->requests("POST", "/responses");
  if (!body.empty()) state.counters["request_body_kb"] = static_cast<double>(body.front().body.size()) / 1024.0;
}

BENCHMARK(start_to_first_request)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(chat_send_figures)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(stop_to_return)->Iterations(1)->Unit(benchmark::kMillisecond);

bool set_up(Environment& env, const testing::TempDir& dir) {
  env.dir = &dir;
  testing::FakeBackendOptions options;
  options.keep_alive = true;
  auto started = testing::FakeBackend::start(std::move(options));
  if (!started) {
    fmt::print(stderr, "stand-in backend: {}\n", started.error());
    return false;
  }
  env.backend = std::move(*started);
  account::set_test_transport(account::TestTransport{env.backend->connect_to(), env.backend->ca_file().string()});
  // The session is kept in the bench's own folder, never in the user's keyring.
  platform::set_credential_store(platform::make_file_credential_store(*env.dir / "credentials"));
  const auto account = env.backend->account();
  if (auto signed_in = account::sign_in(account.email, account.password, std::nullopt); !signed_in) {
    fmt::print(stderr, "sign-in: {}\n", signed_in.error());
    return false;
  }
  std::filesystem::create_directories(*env.dir / "data");
  auto opened = store::open_store_at(*env.dir / "data" / "tarvo.db");
  if (!opened || !store::migrate_store(*opened)) {
    fmt::print(stderr, "the bench's store could not be made\n");
    return false;
  }
  env.store.emplace(std::move(*opened));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's folders (the request and embedding journals, the timing
  // logs) in the bench's own, before any thread starts.
  const testing::ProcessHome home;
  Environment env;
  if (!set_up(env, home.folder())) return 1;
  environment = &env;
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  environment = nullptr;
  env.store.reset();
  account::set_test_transport(std::nullopt);
  platform::set_credential_store(nullptr);
  times.judge_kept_at_most("start -> first request, median", "start_to_first_request", "median_ms", 50, " ms");
  times.judge_kept_at_most("chat_send -> request, median", "chat_send_figures", "send_to_request_median_ms", 8, " ms");
  times.judge_kept_at_most("done -> reply, median", "chat_send_figures", "done_to_reply_median_ms", 5, " ms");
  times.judge_kept_at_most("done -> reply, p99", "chat_send_figures", "done_to_reply_p99_ms", 10, " ms");
  times.judge_kept_at_most("stop -> return, p99", "stop_to_return", "p99_ms", 50, " ms");
  return tarvo::bench::verdict_exit_code();
}
