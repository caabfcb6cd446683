// The workspace, root, index-status and scan commands of the windows; see
// workspace_commands.hpp.

#include "desktop/commands/workspace/workspace_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "account/session.hpp"
#include "common/text/unicode.hpp"
#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/commands/store_body.hpp"
#include "desktop/commands/workspace/workspace_args.hpp"
#include "desktop/embedding_job.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/windows/events.hpp"
#include "extract/document_text.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/live_watch_status.hpp"
#include "file-watch/scan_coverage.hpp"
#include "file-watch/skipped_types.hpp"
#include "file-watch/store_document_graph.hpp"
#include "platform/files/file_status.hpp"
#include "platform/files/paths.hpp"
#include "platform/process/free_heap.hpp"
#include "search/fts/body_text.hpp"
#include "store/audit.hpp"
#include "store/connection.hpp"
#include "store/workspace_repo.hpp"

namespace tarvo::desktop {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kWorkspaceExists = "workspace '{}' already exists";

// Trimmed as the store trims on rename, counted in Unicode scalar values.
std::optional<std::string> checked_workspace_name(std::string_view name) {
  std::string trimmed = common::trim_white_space(name);
  if (trimmed.empty() || common::scalar_count(trimmed) > store::kWorkspaceNameMaxScalars) return std::nullopt;
  return trimmed;
}

Json workspace_records(const std::vector<store::Workspace>& workspaces) {
  Json list = Json::array();
  for (const auto& workspace : workspaces) list.push_back(serialize_workspace_record(workspace));
  return list;
}

Json root_records(const std::vector<store::Root>& roots) {
  Json list = Json::array();
  for (const auto& root : roots) list.push_back(serialize_root_record(root));
  return list;
}

// The progress of a workspace follows its name: a reader of the map sees it
// under the old name or under the new one, never under both or neither.
void move_progress_entry(ProgressRegistry& registry, std::string_view from, const std::string& to) {
  auto entries = registry.lock();
  if (!entries) return;
  auto& map = **entries;
  const auto found = map.find(from);
  if (found == map.end()) return;
  IndexProgress moved = std::move(found->second);
  map.erase(found);
  map.insert_or_assign(to, std::move(moved));
}

void drop_progress_entry(ProgressRegistry& registry, std::string_view name) {
  auto entries = registry.lock();
  if (!entries) return;
  const auto found = (*entries)->find(name);
  if (found != (*entries)->end()) (*entries)->erase(found);
}

CommandResult list_workspaces(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Store& reader) -> CommandResult {
    auto listed = store::repo_list_workspaces(reader);
    if (!listed) return tl::unexpected(listed.error().message());
    return ordered_result(workspace_records(*listed));
  });
}

CommandResult create_workspace(CommandContext& context, const CreateWorkspaceArgs& args) {
  auto name = checked_workspace_name(args.name);
  if (!name) return tl::unexpected(std::string(kWorkspaceNameRule));
  return run_store_body(context.state.store, [name = std::move(*name)](store::Store& writer) -> CommandResult {
    // Checked and inserted under the writer's lock, so no other command of
    // the program creates the name in between.
    auto existing = store::repo_workspace_by_name(writer, name);
    if (!existing) return tl::unexpected(existing.error().message());
    if (*existing) return tl::unexpected(fmt::format(kWorkspaceExists, name));
    auto created = store::repo_create_workspace(writer, name);
    if (!created) return tl::unexpected(created.error().message());
    // The store keeps whole seconds but hands back the clock's reading; the
    // window gets the time as every later listing will show it.
    created->created_at = std::chrono::floor<std::chrono::seconds>(created->created_at);
    record_audit(writer, store::AuditKind::WorkspaceCreate, {{"name", name}, {"source", kAuditSource}});
    return ordered_result(serialize_workspace_record(*created));
  });
}

