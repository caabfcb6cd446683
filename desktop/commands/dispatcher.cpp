#include "desktop/commands/dispatcher.hpp"

#include "common/json_writer.hpp"
#include "common/logging.hpp"
#include "common/try.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/state/app_state.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>

namespace tarvo::desktop {

struct Dispatcher::Shared {
  AppState& state;
  platform::Shell& shell;
  CommandBodies bodies;
};

namespace {

constexpr std::string_view kNotFullWindow = "the invoking web view is not a full window";

}  // namespace

// The entry of one command: decode, run the body, answer.
void Dispatcher::run_entry(const Shared& shared, const CommandSpec& command, Invocation& invocation) {
  auto result = [&]() -> CommandResult {
    if (command.needs_full_window && !invocation.full_window) return tl::unexpected(std::string(kNotFullWindow));
    const CommandArgs args = TRY(decode_args(command, invocation.arguments));
    const CommandBody* body = shared.bodies.find(command.name);
    if (body == nullptr) return tl::unexpected(command_unavailable_text(command.name));
    CommandContext context{shared.state, shared.shell, invocation.window_label};
    try {
      return (*body)(context, args);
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
  invocation.reply.answer(result);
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

std::string command_unavailable_text(std::string_view name) {
  return fmt::format("command not available yet: {}", name);
}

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
  if (found != (*chats)->end() && found->second) chat_cancellation_request(*found->second);
}

}  // namespace tarvo::desktop
