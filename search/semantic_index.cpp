// The in-memory copy of the current file embeddings: read from the store in
// one snapshot, scored eight rows at a time so the compiler keeps the eight
// sums in one vector register while each row's sums still run in index
// order, giving exactly the scores of the store scan.

#include "search/semantic_index.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/f32_le.hpp"
#include "common/text/hex.hpp"
#include "common/try.hpp"
#include "search/semantic_scoring.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tarvo::search {

namespace {

constexpr std::size_t kLanes = 8;
// Databases whose copies are kept; the least recently searched goes first.
constexpr std::size_t kKeptDatabases = 4;

// Every row the store scan could score, in its order, read as two scans in
// file id order merged here: the vectors, and the described files with their
// filter fields. Joined in SQL, each vector row would look its file and its
// description up in their trees, which costs more than reading all three.
constexpr std::string_view kCopyVectors =
    "SELECT file_id, body_hash, vector FROM file_embeddings NOT INDEXED "
    "WHERE model = ?1 AND dim = ?2 ORDER BY file_id";
constexpr std::string_view kCopyFiles =
    "SELECT m.file_id, m.description, f.path, f.ext, f.mtime, r.workspace_id "
    "FROM file_doc_metadata AS m NOT INDEXED "
    "CROSS JOIN files AS f ON f.id = m.file_id "
    "LEFT JOIN roots AS r ON r.id = f.root_id "
    "WHERE length(m.description) > 0 ORDER BY m.file_id";

constexpr std::string_view kReaderMap = "PRAGMA mmap_size = 2147418112";

// An upper bound of the rows the copy takes, so its arrays are allocated once.
constexpr std::string_view kCountRows = "SELECT count(*) FROM file_embeddings WHERE model = ?1 AND dim = ?2";

struct Copy {
  std::string model;
  std::uint32_t dim = 0;
  std::int64_t data_version = 0;
  std::vector<std::int64_t> file_ids;
  std::vector<std::string> paths;
  std::vector<std::optional<std::string>> extensions;
  std::vector<std::int64_t> mtimes;
  std::vector<std::optional<std::int64_t>> workspaces;
  std::vector<float> sums;
  // Block b holds rows 8b..8b+7, value i of lane j at (b * dim + i) * 8 + j;
  // the rows past the last are zero.
  std::vector<float> blocks;

  std::size_t rows() const { return file_ids.size(); }
};

struct Database {
  std::mutex mutex;
  std::optional<store::Store> reader;
  std::shared_ptr<const Copy> copy;
};

struct Registry {
  std::mutex mutex;
  // Most recently searched last.
  std::vector<std::pair<std::string, std::shared_ptr<Database>>> databases;
};

Registry& registry() {
  static Registry made;
  return made;
}

std::shared_ptr<Database> database_for(const std::string& path) {
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  auto found = std::find_if(all.databases.begin(), all.databases.end(),
                            [&](const auto& entry) { return entry.first == path; });
  std::shared_ptr<Database> database;
  if (found != all.databases.end()) {
    database = found->second;
    all.databases.erase(found);
  } else {
    database = std::make_shared<Database>();
  }
  all.databases.emplace_back(path, database);
  if (all.databases.size() > kKeptDatabases) all.databases.erase(all.databases.begin());
  return database;
}

std::string_view column_view(const store::Statement& row, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), index));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), index))};
}

// Whether `stored`, a row's body hash, is the hash of `description`.
bool is_current(common::Sha256& hash, std::string_view stored, std::string_view description) {
  hash.update(description);
  return common::hex_encode(hash.finish()) == stored;
}

tl::expected<std::int64_t, store::StoreError> data_version(store::Connection& connection) {
  auto statement = TRY(connection.prepare("PRAGMA data_version"));
  TRY(statement.step_row());
  return statement.column_int64(0);
}

// Each row's sum of squares, eight rows at a time, each in index order.
void add_sums_of_squares(Copy& copy) {
  copy.sums.resize((copy.rows() + kLanes - 1) / kLanes * kLanes);
  for (std::size_t first = 0; first < copy.rows(); first += kLanes) {
    const float* block = copy.blocks.data() + first * copy.dim;
    float* sums = copy.sums.data() + first;
    for (std::size_t i = 0; i < copy.dim; ++i) {
      const float* values = block + i * kLanes;
      for (std::size_t lane = 0; lane < kLanes; ++lane) sums[lane] += values[lane] * values[lane];
    }
  }
}

