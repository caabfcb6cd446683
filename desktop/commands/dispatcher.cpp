#include "desktop/commands/dispatcher.hpp"

#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/state/app_state.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tarvo::desktop {

struct Dispatcher::Shared {
  AppState& state;
  platform::Shell& shell;
  CommandBodies bodies;
};

namespace {

constexpr std::string_view kNotFullWindow = "the invoking web view is not a full window";

// A deferred body's answer, callable from any thread. Only the first one
// counts: a body that threw after handing the answer on has already been
// answered by the dispatcher, and its late answer is dropped.
std::function<void(const CommandResult&)> first_answer_only(Reply reply, std::string_view name) {
  struct Once {
    std::mutex mutex;
    std::optional<Reply> reply;
  };
  auto once = std::make_shared<Once>();
  once->reply.emplace(std::move(reply));
  return [once, name = std::string(name)](const CommandResult& result) {
    std::optional<Reply> taken;
    {
      std::lock_guard lock(once->mutex);
      taken = std::exchange(once->reply, std::nullopt);
    }
    if (!taken) {
      common::logger(kLogTarget)->error("command {} answered twice; the later answer is dropped", name);
      return;
    }
    taken->answer(result);
  };
}

}  // namespace

// The entry of one command: decode, run the body, answer (or let a deferred
// body answer later).
void Dispatcher::run_entry(const Shared& shared, const CommandSpec& command, Invocation& invocation) {
  // Set when a deferred body took the answer with it.
  std::function<void(const CommandResult&)> deferred_answer;
  auto result = [&]() -> std::optional<CommandResult> {
    if (command.needs_full_window && !invocation.full_window) return tl::unexpected(std::string(kNotFullWindow));
    auto args = decode_args(command, invocation.arguments);
    if (!args) return tl::unexpected(std::move(args).error());
    const CommandBodies::Body* body = shared.bodies.find(command.name);
    if (body == nullptr) return tl::unexpected(command_not_found_text(command.name));
    CommandContext context{shared.state, shared.shell, invocation.window_label};
    try {
      if (const auto* plain = std::get_if<CommandBody>(body)) return (*plain)(context, *args);
      deferred_answer = first_answer_only(std::move(invocation.reply), command.name);
      std::get<DeferredCommandBody>(*body)(context, *args, deferred_answer);
      return std::nullopt;
    } catch (const std::exception& error) {
      // Bodies report failures as values; this is a fault, but the front end's
      // call must still get its one answer.
      common::logger(kLogTarget)->error("command {} failed inside: {}", command.name, error.what());
      return tl::unexpected(fmt::format("internal error: {}", error.what()));
    } catch (...) {
      common::logger(kLogTarget)->error("command {} failed inside", command.name);
      return tl::unexpected(std::string("internal error"));
    }
  }();
  if (!result) return;
  if (deferred_answer) {
    deferred_answer(*result);
  } else {
    invocation.reply.answer(*result);
  }
}

void Reply::answer(const CommandResult& result) {
  if (!sink_) {
    common::logger(kLogTarget)->critical("command answered twice");
    common::flush_logs();
    std::abort();
  }
  auto sink = std::move(sink_);
  sink_ = nullptr;
  if (result) {
    sink(true, result_text(*result));
  } else {
    sink(false, common::write_json(nlohmann::json(result.error())));
  }
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(AppState& state, platform::Shell& shell, CommandBodies bodies, common::TaskPool& async_runtime)
    : shared_(std::make_shared<const Shared>(Shared{state, shell, std::move(bodies)})),
      async_runtime_(async_runtime) {}

bool Dispatcher::dispatch_ipc_command(Invocation&& invocation) {
  const CommandSpec* command = find_command(invocation.command);
  if (command == nullptr) return false;
  if (command->mode == CommandMode::kSync) {
    Invocation taken = std::move(invocation);
    run_entry(*shared_, *command, taken);
    return true;
  }
  // Shared with the task, so that a task that cannot start is still
  // answered here.
  auto taken = std::make_shared<Invocation>(std::move(invocation));
  const bool spawned = async_runtime_.spawn([shared = shared_, command, taken] { run_entry(*shared, *command, *taken); });
  if (!spawned) taken->reply.answer(tl::unexpected(fmt::format("command {} could not be started", command->name)));
  return true;
}

void Dispatcher::handle(Invocation invocation) {
  if (dispatch_ipc_command(std::move(invocation))) return;
  invocation.reply.answer(tl::unexpected(command_not_found_text(invocation.command)));
}

void cancel_chat_on_window_destroyed(AppState* state, std::string_view label, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::destroyed || state == nullptr) return;
  auto chats = state->running_chats.lock();
  if (!chats) return;
  const auto found = (*chats)->find(label);
  if (found != (*chats)->end()) chat_cancellation_request(found->second.cancellation());
}

}  // namespace tarvo::desktop