CommandResult rename_workspace(CommandContext& context, const RenameWorkspaceArgs& args) {
  // Held from before the body until after the event, so nothing that works
  // by workspace name runs while the name changes.
  auto token = work_gate_enter_exclusive(context.state.work_gate);
  if (!token) return tl::unexpected(std::string(kWorkspaceBusy));
  const std::int64_t id = args.workspace_id;
  const std::string& expected_name = args.expected_name;
  // Filled by the body; the pool is joined before it is read.
  std::optional<store::Workspace> renamed;
  auto result =
      run_store_body(context.state.store,
                     [&renamed, id, expected_name, name = args.name](store::Store& writer) -> CommandResult {
                       auto outcome = store::repo_rename_workspace(writer, id, expected_name, name);
                       if (!outcome) return tl::unexpected(outcome.error().message());
                       renamed = *outcome;
                       return ordered_result(serialize_workspace_record(*outcome));
                     });
  if (result && renamed) {
    move_progress_entry(*context.state.progress, expected_name, renamed->name);
    (void)emit_workspace_catalog_changed(context.shell, {renamed->id, renamed->name, expected_name});
  }
  return result;
}

CommandResult delete_workspace(CommandContext& context, const DeleteWorkspaceArgs& args) {
  auto token = work_gate_enter_exclusive(context.state.work_gate);
  if (!token) return tl::unexpected(std::string(kWorkspaceBusy));
  const std::int64_t id = args.workspace_id;
  const std::string& expected_name = args.expected_name;
  auto result = run_store_body(context.state.store, [id, expected_name](store::Store& writer) -> CommandResult {
    auto deleted = store::repo_delete_workspace(writer, id, expected_name);
    if (!deleted) return tl::unexpected(deleted.error().message());
    return nullptr;
  });
  if (result) {
    drop_progress_entry(*context.state.progress, expected_name);
    (void)emit_workspace_catalog_changed(context.shell, {id, std::nullopt, expected_name});
  }
  return result;
}

CommandResult list_roots(CommandContext& context, const ListRootsArgs& args) {
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [workspace = args.workspace](store::Store& reader) -> CommandResult {
                          auto id = workspace_by_name_or_message(reader, workspace);
                          if (!id) return tl::unexpected(std::move(id).error());
                          auto roots = store::repo_list_roots(reader, *id);
                          if (!roots) return tl::unexpected(roots.error().message());
                          return ordered_result(root_records(*roots));
                        });
}

// The folder with every link and relative part resolved (a relative path
// against the working folder), or why not.
tl::expected<std::filesystem::path, std::string> canonical_folder(const std::string& path) {
  auto canonical = platform::canonicalize_path(path);
  if (!canonical) return tl::unexpected(std::string(kFolderUnavailable) + canonical.error());
  std::error_code error;
  if (!std::filesystem::is_directory(*canonical, error) || error) return tl::unexpected(std::string(kSelectAFolder));
  if (platform::is_pseudo_file_system(*canonical)) return tl::unexpected(std::string(kSystemFolderNotARoot));
  return std::move(*canonical);
}

// The folder is resolved before the writer is taken: resolving may wait on
// a stalled mount, and every other change would wait with it.
CommandResult add_root(CommandContext& context, const AddRootArgs& args) {
  return run_blocking([writer = context.state.store, workspace = args.workspace, path = args.path]() -> CommandResult {
    auto folder = canonical_folder(path);
    auto guard = writer.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    store::Store& store = **guard;
    auto id = workspace_by_name_or_message(store, workspace);
    if (!id) return tl::unexpected(std::move(id).error());
    if (!folder) return tl::unexpected(std::move(folder).error());
    auto root = store::repo_add_root(store, *id, *folder);
    if (!root) return tl::unexpected(root.error().message());
    record_audit(store, store::AuditKind::RootAdd,
                 {{"path", root->path.string()}, {"source", kAuditSource}, {"workspace", workspace}});
    return ordered_result(serialize_root_record(*root));
  });
}

