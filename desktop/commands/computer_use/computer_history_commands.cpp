#include "desktop/commands/computer_use/computer_history_commands.hpp"

#include "cua/protocol/history.hpp"
#include "desktop/commands/computer_use/computer_use_args.hpp"
#include "desktop/commands/records.hpp"

#include <algorithm>

namespace tarvo::desktop {

namespace {

constexpr std::int64_t kShortestPauseMinutes = 1;
constexpr std::int64_t kLongestPauseMinutes = 1440;

// Runs `change` and answers the status after it; when the change fails the
// status is not read.
template <class Change>
CommandResult change_then_status(Change change) {
  return run_blocking([change = std::move(change)]() -> CommandResult {
    if (auto changed = change(); !changed) return tl::unexpected(changed.error().message());
    auto status = cua::cua_history_status();
    if (!status) return tl::unexpected(status.error().message());
    return ordered_result(serialize_computer_history_status(*status));
  });
}

tl::expected<void, cua::HistoryError> nothing() { return {}; }

template <class T>
tl::expected<void, cua::HistoryError> discard(tl::expected<T, cua::HistoryError> result) {
  if (!result) return tl::unexpected(std::move(result).error());
  return {};
}

CommandResult computer_history_status(CommandContext&) { return change_then_status(nothing); }

CommandResult computer_history_set_enabled(CommandContext&, const ComputerHistorySetEnabledArgs& args) {
  return change_then_status(
      [enabled = args.enabled] { return discard(cua::cua_history_set_enabled(enabled)); });
}

CommandResult computer_history_pause(CommandContext&, const ComputerHistoryPauseArgs& args) {
  const std::chrono::minutes length(clamp_pause_minutes(args.minutes));
  return change_then_status([length] { return discard(cua::cua_history_pause(length)); });
}

CommandResult computer_history_resume(CommandContext&) {
  return change_then_status([] { return discard(cua::cua_history_resume()); });
}

CommandResult computer_history_clear(CommandContext&, const ComputerHistoryClearArgs& args) {
  auto cutoff = history_clear_cutoff(args.scope, std::chrono::system_clock::now());
  if (!cutoff) return tl::unexpected(std::move(cutoff).error());
  return change_then_status([cutoff = *cutoff] { return discard(cua::cua_history_clear(cutoff)); });
}

}  // namespace

std::int64_t clamp_pause_minutes(std::int64_t minutes) {
  return std::clamp(minutes, kShortestPauseMinutes, kLongestPauseMinutes);
}

tl::expected<std::optional<std::chrono::system_clock::time_point>, std::string> history_clear_cutoff(
    std::string_view scope, std::chrono::system_clock::time_point now) {
  using namespace std::chrono_literals;
  if (scope == "hour") return now - 1h;
  if (scope == "day") return now - 24h;
  if (scope == "all") return std::nullopt;
  return tl::unexpected(std::string(kHistoryScopeInvalid));
}

void register_computer_history_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("computer_history_status", computer_history_status);
  bodies.add<ComputerHistorySetEnabledArgs>("computer_history_set_enabled", computer_history_set_enabled);
  bodies.add<ComputerHistoryPauseArgs>("computer_history_pause", computer_history_pause);
  bodies.add<NoArgs>("computer_history_resume", computer_history_resume);
  bodies.add<ComputerHistoryClearArgs>("computer_history_clear", computer_history_clear);
}

}  // namespace tarvo::desktop
