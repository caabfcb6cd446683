#include "desktop/embedding_job.hpp"

#include "account/journal/journal_store.hpp"
#include "account/journal/outcome.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/text/decimal.hpp"
#include "common/text/f32_le.hpp"
#include "common/logging/logging.hpp"
#include "common/crypto/sha256.hpp"
#include "common/concurrency/thread.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/windows/events.hpp"
#include "platform/process/free_heap.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embedding_store.hpp"
#include "search/semantic/embeddings_client.hpp"
#include "store/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <future>
#include <mutex>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kLogTarget = "tarvo::desktop::embeddings";
constexpr std::string_view kThreadName = "tarvo-embed";

auto log() { return common::logger(kLogTarget); }

// What every batch of one run shares.
struct RunState {
  const EmbeddingJobApp* app = nullptr;
  const SharedStore* store = nullptr;
  const search::EmbeddingConfig* config = nullptr;
  std::optional<std::string_view> workspace;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> uncertain{0};
  std::atomic<bool> stop{false};
  std::mutex rejection_mutex;
  std::optional<std::string> rejection;
};

void emit_embed_progress(const RunState& run) {
  if (run.app->shell == nullptr) return;
  nlohmann::ordered_json payload;
  payload["workspace"] = run.workspace ? nlohmann::ordered_json(std::string(*run.workspace)) : nullptr;
  payload["processed"] = run.processed.load();
  payload["total"] = run.total;
  payload["model"] = run.config->model;
  payload["dim"] = run.config->dimensions;
  (void)run.app->shell->emit(kEmbedProgressEvent, payload);  // a window that cannot be told is no failure
}

// Records done = processed + failed under the workspace; with `event`, also
// tells the windows.
void report_progress(const RunState& run, bool event) {
  const std::uint64_t failed = run.failed.load();
  report_job_progress(run.app->progress, run.workspace, kEmbeddingStage, run.processed.load() + failed,
                      run.total, failed);
  if (event) emit_embed_progress(run);
}

// One batch: request, store, settle, report. Skipped when the run was
// stopped before it began.
void commit_embedding_batch(std::span<const search::EmbeddingCandidate> batch, RunState& run) {
  if (run.stop.load()) return;
  const std::uint64_t n = batch.size();

  auto answer = search::request_description_vectors(*run.config, batch);
  if (!answer) {
    const std::string text = answer.error().message();
    if (account::is_billing_rejection(text)) {
      run.stop.store(true);
      std::lock_guard lock(run.rejection_mutex);
      run.rejection = text;
    } else if (account::is_uncertain_outcome(text)) {
      run.uncertain += n;
    }
    log()->warn("embedding batch incomplete chunk_len={}", n);
    run.failed += n;
    report_progress(run, /*event=*/false);
    return;
  }

  if (run.app->before_batch_commit) run.app->before_batch_commit(batch);

  tl::expected<void, store::StoreError> written;
  {
    auto guard = run.store->lock();
    if (!guard) {
      log()->warn("store lock poisoned in embed upsert error={}", guard.error().message());
      run.failed += n;
      return;  // the receipt stays unsettled
    }
    written = search::store_description_vectors((*guard)->connection, batch, answer->vectors, *run.config);
  }

  if (!written) {
    log()->warn("embedding batch not committed; receipt retained error={}", written.error().message());
    run.failed += n;
  } else {
    run.processed += n;
    if (auto settled = search::settle_embedding_receipt(*answer); !settled) {
      log()->warn("embedding receipt retained after local commit error={}", settled.error().message());
    }
  }
  report_progress(run, /*event=*/true);
}

