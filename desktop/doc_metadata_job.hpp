#pragma once

// The document-metadata job: brings the classifier's description of every
// indexed document of one workspace up to date. A run scans the workspace's
// files with enough text, skips those whose stored metadata is current or
// whose refusal still holds, copies the metadata or refusal of the same file
// indexed under another workspace, and sends the rest through the indexing
// pipeline (search/index_pipeline.hpp). It reports counters and progress,
// writes one audit row and answers a summary with the workspace's document
// types.
//
// The automatic index worker runs it on each cycle before the embedding job.
// Settings, read at every run: `TARVO_DOC_META_MODEL` (through the model
// configuration) and `TARVO_DOC_META_CONCURRENCY` (parallel classifier
// requests, 1 to 500, default 128).

#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/store/shared_store.hpp"
#include "platform/shell/shell.hpp"
#include "search/classification/index_model_config.hpp"
#include "search/index_pipeline.hpp"
#include "store/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kDocMetaConcurrencyVariable = "TARVO_DOC_META_CONCURRENCY";
inline constexpr std::size_t kDefaultDocMetaConcurrency = 128;
inline constexpr std::size_t kMaxDocMetaConcurrency = 500;
// Context preparation reads and extracts files; more threads than this only
// contend for the disk and the store lock.
inline constexpr std::size_t kMaxContextThreads = 4;

// What the job uses of the application. Every member may be absent: without
// a work gate the run takes no token, without a progress map nothing is
// recorded, without a shell no event is sent. The pointees outlive the run.
struct DocMetaJobApp {
  platform::Shell* shell = nullptr;
  WorkGateHandle work_gate{};
  ProgressRegistry* progress = nullptr;
};

// An unsigned decimal with an optional leading "+"; 0 gives 1, 500 or more
// gives 500; unset or anything else (signs, spaces, letters, overflow) 128.
std::size_t doc_meta_concurrency_setting(const std::optional<std::string>& value);
// The setting as the environment has it now.
std::size_t doc_meta_concurrency();

// The `body_hash` a classification is stored under: the SHA-256 of the
// compact JSON array [source hash, base URL without its trailing "/"s], so
// that a new backend classifies every file again while a new model name
// alone does not.
std::string doc_metadata_key(std::string_view source_hash, std::string_view base_url);

// `path` relative to `root`, compared by whole components and joined with
// "/"; the whole path when it does not lie under the root (an absolute one
// keeps its leading "/"); "" for the root itself. Bytes that are not UTF-8
// become U+FFFD.
std::string relative_document_path(std::string_view path, std::string_view root);

// The per-file work of one run over the workspace `workspace_id`: the scan,
// the copies, the pipeline (when anything needs the model) and the total.
// `limit` (when given, above 0) bounds the files sent to the classifier; the
// scan stops at it. Fails with the store's error, the pipeline's fatal
// error, or a billing rejection's text; what was committed stays.
tl::expected<search::DocMetaCounters, store::StoreError> classify_workspace_documents(
    const SharedStore& store, const search::IndexModelConfig& config, std::int64_t workspace_id,
    std::optional<std::int64_t> limit, const search::DocMetaProgress& progress);

// One run for the workspace named `workspace`. `limit` of 0 or less: none.
// Answers {candidates, classified, current_total, distribution: [[type, n],
// ...], errors, model, recovery_required, skipped_cached, unavailable}, or
// the failure's text for the user.
tl::expected<nlohmann::json, std::string> run_doc_metadata_job(const DocMetaJobApp& app, const SharedStore& store,
                                                               std::string_view workspace,
                                                               std::optional<std::int64_t> limit);

}  // namespace tarvo::desktop
