#include "desktop/commands/workspace/index_commands.hpp"

#include "account/session.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/commands/workspace/workspace_args.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/files/opener.hpp"

namespace tarvo::desktop {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

CommandResult automatic_index_status_command(CommandContext& context, const AutomaticIndexStatusArgs& args) {
  const IndexProgress progress = automatic_index_status(*context.state.progress, args.workspace,
                                                        account::account_session_verified());
  return ordered_result(serialize_automatic_index_status(progress));
}

// The path is checked on the event loop; the file manager may take seconds
// to answer, or never answer before the call's time-out, so the wait for it
// (and the fallback that opens the folder) runs on the blocking pool, which
// answers.
void reveal_in_file_manager(CommandContext&, const RevealInFileManagerArgs& args, CommandAnswer answer) {
  auto target = platform::resolve_reveal_target(args.path);
  if (!target) return answer(tl::unexpected(std::move(target).error()));
  const bool spawned = common::blocking_pool().spawn([target = std::move(*target), answer] {
    const auto shown = platform::show_reveal_target(target);
    answer(shown ? CommandResult(nullptr) : CommandResult(tl::unexpected(shown.error())));
  });
  if (!spawned) answer(tl::unexpected(std::string("reveal failed: no worker to wait for the file manager")));
}

}  // namespace

IndexProgress automatic_index_status(ProgressRegistry& registry, std::string_view workspace, bool signed_in_verified) {
  if (!signed_in_verified) {
    IndexProgress waiting;
    waiting.stage = std::string(kWaitingForAccount);
    return waiting;
  }
  return automatic_index_status_snapshot(registry, workspace);
}

nlohmann::ordered_json serialize_automatic_index_status(const IndexProgress& progress) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["stage"] = progress.stage;
  json["unavailable"] = progress.unavailable;
  // Only while files are unclassifiable, so a status without any reads as
  // it always has.
  if (progress.unavailable_reason) json["unavailable_reason"] = *progress.unavailable_reason;
  json["processed"] = or_null(progress.processed);
  json["total"] = or_null(progress.total);
  json["errors"] = progress.errors;
  json["scan_active"] = progress.scan_active;
  json["scanned"] = progress.scanned;
  return json;
}

void register_index_commands(CommandBodies& bodies) {
  bodies.add<AutomaticIndexStatusArgs>("automatic_index_status", automatic_index_status_command);
  bodies.add_deferred<RevealInFileManagerArgs>("reveal_in_file_manager", reveal_in_file_manager);
}

}  // namespace tarvo::desktop
