// The document-metadata job and its driver: the scan of a workspace's
// candidates under one hold of the store lock, the copies of twins' results,
// the classification through the pipeline, and the summary.

#include "desktop/doc_metadata_job.hpp"

#include "account/session.hpp"
#include "common/text/ascii.hpp"
#include "common/config_env.hpp"
#include "common/text/decimal.hpp"
#include "common/json/json_writer.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/crypto/sha256.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "desktop/background/doc_metadata_errors.hpp"
#include "desktop/embedding_job.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/windows/events.hpp"
#include "memory/row_columns.hpp"
#include "platform/process/free_heap.hpp"
#include "search/classification/doc_meta.hpp"
#include "search/classification/doc_meta_work_list.hpp"
#include "search/context/document_context_cache.hpp"
#include "store/audit.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::desktop {
namespace {

// Files with less indexed text than 40 characters say too little to classify.
constexpr std::string_view kCandidateQuery =
    "SELECT f.id, f.path, f.ext, fx.body, r.path AS root_path, f.fingerprint, f.size, f.mtime"
    " FROM files f JOIN roots r ON r.id = f.root_id JOIN files_ext fx ON fx.file_id = f.id"
    " WHERE r.workspace_id = ?1 AND length(fx.body) >= 40";

constexpr std::string_view kAuditKind = "doc_metadata";
constexpr std::string_view kAuditSource = "gui";

// A result of another file row of the same document, to be copied.
struct DocMetaReuse {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<search::DiskSnapshot> snapshot;
  std::string source_hash;
  std::string metadata_key;
  // The model of the row being copied.
  std::string model;
  // The copied classification, or the copied refusal's reason.
  std::variant<search::FileDoc, std::string> copied;
};

struct ScanOutcome {
  std::vector<DocMetaReuse> copies;
  search::DocMetaWorkList work;
};

// One candidate row as the query gives it.
struct CandidateRow {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> ext;
  std::string body;
  std::string root_path;
  std::optional<std::string> fingerprint;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> mtime;
};

tl::expected<CandidateRow, store::StoreError> read_candidate(const store::Statement& row) {
  CandidateRow candidate;
  candidate.id = TRY(memory::column_int64(row, 0));
  candidate.path = TRY(memory::column_text(row, 1));
  candidate.ext = TRY(memory::column_optional_text(row, 2));
  candidate.body = TRY(memory::column_text(row, 3));
  candidate.root_path = TRY(memory::column_text(row, 4));
  candidate.fingerprint = TRY(memory::column_optional_text(row, 5));
  candidate.size = TRY(memory::column_optional_int64(row, 6));
  candidate.mtime = TRY(memory::column_optional_int64(row, 7));
  return candidate;
}

// What one candidate needs: nothing, a copy, or the classifier. Counts it.
tl::expected<void, store::StoreError> sort_candidate(store::Connection& connection, CandidateRow row,
                                                     std::string_view base_url, search::DocMetaCounters& counters,
                                                     ScanOutcome& scan) {
  ++counters.candidates;
  std::string source_hash =
      search::document_source_hash(row.body, row.path, row.root_path, row.fingerprint, row.size, row.mtime);
  std::string key = doc_metadata_key(source_hash, base_url);

  if (TRY(search::stored_metadata_hash(connection, row.id)) == key) {
    ++counters.skipped_cached;
    return {};
  }
  if (TRY(search::classification_marked_unavailable(connection, row.id, key))) {
    ++counters.unavailable;
    return {};
  }
  auto reuse = [&](std::string model, std::variant<search::FileDoc, std::string> copied) {
    scan.copies.push_back(DocMetaReuse{.file_id = row.id,
                                       .path = row.path,
                                       .snapshot = search::disk_snapshot(row.path),
                                       .source_hash = std::move(source_hash),
                                       .metadata_key = std::move(key),
                                       .model = std::move(model),
                                       .copied = std::move(copied)});
  };
  if (auto metadata = TRY(search::reusable_doc_metadata(connection, row.id, row.path, row.root_path, key))) {
    reuse(std::move(metadata->model), std::move(metadata->doc));
    return {};
  }
  if (auto marker = TRY(search::reusable_unavailable_marker(connection, row.id, row.path, row.root_path, key))) {
    reuse(std::move(marker->model), std::move(marker->reason));
    return {};
  }

  std::string relative = relative_document_path(row.path, row.root_path);
  const bool nested = relative.find('/') != std::string::npos;
  scan.work.push_back(search::DocMetaWorkItem{.snapshot = search::disk_snapshot(row.path),
                                              .relative_path = std::move(relative),
                                              .extension = common::ascii_lower(row.ext.value_or("")),
                                              .path = std::move(row.path),
                                              .root_path = std::move(row.root_path),
                                              .metadata_key = std::move(key),
                                              .source_hash = std::move(source_hash),
                                              .file_id = row.id,
                                              .nested = nested});
  return {};
}

// Phase 1, under one hold of the store lock: every candidate of the
// workspace, in the order the store gives them, until the work list reaches
// the limit.
tl::expected<ScanOutcome, store::StoreError> scan_candidates(const SharedStore& store, std::string_view base_url,
                                                             std::int64_t workspace_id,
                                                             std::optional<std::int64_t> limit,
                                                             search::DocMetaCounters& counters) {
  auto guard = store.lock();
  if (!guard) return tl::unexpected(err_store_lock(std::move(guard).error()));
  store::Connection& connection = (*guard)->connection;
  auto statement = TRY(connection.prepare(kCandidateQuery));
  TRY(statement.bind_all(workspace_id));
  ScanOutcome scan;
  while (TRY(statement.step())) {
    TRY(sort_candidate(connection, TRY(read_candidate(statement)), base_url, counters, scan));
    if (limit && static_cast<std::int64_t>(scan.work.size()) >= *limit) break;
  }
  return scan;
}

// Phase 2: one copy, when the file is still what the scan saw. The
// classification and its graph refresh commit together.
tl::expected<void, store::StoreError> write_copy(store::Connection& connection, const DocMetaReuse& copy,
                                                 search::DocMetaCounters& counters) {
  if (!TRY(search::document_source_unchanged(connection, copy.file_id, copy.path, copy.snapshot, copy.source_hash))) {
    ++counters.errors;
    return {};
  }
  if (const auto* doc = std::get_if<search::FileDoc>(&copy.copied)) {
    auto transaction = TRY(store::ImmediateTransaction::begin(connection));
    TRY(search::store_file_doc_metadata(connection, copy.file_id, *doc, copy.model, copy.metadata_key));
    TRY(transaction.commit());  // leaving early above rolls back
    ++counters.skipped_cached;
    return {};
  }
  TRY(search::record_doc_meta_unavailable(connection, copy.file_id, copy.model, copy.metadata_key,
                                          std::get<std::string>(copy.copied)));
  ++counters.unavailable;
  return {};
}

tl::expected<void, store::StoreError> write_copies(const SharedStore& store, const std::vector<DocMetaReuse>& copies,
                                                   search::DocMetaCounters& counters,
                                                   const search::DocMetaProgress& progress) {
  for (const DocMetaReuse& copy : copies) {
    {
      auto guard = store.lock();
      if (!guard) return tl::unexpected(err_lock_poisoned_meta(std::move(guard).error()));
      TRY(write_copy((*guard)->connection, copy, counters));
    }
    progress.report(counters);
  }
  return {};
}

// Phase 3: the files that need the model.
tl::expected<void, store::StoreError> classify_work(const SharedStore& store, const search::IndexModelConfig& config,
                                                    const search::DocMetaWorkList& work,
                                                    search::DocMetaCounters& counters,
                                                    const search::DocMetaProgress& progress) {
  const std::size_t concurrency = doc_meta_concurrency();
  auto pool = search::ContextPool::create(std::min(concurrency, kMaxContextThreads));
  if (!pool) return tl::unexpected(err_context_pool(pool.error()));
  std::atomic<bool> stop{false};
  std::optional<std::string> rejection;
  const search::DocumentStoreLock lock = [&store] { return store.lock(); };
  TRY(search::run_index_pipeline(work, concurrency, **pool, stop, config, lock, counters, rejection, progress));
  if (rejection) return tl::unexpected(store::StoreError::other(std::move(*rejection)));
  return {};
}

DocMetaJobCounts job_counts(const search::DocMetaCounters& counters) {
  return DocMetaJobCounts{.candidates = counters.candidates,
                          .classified = counters.classified,
                          .skipped_cached = counters.skipped_cached,
                          .errors = counters.errors,
                          .unavailable = counters.unavailable,
                          .model = counters.model};
}

nlohmann::json distribution_json(const std::vector<search::DocTypeCount>& types) {
  nlohmann::json distribution = nlohmann::json::array();
  for (const auto& type : types) distribution.push_back(nlohmann::json::array({type.doc_type, type.count}));
  return distribution;
}

}  // namespace

