// tarvo-harness: runs front-end commands through the real dispatcher and
// prints what the front end would see.
//
// Input, one JSON object per line on standard input:
//   {"cmd": "version"}
//   {"cmd": "open_main_window", "args": {"tab": "Settings"}, "window": "main"}
// "args" defaults to {} and "window" (the invoking window's label) to "main".
// With "nowait": true the harness reads the next line at once instead of
// waiting for the answer, which is printed whenever it comes (a chat turn
// that the script stops with a later line); at the end of input the harness
// still waits for every such answer.
// A line {"dialog": ...} plays the user at the next native dialog the
// program opens: null cancels it, an array of paths chooses them (a folder
// dialog takes the first). Answers are used in order; a dialog with none
// left fails.
//
// Output, one JSON object per line on standard output:
//   {"cmd":"version","reply":"0.1.13"}           a result, as the front end gets it
//   {"cmd":"Version","error":"Command Version not found"}
//   {"event":"tarvo://main-tab","target":"main","payload":{...}}   target null: every window
//   {"line":3,"harness_error":"..."}              an input line that is no invocation
//
// Two more input lines are the harness's own and reach no command:
//   {"harness": "wake_learner"}   wakes the memory learner the way a finished
//                                 chat turn does; answered with
//                                 {"harness":"wake_learner","reply":null}
//   {"harness": "turn_contexts", "turns": [...]}   builds several chat turns'
//                                 system instructions at once on the blocking
//                                 pool (turn_contexts.hpp); answered with
//                                 {"harness":"turn_contexts","reply":{...}}
//                                 or {"harness":"turn_contexts","error":"..."}
//   {"harness": "chat_turns", "conversation": 7, "turns": 2}   runs chat turn
//                                 bodies of one conversation at once on the
//                                 blocking pool behind the program's gates
//                                 (chat_turns.hpp)
// and one waits for background work:
//   {"await_log": "<message>", "timeout_ms": N}   waits until a log line with
//                                 that message has been written (log_watch.hpp);
//                                 answered with the line's whole text,
//                                 {"await_log":"<message>","reply":"<message> key=value ..."},
//                                 or with a harness error after N ms
//   {"await_event": "<name>", "match": {...}, "timeout_ms": N}   waits until
//                                 an event of that name has been emitted whose
//                                 payload holds every member of "match" with
//                                 an equal value (event_watch.hpp); answered
//                                 with the event's line,
//                                 {"await_event":"<name>","reply":{"event":...,"target":...,"payload":...}},
//                                 or with a harness error after N ms
//
// The program starts as the desktop program does (store in XDG_DATA_HOME,
// background workers, command bodies) over the headless shell. Each
// invocation is delivered on the event-loop thread; the harness waits for its
// answer, asynchronous ones included, and for the event loop to settle before
// it reads the next line, so each reply follows the events its command sent
// while it ran. Events sent later by background work appear when they
// happen. Log lines go to standard error. At the end of input the harness
// exits with 0 (1 when start-up failed).
//
// Tests point the harness at a stand-in backend and keep the account's saved
// session out of the user's keyring with three variables that only the
// harness reads (the desktop program knows none of them):
//   TARVO_HARNESS_CONNECT_TO   "api.tarvo.app:443:127.0.0.1:PORT": where the
//                              backend's host is connected
//   TARVO_HARNESS_CA_FILE      the PEM authority that signed the stand-in's
//                              certificate (set with the one above)
//   TARVO_HARNESS_CREDENTIALS  a folder for a file credential store
// and one more gives the program the resource folder an installed program
// finds beside itself (Helpers/, BrowserExtension/, skills):
//   TARVO_HARNESS_RESOURCES    that folder; without it the program has none

#include "account/http_transport.hpp"
#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "cua/client/kernel/kernel_registry.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/process/free_heap.hpp"
#include "platform/shell/shell_headless.hpp"
#include "tools/tarvo-harness/chat_turns.hpp"
#include "tools/tarvo-harness/event_watch.hpp"
#include "tools/tarvo-harness/log_watch.hpp"
#include "tools/tarvo-harness/turn_contexts.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::common::write_json;

