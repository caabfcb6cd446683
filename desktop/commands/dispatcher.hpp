#pragma once

// The one entry of every front-end command invocation. The dispatcher picks
// the command's row by its exact name; a synchronous command runs to its
// answer on the calling (event-loop) thread, an asynchronous one becomes a
// detached task of the async runtime and is answered from there. Either way
// the parameters are decoded first, in declared order, and the invocation is
// answered exactly once.

#include "common/concurrency/task_pool.hpp"
#include "desktop/commands/args.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/commands/command_table.hpp"
#include "platform/shell/shell.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// Where an invocation's answer goes.
class Reply {
 public:
  // `ok` with the result as compact JSON text, or not `ok` with the error's
  // display text written as a JSON string.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}

  // The one answer; a second one is a programming error and aborts.
  void answer(const CommandResult& result);

 private:
  Sink sink_;
};

struct Invocation {
  std::string command{};
  IpcPayload arguments = nlohmann::json::object();
  std::string window_label{};
  // The invoking web view belongs to a full window (always so in this shell;
  // an embedded web view would not).
  bool full_window = true;
  Reply reply{nullptr};
};

// "Command {} not found": the answer to a name the dispatcher did not take.
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  // `state` and `shell` outlive every invocation, asynchronous ones included.
  Dispatcher(AppState& state, platform::Shell& shell, CommandBodies bodies,
             common::TaskPool& async_runtime = common::async_runtime());

  // True when an entry took the invocation (and answers it, now or from its
  // task); false, leaving `invocation` untouched, when no command has its
  // name.
  bool dispatch_ipc_command(Invocation&& invocation);

  // What the shell does with every invocation: dispatch it, or answer "Command
  // {} not found".
  void handle(Invocation invocation);

 private:
  struct Shared;
  static void run_entry(const Shared& shared, const CommandSpec& command, Invocation& invocation);

  std::shared_ptr<const Shared> shared_{};
  common::TaskPool& async_runtime_;
};

// The window-event hook: when a window is destroyed, requests cancellation
// of the chat running in it, if any. `state` is null while the application
// state is not set up yet; a poisoned lock of the running chats does nothing.
void cancel_chat_on_window_destroyed(AppState* state, std::string_view label, const platform::WindowEvent& event);

}  // namespace tarvo::desktop