std::size_t doc_meta_concurrency_setting(const std::optional<std::string>& value) {
  const auto number = value ? common::parse_unsigned_decimal<std::uint64_t>(*value) : std::nullopt;
  if (!number) return kDefaultDocMetaConcurrency;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*number, 1, kMaxDocMetaConcurrency));
}

std::size_t doc_meta_concurrency() {
  return doc_meta_concurrency_setting(common::ConfigEnv::instance().get(kDocMetaConcurrencyVariable));
}

std::string doc_metadata_key(std::string_view source_hash, std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return common::sha256_hex(common::write_json(nlohmann::json::array({source_hash, base_url})));
}

std::string relative_document_path(std::string_view path, std::string_view root) {
  const auto components = [](std::string_view text) {
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(text)) {
      if (!part.native().empty()) parts.push_back(part.native());
    }
    return parts;
  };
  const std::vector<std::string> file = components(path);
  const std::vector<std::string> base = components(root);
  const bool under = base.size() <= file.size() && std::equal(base.begin(), base.end(), file.begin());

  std::string relative;
  for (std::size_t n = under ? base.size() : 0; n < file.size(); ++n) {
    if (n != (under ? base.size() : 0)) relative += '/';
    // The root adds nothing before its "/", so a path kept whole reads as
    // the absolute path it is.
    if (file[n] != "/") relative += common::lossy_utf8(file[n]);
  }
  return relative;
}