// Long enough for any command the program can finish; a command that is
// still silent after this is reported instead of hanging the script.
constexpr auto kAnswerDeadline = 120s;
constexpr auto kSettleDeadline = 10s;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

std::string harness_error(std::size_t line, std::string_view text) {
  return write_json(nlohmann::ordered_json{{"line", line}, {"harness_error", text}});
}

// The dialog answers the script gave, oldest first.
class DialogScript {
 public:
  using Choice = tarvo::platform::ScriptedDialogs::Choice;

  void add(Choice choice) {
    std::lock_guard lock(mutex_);
    choices_.push_back(std::move(choice));
  }
  tarvo::platform::ShellExpected<Choice> next() {
    std::lock_guard lock(mutex_);
    if (choices_.empty()) return tl::unexpected(std::string(tarvo::platform::kNoDialogResponder));
    Choice choice = std::move(choices_.front());
    choices_.pop_front();
    return choice;
  }

 private:
  std::mutex mutex_;
  std::deque<Choice> choices_;
};

// A {"dialog": ...} line; false when the value is neither null nor an array
// of strings.
bool add_dialog_answer(DialogScript& script, const nlohmann::json& value) {
  if (value.is_null()) {
    script.add(std::nullopt);
    return true;
  }
  if (!value.is_array()) return false;
  std::vector<std::filesystem::path> paths;
  for (const auto& path : value) {
    if (!path.is_string()) return false;
    paths.emplace_back(path.get<std::string>());
  }
  script.add(std::move(paths));
  return true;
}

// An {"await_log": ...} line, answered when the line comes or at its deadline.
void await_log(tarvo::harness::LogWatch& log, Output& out, std::size_t number, const nlohmann::json& request) {
  if (!request["await_log"].is_string()) return out.line(harness_error(number, "\"await_log\" must be a string"));
  const auto timeout = request.find("timeout_ms");
  if (timeout == request.end() || !timeout->is_number_unsigned()) {
    return out.line(harness_error(number, "\"timeout_ms\" must be a number of milliseconds"));
  }
  const auto message = request["await_log"].get<std::string>();
  const auto milliseconds = timeout->get<std::uint64_t>();
  if (auto line = log.await(message, std::chrono::milliseconds(milliseconds))) {
    return out.line("{\"await_log\":" + write_json(nlohmann::json(message)) +
                    ",\"reply\":" + write_json(nlohmann::json(*line)) + "}");
  }
  out.line(harness_error(number, fmt::format("no log line \"{}\" within {} ms", message, milliseconds)));
}

// An {"await_event": ...} line, answered when the event comes or at its
// deadline.
void await_event(tarvo::harness::EventWatch& events, Output& out, std::size_t number,
                 const nlohmann::json& request) {
  if (!request["await_event"].is_string()) {
    return out.line(harness_error(number, "\"await_event\" must be a string"));
  }
  const auto match = request.find("match");
  if (match != request.end() && !match->is_object()) {
    return out.line(harness_error(number, "\"match\" must be an object"));
  }
  const auto timeout = request.find("timeout_ms");
  if (timeout == request.end() || !timeout->is_number_unsigned()) {
    return out.line(harness_error(number, "\"timeout_ms\" must be a number of milliseconds"));
  }
  const auto name = request["await_event"].get<std::string>();
  const nlohmann::json members = match == request.end() ? nlohmann::json::object() : *match;
  const auto milliseconds = timeout->get<std::uint64_t>();
  if (auto line = events.await(name, members, std::chrono::milliseconds(milliseconds))) {
    return out.line("{\"await_event\":" + write_json(nlohmann::json(name)) + ",\"reply\":" + *line + "}");
  }
  out.line(harness_error(number, fmt::format("no event \"{}\" matching {} within {} ms", name, write_json(members),
                                             milliseconds)));
}

// The answers of "nowait" invocations still to come.
struct Pending {
  std::size_t line;
  std::string command;
  std::future<void> answer;
};