// Files of a moved root compared at its new place: all of them up to this
// many, else a random choice of this many.
constexpr std::uint32_t kMovedFilesChecked = 256;

// Every file of the sample is at the same place under `to` as under `from`,
// with the same size and, where the store holds one, the same fingerprint.
bool same_files(const std::vector<store::FileRecord>& sample, const std::filesystem::path& from,
                const std::filesystem::path& to) {
  for (const store::FileRecord& file : sample) {
    std::error_code error;
    const std::filesystem::path relative = file.path.lexically_relative(from);
    if (relative.empty() || *relative.begin() == "..") return false;
    const std::filesystem::path moved = to / relative;
    const auto status = std::filesystem::symlink_status(moved, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    const auto size = std::filesystem::file_size(moved, error);
    if (error || static_cast<std::int64_t>(size) != file.size) return false;
    if (!file.fingerprint) continue;
    const auto hash = extract::file_content_hash(moved);
    if (!hash || *hash != *file.fingerprint) return false;
  }
  return true;
}

CommandResult remove_root(CommandContext& context, const RemoveRootArgs& args) {
  auto token = work_gate_enter_exclusive(context.state.work_gate);
  if (!token) return tl::unexpected(std::string(kWorkspaceBusy));
  return run_store_body(context.state.store, [args](store::Store& writer) -> CommandResult {
    auto id = workspace_by_name_or_message(writer, args.workspace);
    if (!id) return tl::unexpected(std::move(id).error());
    auto removed = store::repo_remove_root(writer, *id, args.root_id);
    if (!removed) return tl::unexpected(removed.error().message());
    return nullptr;
  });
}

// A folder moved away, pointed at its new place. Where the files there are
// those the index holds, the root keeps its index at the new path; else the
// old root goes and the new folder comes as a root to index afresh, in one
// transaction. The watcher takes the new path at its next look at the roots.
CommandResult move_root(CommandContext& context, const MoveRootArgs& args) {
  // No scan walks the root while its path changes.
  auto token = work_gate_enter_exclusive(context.state.work_gate);
  if (!token) return tl::unexpected(std::string(kWorkspaceBusy));
  return run_blocking([writer = context.state.store, args]() -> CommandResult {
    auto folder = canonical_folder(args.path);
    if (!folder) return tl::unexpected(std::move(folder).error());
    auto guard = writer.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    store::Store& store = **guard;
    auto id = workspace_by_name_or_message(store, args.workspace);
    if (!id) return tl::unexpected(std::move(id).error());
    auto roots = store::repo_list_roots(store, *id);
    if (!roots) return tl::unexpected(roots.error().message());
    const auto old = std::find_if(roots->begin(), roots->end(),
                                  [&](const store::Root& root) { return root.id == args.root_id; });
    if (old == roots->end()) return tl::unexpected(std::string("root_not_found"));
    auto sample = store::repo_sample_root_files(store, old->id, kMovedFilesChecked);
    if (!sample) return tl::unexpected(sample.error().message());
    if (same_files(*sample, old->path, *folder)) {
      auto moved = store::repo_move_root(store, *id, old->id, *folder);
      if (!moved) return tl::unexpected(moved.error().message());
      return ordered_result(Json{{"root", serialize_root_record(*moved)}, {"kept_index", true}});
    }
    auto transaction = store::ImmediateTransaction::begin(store.connection);
    if (!transaction) return tl::unexpected(transaction.error().message());
    auto removed = store::repo_remove_root(store, *id, old->id);
    if (!removed) return tl::unexpected(removed.error().message());
    auto added = store::repo_add_root(store, *id, *folder);
    if (!added) return tl::unexpected(added.error().message());
    record_audit(store, store::AuditKind::RootAdd,
                 {{"path", added->path.string()}, {"source", kAuditSource}, {"workspace", args.workspace}});
    if (auto committed = transaction->commit(); !committed) return tl::unexpected(committed.error().message());
    return ordered_result(Json{{"root", serialize_root_record(*added)}, {"kept_index", false}});
  });
}

// The stage a root's index stands at: every indexed file found by name and
// body while some still wait for their node in the document graph, or both.
constexpr std::string_view kStageSearchable = "searchable";
constexpr std::string_view kStageComplete = "complete";

std::string_view index_stage(const store::RootStats& root) {
  return root.graph_files < root.files ? kStageSearchable : kStageComplete;
}

CommandResult workspace_index_status(CommandContext& context, const WorkspaceIndexStatusArgs& args) {
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [workspace = args.workspace](store::Store& reader) -> CommandResult {
                          auto stats = store::repo_root_stats(reader, workspace);
                          if (!stats) return tl::unexpected(stats.error().message());
                          Json list = Json::array();
                          for (const auto& root : *stats) {
                            Json status = serialize_root_index_status(root);
                            Json skipped = Json::object();
                            for (const auto& [extension, count] :
                                 file_watch::recorded_skipped_types(reader.connection, root.id)) {
                              skipped[extension] = count;
                            }
                            status["skipped_types"] = std::move(skipped);
                            // Until a scan has gone through, the index holds
                            // only part of the folder; and what the last scan
                            // left out, by why.
                            const file_watch::ScanCoverage coverage =
                                file_watch::recorded_scan_coverage(reader.connection, root.id);
                            status["indexed_whole"] = coverage.indexed_whole;
                            // A scan makes its files findable by name and
                            // body first; their graph nodes follow.
                            status["graph_files"] = root.graph_files;
                            status["stage"] = std::string(index_stage(root));
                            status["left_out"] = file_watch::left_out_json(coverage.left_out);
                            // Only a folder left to the periodic scan says so.
                            if (const auto off = file_watch::live_watch_off_reason(reader.connection, root.id)) {
                              status["live_watch_off"] = std::string(*off);
                            }
                            // Gone, not merely out of reach: moved, renamed
                            // or deleted.
                            std::error_code error;
                            status["missing"] =
                                std::filesystem::symlink_status(root.path, error).type() ==
                                std::filesystem::file_type::not_found;
                            list.push_back(std::move(status));
                          }
                          return ordered_result(list);
                        });
}