// Runs every batch on `threads` workers. Each worker takes one contiguous
// range of batches and works through it in order, handing the heap's free
// pages back after each. No worker starts before
// all of them exist, so a pool that cannot be built runs nothing.
tl::expected<void, std::string> run_batches(std::span<const search::EmbeddingCandidate> pending, std::size_t threads,
                                            RunState& run) {
  const std::size_t batches = (pending.size() + search::kMaxBatch - 1) / search::kMaxBatch;
  const std::size_t workers = std::min(threads, batches);
  std::promise<bool> start;
  std::shared_future<bool> started = start.get_future().share();
  std::vector<common::NamedThread> pool;
  pool.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    const std::size_t first = w * batches / workers;
    const std::size_t last = (w + 1) * batches / workers;
    auto thread = common::spawn_thread(std::string(kThreadName), 0, [&, first, last, started](std::stop_token) {
      if (!started.get()) return;
      for (std::size_t b = first; b < last; ++b) {
        const std::size_t offset = b * search::kMaxBatch;
        commit_embedding_batch(pending.subspan(offset, std::min(search::kMaxBatch, pending.size() - offset)), run);
        // A batch's request and answer are freed by now; the heap gives
        // their pages back rather than keeping them for the rest of the run.
        platform::return_free_heap();
      }
    });
    if (!thread) {
      start.set_value(false);
      for (auto& worker : pool) worker.join();
      return tl::unexpected(std::string(kEmbeddingThreadPoolFailed) + thread.error());
    }
    pool.push_back(std::move(*thread));
  }
  start.set_value(true);
  for (auto& worker : pool) worker.join();
  return {};
}

tl::unexpected<std::string> lock_failure(const SharedStore::LockError& error) {
  return tl::unexpected(error.message());
}

}  // namespace

nlohmann::ordered_json embedding_job_summary_json(const EmbeddingJobSummary& summary) {
  nlohmann::ordered_json json;
  json["model"] = summary.model;
  json["dim"] = summary.dim;
  json["candidates"] = summary.candidates;
  json["embedded"] = summary.embedded;
  json["current_total"] = summary.current_total;
  return json;
}

std::string embedding_model_setting(const std::optional<std::string>& value) {
  return value ? *value : std::string(search::kDefaultEmbeddingModel);
}

std::size_t embedding_concurrency_setting(const std::optional<std::string>& value) {
  const auto number = value ? common::parse_unsigned_decimal<std::uint64_t>(*value) : std::nullopt;
  if (!number) return kDefaultEmbeddingConcurrency;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*number, 1, kMaxEmbeddingConcurrency));
}

tl::expected<bool, store::StoreError> reuse_twin_embedding(store::Connection& connection, std::int64_t file_id,
                                                           std::string_view model, std::uint32_t dim,
                                                           std::string_view body_hash) {
  auto statement = connection.prepare(
      "SELECT e.vector, tm.description"
      " FROM files t"
      " JOIN roots tr ON tr.id = t.root_id"
      " JOIN file_doc_metadata tm ON tm.file_id = t.id"
      " JOIN roots twr ON twr.path = tr.path"
      " JOIN files tw ON tw.root_id = twr.id AND tw.path = t.path AND tw.id <> t.id"
      " JOIN file_embeddings e ON e.file_id = tw.id"
      " JOIN file_doc_metadata twm ON twm.file_id = tw.id"
      " WHERE t.id = ?1 AND e.model = ?2 AND e.dim = ?3 AND e.body_hash = ?4"
      " AND twm.model = tm.model AND twm.body_hash = tm.body_hash AND twm.description = tm.description"
      " LIMIT 1");
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto bound = statement->bind_all(file_id, model, static_cast<std::int64_t>(dim), body_hash); !bound) {
    return tl::unexpected(std::move(bound).error());
  }
  auto row = statement->step();
  if (!row) return tl::unexpected(std::move(row).error());
  if (!*row) return false;
  const std::vector<std::uint8_t> bytes = statement->column_blob(0);
  const std::string description = statement->column_text(1).value_or("");
  if (common::sha256_hex(description) != body_hash) return false;
  if (bytes.size() != std::size_t{4} * dim) return false;
  const std::vector<float> vector = common::decode_f32_le(bytes);
  if (!std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); })) return false;
  if (auto stored = search::insert_file_embedding(connection, file_id, model, dim, body_hash, vector); !stored) {
    return tl::unexpected(std::move(stored).error());
  }
  return true;
}

