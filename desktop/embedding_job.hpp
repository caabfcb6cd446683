#pragma once

// The embedding job: brings `file_embeddings` up to date for one workspace
// or for all of them. What is embedded for a file is its classifier
// description in `file_doc_metadata`, never its body; a file without a
// description is left alone.
//
// A run lists the files whose description has no current vector
// (search/semantic/description_embeddings.hpp, which also requests and stores each
// batch), copies the
// vector of a twin (the same document listed under another workspace) where
// one exists, and requests the rest from the managed backend in batches of
// 64 on a pool of its own. The requests of several batches overlap; their
// store writes take the store lock one at a time, each batch in one
// "BEGIN IMMEDIATE" transaction that first checks every description is still
// the one embedded. A batch's paid-request journal entry is deleted only
// after its rows are committed; a batch that fails leaves its entry for
// recovery and its files for the next run.
//
// Settings, read at every run: `TARVO_EMBEDDING_MODEL`,
// `TARVO_EMBEDDING_DIM` and `TARVO_EMBEDDING_CONCURRENCY` (threads of the
// pool, 1 to 32, default 8).

#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/store/shared_store.hpp"
#include "platform/shell/shell.hpp"
#include "search/semantic/description_embeddings.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kEmbeddingModelVariable = "TARVO_EMBEDDING_MODEL";
inline constexpr std::string_view kEmbeddingDimVariable = "TARVO_EMBEDDING_DIM";
inline constexpr std::string_view kEmbeddingConcurrencyVariable = "TARVO_EMBEDDING_CONCURRENCY";

inline constexpr std::size_t kDefaultEmbeddingConcurrency = 8;
inline constexpr std::size_t kMaxEmbeddingConcurrency = 32;
// Candidates of one run when the caller gives no limit.
inline constexpr std::uint64_t kDefaultEmbeddingJobLimit = 2000;

// The stage the progress map shows while the job runs.
inline constexpr std::string_view kEmbeddingStage = "embeddings";

inline constexpr std::string_view kSignInBeforeIndexing = "Sign in to your Tarvo account before indexing";
inline constexpr std::string_view kEmbeddingThreadPoolFailed = "embedding thread pool: ";

// What a run did.
struct EmbeddingJobSummary {
  std::string model;
  std::uint32_t dim = 0;
  // Candidates listed in this run.
  std::uint64_t candidates = 0;
  // Candidates that got a current vector: reused twins and committed batches.
  std::uint64_t embedded = 0;
  // Files with a current vector after the run, over all workspaces.
  std::uint64_t current_total = 0;

  bool operator==(const EmbeddingJobSummary&) const = default;
};

// {"model", "dim", "candidates", "embedded", "current_total"} in this order.
nlohmann::ordered_json embedding_job_summary_json(const EmbeddingJobSummary& summary);

// What the job uses of the application. Every member may be absent: without
// a work gate the run takes no token, without a progress map nothing is
// recorded, without a shell no event is sent. The pointees outlive the run.
struct EmbeddingJobApp {
  platform::Shell* shell = nullptr;
  WorkGateHandle work_gate{};
  ProgressRegistry* progress = nullptr;
  // Runs on the batch's worker after its vectors came back and before its
  // store transaction begins; tests change the store here.
  std::function<void(std::span<const search::EmbeddingCandidate>)> before_batch_commit{};
};

// The settings as a run reads them. The model is used exactly as set (an
// empty value counts); unset: "rvz-embedding-3-small".
std::string embedding_model_setting(const std::optional<std::string>& value);
// An unsigned decimal with an optional leading "+"; 0 gives 1, above 32
// gives 32; unset or anything else gives 8.
std::size_t embedding_concurrency_setting(const std::optional<std::string>& value);

// Stores for the file the vector of a twin: the file of the same path under
// a root of the same path, whose description record (model, hash, text)
// equals the file's and whose vector is current for this model, dimension
// and hash. False when there is none, when the file's description no longer
// has `body_hash`, or when the twin's vector is not `dim` finite values.
tl::expected<bool, store::StoreError> reuse_twin_embedding(store::Connection& connection, std::int64_t file_id,
                                                           std::string_view model, std::uint32_t dim,
                                                           std::string_view body_hash);

// One run. `limit`: the most candidates taken (none: 2000); `workspace`:
// the workspace's name (none: every workspace). The error texts are meant
// for the user as they are; a billing rejection's text ends the run.
tl::expected<EmbeddingJobSummary, std::string> run_embedding_job(const EmbeddingJobApp& app, const SharedStore& store,
                                                                 std::optional<std::uint64_t> limit,
                                                                 std::optional<std::string_view> workspace);

}  // namespace tarvo::desktop