tl::expected<search::DocMetaCounters, store::StoreError> classify_workspace_documents(
    const SharedStore& store, const search::IndexModelConfig& config, std::int64_t workspace_id,
    std::optional<std::int64_t> limit, const search::DocMetaProgress& progress) {
  search::DocMetaCounters counters{.model = config.model};
  if (limit && *limit <= 0) limit.reset();

  ScanOutcome scan = TRY(scan_candidates(store, config.base_url, workspace_id, limit, counters));
  // The scan read every candidate's text; what it freed goes back now, and
  // the pipeline hands back its own as it goes.
  platform::return_free_heap();
  TRY(write_copies(store, scan.copies, counters, progress));
  if (!scan.work.empty()) TRY(classify_work(store, config, scan.work, counters, progress));
  scan = ScanOutcome{};
  platform::return_free_heap();

  {
    auto guard = store.lock();
    if (!guard) return tl::unexpected(err_store_lock(std::move(guard).error()));
    counters.current_total = static_cast<std::uint64_t>(TRY(search::count_doc_metadata((*guard)->connection)));
  }
  progress.report(counters);
  return counters;
}

tl::expected<nlohmann::json, std::string> run_doc_metadata_job(const DocMetaJobApp& app, const SharedStore& store,
                                                               std::string_view workspace,
                                                               std::optional<std::int64_t> limit) {
  std::optional<SharedWorkToken> token;
  if (app.work_gate) {
    auto entered = work_gate_enter_shared(app.work_gate);
    if (!entered) return tl::unexpected(std::move(entered).error());
    token.emplace(std::move(*entered));
  }
  if (!account::account_session_verified()) return tl::unexpected(std::string(kSignInBeforeIndexing));

  std::int64_t workspace_id = 0;
  {
    auto guard = store.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    auto found = workspace_by_name_or_message(**guard, workspace);
    if (!found) return tl::unexpected(std::move(found).error());
    workspace_id = *found;
  }
  auto config = search::doc_meta_model_config();
  if (!config) return tl::unexpected(std::move(config).error());
  if (app.progress != nullptr) update_doc_meta_progress(*app.progress, workspace, 0);

  const search::DocMetaProgress progress{
      .sink = [&app, name = std::string(workspace)](const search::DocMetaCounters& counters) {
        emit_doc_meta_progress(app.shell, app.progress, name, job_counts(counters));
      }};
  auto counters = classify_workspace_documents(store, *config, workspace_id,
                                               limit && *limit > 0 ? limit : std::nullopt, progress);
  if (!counters) return tl::unexpected(counters.error().message());
  if (app.progress != nullptr) update_doc_meta_progress(*app.progress, workspace, counters->recovery_required);

  auto guard = store.lock();
  if (!guard) return tl::unexpected(guard.error().message());
  auto types = search::doc_type_counts((*guard)->connection, workspace_id);
  if (!types) return tl::unexpected(types.error().message());
  if (app.progress != nullptr) {
    // Why files have no classification, for the workspace's status; a
    // failed read leaves the status without a reason.
    std::optional<std::string> reason;
    if (counters->unavailable > 0) {
      reason = search::latest_unavailable_reason((*guard)->connection, workspace_id).value_or(std::nullopt);
    }
    update_unavailable_reason(*app.progress, workspace, std::move(reason));
  }
  const nlohmann::json detail = {{"kind", kAuditKind},
                                 {"source", kAuditSource},
                                 {"model", counters->model},
                                 {"classified", counters->classified},
                                 {"skipped_cached", counters->skipped_cached},
                                 {"errors", counters->errors},
                                 {"unavailable", counters->unavailable},
                                 {"recovery_required", counters->recovery_required}};
  (void)store::insert_audit_log(**guard, store::AuditKind::Index, std::nullopt, std::nullopt, detail);

  return nlohmann::json{{"model", counters->model},
                        {"candidates", counters->candidates},
                        {"classified", counters->classified},
                        {"skipped_cached", counters->skipped_cached},
                        {"errors", counters->errors},
                        {"recovery_required", counters->recovery_required},
                        {"unavailable", counters->unavailable},
                        {"current_total", counters->current_total},
                        {"distribution", distribution_json(*types)}};
}

}  // namespace tarvo::desktop