// ---- scan_workspace

struct ScanRequest {
  std::filesystem::path db_path;
  std::string workspace;
  std::optional<std::uint32_t> max_depth;
  ProgressHandle progress;
  platform::Shell* shell = nullptr;
};

ScanProgressEvent progress_event(const file_watch::ScanProgress& progress) {
  return {progress.workspace, progress.considered, progress.indexed, progress.unchanged,
          progress.skipped,   progress.errors,     progress.done};
}

// Sums in the counters' own unsigned 32-bit arithmetic.
void add_root_totals(file_watch::ScanStats& totals, const file_watch::ScanStats& root) {
  totals.considered += root.considered;
  totals.indexed += root.indexed;
  totals.unchanged += root.unchanged;
  totals.skipped += root.skipped;
  totals.errors += root.errors;
  if (!totals.storage_fault) totals.storage_fault = root.storage_fault;
}

CommandResult scan_workspace_body(const ScanRequest& request) {
  auto opened = store::repo_open_connection(request.db_path, false);
  if (!opened) return tl::unexpected(opened.error().message());
  if (!account::account_session_verified()) return tl::unexpected(std::string(kSignInBeforeIndexing));
  // Marked under the name as received, before it is looked up, and ended on
  // every way out of the body.
  const ScanProgressGuard running = begin_scan_progress(request.progress, request.workspace);
  auto id = workspace_by_name_or_message(*opened, request.workspace);
  if (!id) return tl::unexpected(std::move(id).error());
  auto roots = store::repo_list_roots(*opened, *id);
  if (!roots) return tl::unexpected(roots.error().message());

  // As the continuous reconciler scans: the store's document graph, and a
  // walk that stops as soon as the account is signed out.
  file_watch::StoreDocumentGraph graph;
  const file_watch::ScanOptions options{.max_depth = request.max_depth,
                                        .keep_going = [] { return account::account_session_verified(); },
                                        .graph = &graph};
  file_watch::ScanProgressSink sink{
      .workspace = request.workspace,
      .base = {},
      .update = [progress = request.progress](
                    std::string_view workspace,
                    std::uint32_t considered) { update_scan_progress(*progress, workspace, considered); },
      .emit =
          [shell = request.shell](const file_watch::ScanProgress& progress) {
            (void)emit_scan_progress(*shell, progress_event(progress));
          }};
  // What the scans left out, read back from the record each one kept: the
  // folders' status reads the same record, so the answer and the lines
  // under each folder count alike.
  file_watch::LeftOut left_out;
  for (const auto& root : *roots) {
    const auto walked = file_watch::scan_root_with_progress(*opened, {root.id, root.path}, options, sink);
    if (walked.cancelled) return tl::unexpected(std::string(kIndexingPaused));
    add_root_totals(sink.base, walked);
    left_out.merge(file_watch::recorded_scan_coverage(opened->connection, root.id).left_out);
  }
  auto bodies = search::count_indexed_bodies(opened->connection);
  if (!bodies) return tl::unexpected(bodies.error().message());

  const file_watch::ScanStats& totals = sink.base;
  record_audit(*opened, store::AuditKind::Scan,
               {{"fts_total", *bodies},
                {"indexed", totals.indexed},
                {"source", kAuditSource},
                {"workspace", request.workspace}});
  (void)emit_scan_progress(*request.shell, {request.workspace, totals.considered, totals.indexed, totals.unchanged,
                                            totals.skipped, totals.errors, true});
  Json summary = serialize_scan_summary(
      {totals.considered, totals.indexed, totals.unchanged, totals.skipped, totals.errors, *bodies});
  // Files the store could not take because of its disk say that cause, in
  // the windows' words for it.
  if (totals.storage_fault) summary["cause"] = std::string(store::storage_fault_code(*totals.storage_fault));
  summary["left_out"] = file_watch::left_out_json(left_out);
  return ordered_result(summary);
}