// Adds the file of the two rows, one of each scan, when its vector is current.
void add_row(Copy& copy, common::Sha256& hash, const store::Statement& vectors, const store::Statement& files) {
  if (!is_current(hash, column_view(vectors, 1), column_view(files, 1))) return;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(vectors.handle(), 2));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(vectors.handle(), 2));
  if (size / 4 != copy.dim) return;
  const std::size_t row = copy.rows();
  const std::size_t block_end = (row / kLanes + 1) * kLanes * copy.dim;
  if (copy.blocks.size() < block_end) copy.blocks.resize(block_end);
  float* lane = copy.blocks.data() + (row / kLanes) * kLanes * copy.dim + row % kLanes;
  for (std::size_t i = 0; i < copy.dim; ++i) lane[i * kLanes] = common::f32_le_at(bytes + i * 4);
  copy.file_ids.push_back(vectors.column_int64(0));
  copy.paths.emplace_back(column_view(files, 2));
  copy.extensions.push_back(files.column_text(3));
  copy.mtimes.push_back(files.column_int64(4));
  copy.workspaces.push_back(files.column_is_null(5) ? std::nullopt : std::optional(files.column_int64(5)));
}

// Cuts the blocks to the rows read and zeroes the lanes past the last row,
// which may still hold an older copy's values.
void end_blocks(Copy& copy) {
  copy.blocks.resize((copy.rows() + kLanes - 1) / kLanes * kLanes * copy.dim);
  if (copy.rows() % kLanes == 0) return;
  float* block = copy.blocks.data() + copy.rows() / kLanes * kLanes * copy.dim;
  for (std::size_t i = 0; i < copy.dim; ++i) {
    for (std::size_t lane = copy.rows() % kLanes; lane < kLanes; ++lane) block[i * kLanes + lane] = 0.0F;
  }
}

// `recycled`, an old copy no search holds any more, lends its memory: a
// fresh 200 MB would cost a page fault for every 4 KB.
tl::expected<std::shared_ptr<const Copy>, store::StoreError> read_copy(store::Connection& reader,
                                                                       std::string_view model, std::uint32_t dim,
                                                                       std::shared_ptr<Copy> recycled) {
  auto snapshot = TRY(store::Transaction::begin(reader, store::TransactionKind::Deferred));
  const bool fresh = !recycled;
  std::shared_ptr<Copy> copy = fresh ? std::make_shared<Copy>() : std::move(recycled);
  // The old blocks are overwritten lane by lane, not cleared: zeroing them
  // first would write the whole copy twice.
  copy->sums.clear();
  copy->file_ids.clear();
  copy->paths.clear();
  copy->extensions.clear();
  copy->mtimes.clear();
  copy->workspaces.clear();
  copy->model = std::string(model);
  copy->dim = dim;
  if (fresh) {
    auto counted = TRY(reader.prepare(kCountRows));
    TRY(counted.bind_all(model, dim));
    TRY(counted.step_row());
    const auto most = static_cast<std::size_t>(std::max<std::int64_t>(0, counted.column_int64(0)));
    copy->blocks.reserve((most + kLanes - 1) / kLanes * kLanes * dim);
    copy->file_ids.reserve(most);
    copy->paths.reserve(most);
    copy->extensions.reserve(most);
    copy->mtimes.reserve(most);
    copy->workspaces.reserve(most);
  }
  {
    auto vectors = TRY(reader.prepare(kCopyVectors));
    TRY(vectors.bind_all(model, dim));
    auto files = TRY(reader.prepare(kCopyFiles));
    bool vector_row = TRY(vectors.step());
    bool file_row = TRY(files.step());
    common::Sha256 hash;
    while (vector_row && file_row) {
      const std::int64_t vector_file = vectors.column_int64(0);
      const std::int64_t described_file = files.column_int64(0);
      if (vector_file != described_file) {
        if (vector_file < described_file) {
          vector_row = TRY(vectors.step());
        } else {
          file_row = TRY(files.step());
        }
        continue;
      }
      add_row(*copy, hash, vectors, files);
      vector_row = TRY(vectors.step());
      file_row = TRY(files.step());
    }
  }
  end_blocks(*copy);
  add_sums_of_squares(*copy);
  // Read inside the snapshot, so a commit after it makes the copy old.
  copy->data_version = TRY(data_version(reader));
  TRY(snapshot.commit());
  return std::shared_ptr<const Copy>(std::move(copy));
}