// One invocation from one input line, answered before this returns unless
// it says "nowait".
void run_line(tarvo::desktop::DesktopApp& app, tarvo::platform::HeadlessShell& shell, DialogScript& dialogs,
              tarvo::harness::LogWatch& log, tarvo::harness::EventWatch& events, std::vector<Pending>& pending,
              Output& out, std::size_t number, const std::string& text) {
  auto parsed = tarvo::common::parse_json(text);
  if (!parsed) return out.line(harness_error(number, parsed.error().message()));
  const auto& request = *parsed;
  if (request.is_object() && request.contains("await_log") && !request.contains("cmd")) {
    return await_log(log, out, number, request);
  }
  if (request.is_object() && request.contains("await_event") && !request.contains("cmd")) {
    return await_event(events, out, number, request);
  }
  if (request.is_object() && request.contains("harness")) {
    if (request["harness"] == "turn_contexts") {
      auto contexts =
          tarvo::harness::run_turn_contexts(app.state->store.path(), request.value("turns", nlohmann::json()));
      if (!contexts) {
        return out.line(R"({"harness":"turn_contexts","error":)" + write_json(nlohmann::json(contexts.error())) + "}");
      }
      return out.line(R"({"harness":"turn_contexts","reply":)" + write_json(*contexts) + "}");
    }
    if (request["harness"] == "chat_turns") {
      auto turns = tarvo::harness::run_chat_turns(app.state->ui_readers, request);
      if (!turns) return out.line(R"({"harness":"chat_turns","error":)" + write_json(nlohmann::json(turns.error())) + "}");
      return out.line(R"({"harness":"chat_turns","reply":)" + write_json(*turns) + "}");
    }
    if (request["harness"] != "wake_learner") return out.line(harness_error(number, "unknown harness directive"));
    app.state->wake_learner();
    return out.line(R"({"harness":"wake_learner","reply":null})");
  }
  if (request.is_object() && request.contains("dialog") && !request.contains("cmd")) {
    if (!add_dialog_answer(dialogs, request["dialog"])) {
      out.line(harness_error(number, "\"dialog\" must be null or an array of paths"));
    }
    return;
  }
  tarvo::desktop::Dispatcher& dispatcher = *app.dispatcher;
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return out.line(harness_error(number, "expected an object with a string \"cmd\""));
  }
  const std::string command = request["cmd"].get<std::string>();
  std::string window = "main";
  if (request.contains("window")) {
    if (!request["window"].is_string()) return out.line(harness_error(number, "\"window\" must be a string"));
    window = request["window"].get<std::string>();
  }
  bool nowait = false;
  if (request.contains("nowait")) {
    if (!request["nowait"].is_boolean()) return out.line(harness_error(number, "\"nowait\" must be a boolean"));
    nowait = request["nowait"].get<bool>();
  }
  // The text of the arguments goes along, for records read in the order
  // their members were written.
  tarvo::desktop::IpcPayload args = nlohmann::json::object();
  if (const auto args_text = tarvo::common::json_member_text(text, "args")) {
    args = tarvo::desktop::JsonPayload{request["args"], std::string(*args_text)};
  }

  auto answered = std::make_shared<std::promise<void>>();
  auto answer = answered->get_future();
  const std::string prefix = "{\"cmd\":" + write_json(nlohmann::json(command));
  auto invocation = std::make_shared<tarvo::desktop::Invocation>(tarvo::desktop::Invocation{
      .command = command,
      .arguments = std::move(args),
      .window_label = window,
      .reply = tarvo::desktop::Reply([&out, prefix, answered](bool ok, std::string json) {
        out.line(prefix + (ok ? ",\"reply\":" : ",\"error\":") + json + "}");
        answered->set_value();
      }),
  });
  if (auto posted = shell.post([&dispatcher, invocation] { dispatcher.handle(std::move(*invocation)); }); !posted) {
    return out.line(harness_error(number, "event loop not running: " + posted.error()));
  }
  if (nowait) {
    pending.push_back(Pending{number, command, std::move(answer)});
    return;
  }
  if (answer.wait_for(kAnswerDeadline) != std::future_status::ready) {
    return out.line(harness_error(number, command + " gave no answer"));
  }
  shell.wait_until_idle(std::chrono::duration_cast<std::chrono::milliseconds>(kSettleDeadline));
}