// A depth beyond what a walk can reach is no limit at all.
std::optional<std::uint32_t> scan_depth(std::optional<std::uint64_t> max_depth) {
  if (!max_depth) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*max_depth, std::numeric_limits<std::uint32_t>::max()));
}

CommandResult scan_workspace(CommandContext& context, const ScanWorkspaceArgs& args) {
  // Held until the body has ended, so no update installs and no workspace
  // is renamed or deleted under the scan.
  auto token = work_gate_enter_shared(context.state.work_gate);
  if (!token) return tl::unexpected(std::move(token).error());
  ScanRequest request{context.state.ui_readers->db_path(), args.workspace, scan_depth(args.max_depth),
                      context.state.progress, &context.shell};
  return run_blocking([request = std::move(request)] {
    CommandResult result = scan_workspace_body(request);
    // The scan's connection, graph and texts are free only once its body has
    // ended; the scan's own trim came before them.
    platform::return_free_heap();
    return result;
  });
}

}  // namespace

void register_workspace_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("list_workspaces", list_workspaces);
  bodies.add<CreateWorkspaceArgs>("create_workspace", create_workspace);
  bodies.add<RenameWorkspaceArgs>("rename_workspace", rename_workspace);
  bodies.add<DeleteWorkspaceArgs>("delete_workspace", delete_workspace);
  bodies.add<ListRootsArgs>("list_roots", list_roots);
  bodies.add<AddRootArgs>("add_root", add_root);
  bodies.add<RemoveRootArgs>("remove_root", remove_root);
  bodies.add<MoveRootArgs>("move_root", move_root);
  bodies.add<WorkspaceIndexStatusArgs>("workspace_index_status", workspace_index_status);
  bodies.add<ScanWorkspaceArgs>("scan_workspace", scan_workspace);
}

}  // namespace tarvo::desktop
