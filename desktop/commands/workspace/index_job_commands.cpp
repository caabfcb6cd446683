// The on-demand index job commands; see index_job_commands.hpp.

#include "desktop/commands/workspace/index_job_commands.hpp"

#include "desktop/commands/workspace/workspace_args.hpp"
#include "desktop/doc_metadata_job.hpp"
#include "desktop/embedding_job.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

// Runs the job on the blocking pool over a connection opened there. The database path, limit and
// workspace are copied into the closure, while the shell and the progress registry go as bare
// pointers, so both must outlive the job.
CommandResult index_embeddings(CommandContext& context, const IndexEmbeddingsArgs& args) {
  EmbeddingJobApp app;
  app.shell = &context.shell;
  app.work_gate = context.state.work_gate;
  app.progress = context.state.progress.get();
  return run_blocking([app = std::move(app), db_path = context.state.ui_readers->db_path(),
                       limit = embedding_candidate_cap(args.limit), workspace = args.workspace]() -> CommandResult {
    auto store = open_store_connection(db_path);
    if (!store) return tl::unexpected(std::move(store).error());
    // The view handed to the job points into the closure's own copy of the workspace name, so it
    // holds for the length of this call and no longer. No name given stays nullopt, not an empty
    // name.
    auto summary = run_embedding_job(app, *store, limit,
                                     workspace ? std::optional<std::string_view>(*workspace) : std::nullopt);
    if (!summary) return tl::unexpected(std::move(summary).error());
    return ordered_result(embedding_job_summary_json(*summary));
  });
}

// Here the workspace is required, and the limit reaches the job as the signed number received,
// without passing through embedding_candidate_cap.
CommandResult index_doc_metadata(CommandContext& context, const IndexDocMetadataArgs& args) {
  const DocMetaJobApp app{&context.shell, context.state.work_gate, context.state.progress.get()};
  return run_blocking([app, db_path = context.state.ui_readers->db_path(), workspace = args.workspace,
                       limit = args.limit]() -> CommandResult {
    auto store = open_store_connection(db_path);
    if (!store) return tl::unexpected(std::move(store).error());
    auto report = run_doc_metadata_job(app, *store, workspace, limit);
    if (!report) return tl::unexpected(std::move(report).error());
    return std::move(*report);
  });
}

}  // namespace

std::optional<std::uint64_t> embedding_candidate_cap(std::optional<std::int64_t> limit) {
  if (!limit) return std::nullopt;
  // Raised to zero before the cast: -1 cast directly would become 18446744073709551615, a cap that
  // holds nothing back. So -1 gives 0 and 20 stays 20.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*limit, 0));
}

void register_index_job_commands(CommandBodies& bodies) {
  bodies.add<IndexEmbeddingsArgs>("index_embeddings", index_embeddings);
  bodies.add<IndexDocMetadataArgs>("index_doc_metadata", index_doc_metadata);
}

}  // namespace tarvo::desktop