tl::expected<EmbeddingJobSummary, std::string> run_embedding_job(const EmbeddingJobApp& app, const SharedStore& store,
                                                                 std::optional<std::uint64_t> limit,
                                                                 std::optional<std::string_view> workspace) {
  std::optional<SharedWorkToken> token;
  if (app.work_gate) {
    auto entered = work_gate_enter_shared(app.work_gate);
    if (!entered) return tl::unexpected(std::move(entered).error());
    token.emplace(std::move(*entered));
  }
  if (!account::account_session_verified()) return tl::unexpected(std::string(kSignInBeforeIndexing));

  const auto& env = common::ConfigEnv::instance();
  const std::string model = embedding_model_setting(env.get(kEmbeddingModelVariable));
  const std::uint32_t dim = search::embedding_dimensions_setting(env.get(kEmbeddingDimVariable));
  const std::uint64_t run_limit = limit.value_or(kDefaultEmbeddingJobLimit);

  const auto count_current = [&](std::string_view counted_model,
                                 std::uint32_t counted_dim) -> tl::expected<std::uint64_t, std::string> {
    auto guard = store.lock();
    if (!guard) return lock_failure(guard.error());
    auto counted = search::load_embedding_hashes((*guard)->connection, counted_model, counted_dim);
    if (!counted) return tl::unexpected(counted.error().message());
    return *counted;
  };
  const auto resolve_workspace = [&](store::Store& connection) -> tl::expected<std::optional<std::int64_t>, std::string> {
    if (!workspace) return std::nullopt;
    auto id = workspace_by_name_or_message(connection, *workspace);
    if (!id) return tl::unexpected(std::move(id).error());
    return *id;
  };

  std::vector<search::EmbeddingCandidate> candidates;
  {
    auto guard = store.lock();
    if (!guard) return lock_failure(guard.error());
    auto workspace_id = resolve_workspace(**guard);
    if (!workspace_id) return tl::unexpected(std::move(workspace_id).error());
    auto listed = search::list_embedding_candidates((*guard)->connection, model, dim, run_limit, *workspace_id);
    if (!listed) return tl::unexpected(listed.error().message());
    candidates = std::move(*listed);
  }
  if (candidates.empty()) {
    auto current = count_current(model, dim);
    if (!current) return tl::unexpected(std::move(current).error());
    return EmbeddingJobSummary{.model = model, .dim = dim, .candidates = 0, .embedded = 0, .current_total = *current};
  }

  std::vector<search::EmbeddingCandidate> pending;
  std::uint64_t reused = 0;
  for (auto& candidate : candidates) {
    const std::string hash = common::sha256_hex(candidate.description);
    tl::expected<bool, store::StoreError> twin = false;
    {
      auto guard = store.lock();
      if (!guard) return lock_failure(guard.error());
      twin = reuse_twin_embedding((*guard)->connection, candidate.file_id, model, dim, hash);
    }
    if (!twin) return tl::unexpected(twin.error().message());
    if (*twin) {
      ++reused;
    } else {
      pending.push_back(candidate);
    }
  }
  if (pending.empty()) {
    auto current = count_current(model, dim);
    if (!current) return tl::unexpected(std::move(current).error());
    return EmbeddingJobSummary{
        .model = model, .dim = dim, .candidates = candidates.size(), .embedded = reused, .current_total = *current};
  }

  {
    auto guard = store.lock();
    if (!guard) return lock_failure(guard.error());
    if (auto again = resolve_workspace(**guard); !again) return tl::unexpected(std::move(again).error());
  }

  auto config = search::embedding_model_config();
  if (!config) return tl::unexpected(std::move(config).error());
  const std::size_t threads = embedding_concurrency_setting(env.get(kEmbeddingConcurrencyVariable));

  RunState run;
  run.app = &app;
  run.store = &store;
  run.config = &*config;
  run.workspace = workspace;
  run.total = candidates.size();
  run.processed = reused;
  report_progress(run, /*event=*/true);

  if (auto ran = run_batches(pending, threads, run); !ran) return tl::unexpected(std::move(ran).error());

  {
    std::lock_guard lock(run.rejection_mutex);
    if (run.rejection) return tl::unexpected(*run.rejection);
  }
  if (workspace && app.progress) update_embed_progress(*app.progress, *workspace, run.uncertain.load());

  auto guard = store.lock();
  if (!guard) return lock_failure(guard.error());
  const nlohmann::json detail = {{"kind", "embeddings"},
                                 {"model", config->model},
                                 {"dim", config->dimensions},
                                 {"embedded", run.processed.load()},
                                 {"source", "gui"}};
  (void)store::insert_audit_log(**guard, store::AuditKind::Index, std::nullopt, std::nullopt, detail);
  auto current = search::load_embedding_hashes((*guard)->connection, config->model, config->dimensions);
  if (!current) return tl::unexpected(current.error().message());
  return EmbeddingJobSummary{.model = config->model,
                             .dim = config->dimensions,
                             .candidates = candidates.size(),
                             .embedded = run.processed.load(),
                             .current_total = *current};
}

}  // namespace tarvo::desktop