// Applies the stand-in variables; false (after saying why) when they do not
// go together.
bool apply_stand_in_overrides() {
  const auto& env = tarvo::common::ConfigEnv::instance();
  const auto connect_to = env.get("TARVO_HARNESS_CONNECT_TO");
  const auto ca_file = env.get("TARVO_HARNESS_CA_FILE");
  if (connect_to.has_value() != ca_file.has_value()) {
    std::fputs("tarvo-harness: TARVO_HARNESS_CONNECT_TO and TARVO_HARNESS_CA_FILE are set together\n", stderr);
    return false;
  }
  if (connect_to) tarvo::account::set_test_transport(tarvo::account::TestTransport{*connect_to, *ca_file});
  if (const auto folder = env.get("TARVO_HARNESS_CREDENTIALS")) {
    tarvo::platform::set_credential_store(tarvo::platform::make_file_credential_store(*folder));
  }
  return true;
}

}  // namespace

int main() {
  // Before any thread, as the program starts.
  tarvo::common::ConfigEnv::seed_from_environment();
  tarvo::platform::bound_kept_heap();
  tarvo::common::init_logging();  // standard error: standard output carries the answers
  // From the first line on, so a script can await what start-up logs.
  tarvo::harness::LogWatch log;
  tarvo::common::add_log_sink(log.sink());
  // Before start-up, which restores the saved session through them.
  if (!apply_stand_in_overrides()) return 1;

  tarvo::platform::HeadlessShell shell(tarvo::desktop::window_configs());
  if (const auto resources = tarvo::common::ConfigEnv::instance().get("TARVO_HARNESS_RESOURCES")) {
    shell.set_resource_dir(*resources);
  }
  auto app = tarvo::desktop::start_desktop_app(shell);
  if (!app) {
    std::fprintf(stderr, "tarvo-harness: %s: %s\n", app.error().label.c_str(), app.error().detail.c_str());
    return 1;
  }

  Output out;
  DialogScript dialogs;
  shell.scripted_dialogs().set_responder(
      [&dialogs](const tarvo::platform::DialogRequest&) { return dialogs.next(); });
  tarvo::harness::EventWatch events;
  shell.set_event_observer([&out, &events](const tarvo::platform::HeadlessShell::RecordedEvent& event) {
    std::string line = "{\"event\":" + write_json(nlohmann::json(event.event)) +
                       ",\"target\":" + (event.target ? write_json(nlohmann::json(*event.target)) : std::string("null")) +
                       ",\"payload\":" + event.payload_text + "}";
    out.line(line);
    auto payload = tarvo::common::parse_json(event.payload_text);
    events.seen(event.event, payload ? std::move(*payload) : nlohmann::json(), std::move(line));
  });

  std::thread script([&] {
    std::string text;
    std::vector<Pending> pending;
    for (std::size_t number = 1; std::getline(std::cin, text); ++number) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      run_line(*app, shell, dialogs, log, events, pending, out, number, text);
    }
    for (Pending& waiting : pending) {
      if (waiting.answer.wait_for(kAnswerDeadline) != std::future_status::ready) {
        out.line(harness_error(waiting.line, waiting.command + " gave no answer"));
      }
    }
    shell.wait_until_idle(std::chrono::duration_cast<std::chrono::milliseconds>(kSettleDeadline));
    shell.quit(0);
  });
  const int exit_code = shell.run();
  script.join();
  tarvo::cua_client::stop_cua_kernels_before_exit();
  // A turn's summary written after its answer is on disk before the exit.
  tarvo::common::wait_for_later_writes();
  // Background workers are still running, as in the program: leave without
  // tearing down what they use.
  tarvo::common::flush_logs();
  std::fflush(nullptr);
  ::_exit(exit_code);
}