// The copy as the store holds it now, read again when anything was
// committed since.
tl::expected<std::shared_ptr<const Copy>, store::StoreError> current_copy(Database& database,
                                                                          const std::string& path,
                                                                          std::string_view model, std::uint32_t dim) {
  std::lock_guard lock(database.mutex);
  if (!database.reader) {
    database.reader.emplace(TRY(store::repo_open_connection(path, true)));
    // The copy reads every vector; through the map SQLite hands out the
    // file's pages where they lie instead of copying each into its cache.
    TRY(database.reader->connection.execute(kReaderMap));
    database.copy.reset();
  }
  store::Connection& reader = database.reader->connection;
  const std::int64_t version = TRY(data_version(reader));
  if (database.copy && database.copy->data_version == version && database.copy->model == model &&
      database.copy->dim == dim) {
    return database.copy;
  }
  std::shared_ptr<Copy> recycled;
  if (database.copy.use_count() == 1) recycled = std::const_pointer_cast<Copy>(std::move(database.copy));
  database.copy.reset();
  database.copy = TRY(read_copy(reader, model, dim, std::move(recycled)));
  return database.copy;
}

bool passes(const Copy& copy, std::size_t row, const SemanticFilter& filter,
            std::optional<std::int64_t> workspace_id) {
  if (workspace_id && copy.workspaces[row] != workspace_id) return false;
  if (!filter.extensions.empty()) {
    const auto& extension = copy.extensions[row];
    if (!extension || std::find(filter.extensions.begin(), filter.extensions.end(), *extension) ==
                          filter.extensions.end()) {
      return false;
    }
  }
  return !filter.modified_since || copy.mtimes[row] >= *filter.modified_since;
}

// The dot products of the query with the eight rows of one block, each
// summed in index order.
std::array<float, kLanes> block_dots(const float* block, std::span<const float> query) {
  std::array<float, kLanes> dots{};
  for (std::size_t i = 0; i < query.size(); ++i) {
    const float q = query[i];
    const float* values = block + i * kLanes;
    for (std::size_t lane = 0; lane < kLanes; ++lane) dots[lane] += q * values[lane];
  }
  return dots;
}

std::vector<SemanticHit> score(const Copy& copy, std::span<const float> query, std::size_t k,
                               const SemanticFilter& filter, std::optional<std::int64_t> workspace_id) {
  const float query_norm = std::sqrt(detail::sum_of_squares(query));
  const bool filtered = workspace_id || !filter.extensions.empty() || filter.modified_since;
  std::vector<detail::RankedHit> ranked;
  for (std::size_t first = 0; first < copy.rows(); first += kLanes) {
    const std::size_t last = std::min(copy.rows(), first + kLanes);
    bool any = !filtered;
    for (std::size_t row = first; !any && row < last; ++row) any = passes(copy, row, filter, workspace_id);
    if (!any) continue;
    const auto dots = block_dots(copy.blocks.data() + first * copy.dim, query);
    for (std::size_t row = first; row < last; ++row) {
      if (filtered && !passes(copy, row, filter, workspace_id)) continue;
      const std::size_t position = ranked.size();
      ranked.push_back(
          {{copy.file_ids[row], {}, detail::cosine_of(dots[row - first], copy.sums[row], query_norm)}, position});
    }
  }
  return detail::best_hits(std::move(ranked), k);
}

}  // namespace

tl::expected<std::optional<std::vector<SemanticHit>>, store::StoreError> semantic_index_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id) {
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  if (file == nullptr || *file == '\0' || connection.in_transaction()) return std::nullopt;
  const std::string path(file);
  const std::shared_ptr<Database> database = database_for(path);
  const std::shared_ptr<const Copy> copy = TRY(current_copy(*database, path, model, dim));
  std::vector<SemanticHit> hits = score(*copy, query, k, filter, workspace_id);
  // Rows are in file id order, so each hit's row is found by bisection.
  for (SemanticHit& hit : hits) {
    const auto at = std::lower_bound(copy->file_ids.begin(), copy->file_ids.end(), hit.file_id);
    hit.path = copy->paths[static_cast<std::size_t>(at - copy->file_ids.begin())];
  }
  return std::optional(std::move(hits));
}

}  // namespace tarvo::search
