// The in-memory copy of the current file embeddings: read from the store in
// one snapshot, a range of file ids per reading thread, and scored in blocks
// of eight rows, one vector register of sums per block, each row's sum still
// in index order through the store scan's kernel, giving exactly its scores.
// After a commit only the files the store's change journal names are read
// again, so a search right after a write costs what one before it does. The
// program makes the first read on a thread of its own once someone is signed
// in, so the first search finds the copy read.

#include "search/semantic/semantic_index.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/f32_le.hpp"
#include "common/text/hex.hpp"
#include "common/try.hpp"
#include "search/semantic/dot_kernels.hpp"
#include "search/semantic/semantic_scoring.hpp"
#include "store/file_change_journal.hpp"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tarvo::search {

namespace {

constexpr std::size_t kLanes = detail::kBlockRows;
// Databases whose copies are kept; the least recently searched goes first.
constexpr std::size_t kKeptDatabases = 4;
// Reading threads, each on a reader of its own over one range of file ids:
// the reading is mostly SQLite stepping through pages, one core per range.
constexpr std::size_t kParts = 4;

// Every row the store scan could score in a range of file ids, in its
// order, read as two scans in file id order merged here: the vectors, and
// the described files with their filter fields. Joined in SQL, each vector
// row would look its file and its description up in their trees, which
// costs more than reading all three.
constexpr std::string_view kCopyVectors =
    "SELECT file_id, body_hash, vector FROM file_embeddings NOT INDEXED "
    "WHERE model = ?1 AND dim = ?2 AND file_id >= ?3 AND file_id <= ?4 ORDER BY file_id";
constexpr std::string_view kCopyFiles =
    "SELECT m.file_id, m.description, f.path, f.ext, f.mtime, r.workspace_id "
    "FROM file_doc_metadata AS m NOT INDEXED "
    "CROSS JOIN files AS f ON f.id = m.file_id "
    "LEFT JOIN roots AS r ON r.id = f.root_id "
    "WHERE length(m.description) > 0 AND m.file_id >= ?1 AND m.file_id <= ?2 ORDER BY m.file_id";

// One file's row as the copy holds it, read again after a commit named it.
constexpr std::string_view kCopyOneFile =
    "SELECT e.body_hash, e.vector, m.description, f.path, f.ext, f.mtime, r.workspace_id "
    "FROM file_embeddings AS e "
    "CROSS JOIN file_doc_metadata AS m ON m.file_id = e.file_id "
    "CROSS JOIN files AS f ON f.id = e.file_id "
    "LEFT JOIN roots AS r ON r.id = f.root_id "
    "WHERE e.file_id = ?1 AND e.model = ?2 AND e.dim = ?3 AND length(m.description) > 0";

// One file's own row, after a commit changed only that (a rescan, a rename).
constexpr std::string_view kCopyOneFileRow =
    "SELECT f.path, f.ext, f.mtime, r.workspace_id FROM files AS f LEFT JOIN roots AS r ON r.id = f.root_id "
    "WHERE f.id = ?1";

// Past this share of the rows changed, reading everything again in parallel
// costs less than one point read per file.
constexpr std::size_t kMostChangedShare = 4;
constexpr std::size_t kFewestChangedAllowed = 256;

constexpr std::string_view kIdRange = "SELECT min(file_id), max(file_id) FROM file_embeddings";
// An upper bound of the rows a fresh copy takes, so its arrays are allocated once.
constexpr std::string_view kCountRows = "SELECT count(*) FROM file_embeddings WHERE model = ?1 AND dim = ?2";

// The memory of a part's vectors. Growing it leaves the new values as they
// are, since every row is written before it is scored and the lanes past the
// last row are zeroed where a block ends (`end_blocks`); zeroing them first
// would write the whole copy twice. A large array is mapped on its own and
// asks for huge pages: a copy read after start otherwise takes a page fault
// for every 4 KB it fills.
template <class T>
struct BlockAllocator {
  using value_type = T;

  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kMappedFrom = kHugePage;

  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMappedFrom) return static_cast<T*>(::operator new(bytes));
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(mapped, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(mapped);
  }
  void deallocate(T* values, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMappedFrom) {
      ::operator delete(values);
    } else {
      (void)::munmap(values, bytes);
    }
  }
  // Values made by growing are left as the memory holds them.
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const BlockAllocator&, const BlockAllocator&) { return true; }
};

using BlockValues = std::vector<float, BlockAllocator<float>>;

// The rows of one range of file ids, in file id order when read; rows that
// come later are added at the end and a removed row takes the place of the
// last, so the order of rows is not that of their ids: a hit's rank among
// equal scores is its file id, as in the store scan.
struct Part {
  std::vector<std::int64_t> file_ids;
  std::vector<std::string> paths;
  std::vector<std::optional<std::string>> extensions;
  std::vector<std::int64_t> mtimes;
  std::vector<std::optional<std::int64_t>> workspaces;
  std::vector<float> sums;
  // Block b holds rows 8b..8b+7, value i of lane j at (b * dim + i) * 8 + j;
  // the lanes past the last row are zero.
  BlockValues blocks;

  std::size_t rows() const { return file_ids.size(); }
};

struct Place {
  std::uint32_t part = 0;
  std::uint32_t row = 0;
};

struct Copy {
  std::string model;
  std::uint32_t dim = 0;
  std::int64_t data_version = 0;
  // Where the store's change journal stood when the copy last followed it.
  std::uint64_t journal_position = 0;
  std::array<Part, kParts> parts;
  std::unordered_map<std::int64_t, Place> places;

  std::size_t rows() const {
    std::size_t total = 0;
    for (const Part& part : parts) total += part.rows();
    return total;
  }
};

// Held while the copy is read or followed: a search that comes meanwhile
// waits for it and reads no second copy beside it.
struct Database {
  std::mutex mutex;
  // The readers of a whole read, one a part, each mapping the file.
  std::array<std::optional<store::Store>, kParts> readers;
  // The connection that asks the data version and reads followed files
  // again, mapping nothing: after a commit that grows the file, a reader
  // that mapped it unmaps and maps it again at its next read, which for a
  // reader of a whole read means taking down the page tables of every page
  // it read, a cost the search after every such write would pay.
  std::optional<store::Store> follower;
  std::shared_ptr<const Copy> copy;
};

std::atomic<std::uint64_t> whole_reads{0};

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

// Each row's sum of squares, eight rows at a time, each in index order.
void add_sums_of_squares(Part& part, std::size_t dim) {
  part.sums.assign((part.rows() + kLanes - 1) / kLanes * kLanes, 0.0F);
  for (std::size_t first = 0; first < part.rows(); first += kLanes) {
    const float* block = part.blocks.data() + first * dim;
    float* sums = part.sums.data() + first;
    for (std::size_t i = 0; i < dim; ++i) {
      const float* values = block + i * kLanes;
      for (std::size_t lane = 0; lane < kLanes; ++lane) sums[lane] += values[lane] * values[lane];
    }
  }
}

// Adds the file of the two rows, one of each scan, when its vector is current.
void add_row(Part& part, std::size_t dim, common::Sha256& hash, const store::Statement& vectors,
             const store::Statement& files) {
  if (!is_current(hash, column_view(vectors, 1), column_view(files, 1))) return;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(vectors.handle(), 2));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(vectors.handle(), 2));
  if (size / 4 != dim) return;
  const std::size_t row = part.rows();
  const std::size_t block_end = (row / kLanes + 1) * kLanes * dim;
  if (part.blocks.size() < block_end) part.blocks.resize(block_end);
  float* lane = part.blocks.data() + (row / kLanes) * kLanes * dim + row % kLanes;
  for (std::size_t i = 0; i < dim; ++i) lane[i * kLanes] = common::f32_le_at(bytes + i * 4);
  part.file_ids.push_back(vectors.column_int64(0));
  part.paths.emplace_back(column_view(files, 2));
  part.extensions.push_back(files.column_text(3));
  part.mtimes.push_back(files.column_int64(4));
  part.workspaces.push_back(files.column_is_null(5) ? std::nullopt : std::optional(files.column_int64(5)));
}

// Cuts the blocks to the rows read and zeroes the lanes past the last row,
// which may still hold an older copy's values.
void end_blocks(Part& part, std::size_t dim) {
  part.blocks.resize((part.rows() + kLanes - 1) / kLanes * kLanes * dim);
  if (part.rows() % kLanes == 0) return;
  float* block = part.blocks.data() + part.rows() / kLanes * kLanes * dim;
  for (std::size_t i = 0; i < dim; ++i) {
    for (std::size_t lane = part.rows() % kLanes; lane < kLanes; ++lane) block[i * kLanes + lane] = 0.0F;
  }
}

struct IdRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
};

// Reads the rows of `range`, at most `most`, into `part`, whose memory is
// reused: its old blocks are overwritten lane by lane, not cleared, since
// zeroing them first would write the whole copy twice. Runs inside the
// caller's snapshot.
tl::expected<void, store::StoreError> read_part(store::Connection& reader, std::string_view model,
                                                std::uint32_t dim, IdRange range, std::size_t most, Part& part) {
  part.file_ids.clear();
  part.paths.clear();
  part.extensions.clear();
  part.mtimes.clear();
  part.workspaces.clear();
  if (most > part.file_ids.capacity()) {
    part.blocks.reserve((most + kLanes - 1) / kLanes * kLanes * dim);
    part.file_ids.reserve(most);
    part.paths.reserve(most);
    part.extensions.reserve(most);
    part.mtimes.reserve(most);
    part.workspaces.reserve(most);
  }
  auto vectors = TRY(reader.prepare(kCopyVectors));
  TRY(vectors.bind_all(model, dim, range.first, range.last));
  auto files = TRY(reader.prepare(kCopyFiles));
  TRY(files.bind_all(range.first, range.last));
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
    add_row(part, dim, hash, vectors, files);
    vector_row = TRY(vectors.step());
    file_row = TRY(files.step());
  }
  end_blocks(part, dim);
  add_sums_of_squares(part, dim);
  return {};
}

// The file ids split into ranges of about equal rows: at the old copy's
// quantiles when there is one, else evenly over the ids.
std::array<IdRange, kParts> split_ids(IdRange all, const Copy* old) {
  std::vector<std::int64_t> bounds;
  if (old != nullptr && old->rows() >= kParts * kLanes) {
    std::vector<std::int64_t> ids;
    ids.reserve(old->rows());
    for (const Part& part : old->parts) ids.insert(ids.end(), part.file_ids.begin(), part.file_ids.end());
    std::sort(ids.begin(), ids.end());
    for (std::size_t cut = 1; cut < kParts; ++cut) bounds.push_back(ids[ids.size() * cut / kParts]);
  }
  if (bounds.size() + 1 != kParts) {
    bounds.clear();
    const auto span = static_cast<double>(all.last) - static_cast<double>(all.first) + 1.0;
    for (std::size_t cut = 1; cut < kParts; ++cut) {
      bounds.push_back(all.first + static_cast<std::int64_t>(span * static_cast<double>(cut) / kParts));
    }
  }
  std::array<IdRange, kParts> ranges;
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  for (std::size_t index = 0; index + 1 < kParts; ++index) {
    ranges[index] = {first, bounds[index] - 1};
    first = bounds[index];
  }
  ranges.back() = {first, std::numeric_limits<std::int64_t>::max()};
  return ranges;
}

tl::expected<IdRange, store::StoreError> id_range(store::Connection& reader) {
  auto statement = TRY(reader.prepare(kIdRange));
  TRY(statement.step_row());
  if (statement.column_is_null(0)) return IdRange{};
  return IdRange{statement.column_int64(0), statement.column_int64(1)};
}

// Reads every part, one thread per reader, each in a snapshot of its own.
// The snapshots are one and the same when no other connection committed
// between the follower's data version before the first snapshot and after
// every snapshot ended: the answer is that version, or none when it moved.
tl::expected<std::optional<std::int64_t>, store::StoreError> read_parts(
    std::array<std::optional<store::Store>, kParts>& readers, store::Connection& follower, std::string_view model,
    std::uint32_t dim, const Copy* old, Copy& copy) {
  store::Connection& first = readers[0]->connection;
  const std::int64_t before = TRY(follower.data_version());
  std::array<std::optional<store::Transaction>, kParts> snapshots;
  std::array<tl::expected<void, store::StoreError>, kParts> read;
  {
    auto snapshot = TRY(store::Transaction::begin(first, store::TransactionKind::Deferred));
    // The snapshot starts with its first read.
    const IdRange all = TRY(id_range(first));
    snapshots[0].emplace(std::move(snapshot));
    const std::array<IdRange, kParts> ranges = split_ids(all, old);
    std::array<std::size_t, kParts> most{};
    if (old == nullptr) {
      auto counted = TRY(first.prepare(kCountRows));
      TRY(counted.bind_all(model, dim));
      TRY(counted.step_row());
      const auto rows = static_cast<double>(std::max<std::int64_t>(0, counted.column_int64(0)));
      for (std::size_t index = 0; index < kParts; ++index) {
        const auto low = static_cast<double>(std::max(ranges[index].first, all.first));
        const auto high = static_cast<double>(std::min(ranges[index].last, all.last));
        most[index] = static_cast<std::size_t>(std::clamp(high - low + 1.0, 0.0, rows));
      }
    }
    std::array<std::jthread, kParts> threads;
    for (std::size_t index = 0; index < kParts; ++index) {
      const auto run = [&, index] {
        store::Connection& reader = readers[index]->connection;
        read[index] = [&]() -> tl::expected<void, store::StoreError> {
          if (index > 0) snapshots[index].emplace(TRY(store::Transaction::begin(reader, store::TransactionKind::Deferred)));
          return read_part(reader, model, dim, ranges[index], most[index], copy.parts[index]);
        }();
      };
      if (index + 1 < kParts) {
        threads[index] = std::jthread(run);
      } else {
        run();
      }
    }
  }
  for (std::size_t index = 0; index < kParts; ++index) {
    if (!read[index]) return tl::unexpected(std::move(read[index]).error());
    TRY(snapshots[index]->commit());
  }
  if (TRY(follower.data_version()) != before) return std::optional<std::int64_t>();
  return std::optional(before);
}

// Where each file's row is, after the parts were read.
void index_places(Copy& copy) {
  copy.places.clear();
  copy.places.reserve(copy.rows());
  for (std::uint32_t part = 0; part < kParts; ++part) {
    const std::vector<std::int64_t>& ids = copy.parts[part].file_ids;
    for (std::uint32_t row = 0; row < ids.size(); ++row) copy.places[ids[row]] = {part, row};
  }
}

// One file's row as read by `kCopyOneFile`, written at `row` of `part`,
// which may be one past its last row.
void put_row(Part& part, std::size_t dim, std::size_t row, std::int64_t file_id, const store::Statement& read) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read.handle(), 1));
  if (row == part.rows()) {
    part.file_ids.push_back(file_id);
    part.paths.emplace_back();
    part.extensions.emplace_back();
    part.mtimes.push_back(0);
    part.workspaces.emplace_back();
    const std::size_t block_end = (row / kLanes + 1) * kLanes * dim;
    if (part.blocks.size() < block_end) part.blocks.resize(block_end, 0.0F);
    if (part.sums.size() < (row / kLanes + 1) * kLanes) part.sums.resize((row / kLanes + 1) * kLanes, 0.0F);
  }
  float* lane = part.blocks.data() + (row / kLanes) * kLanes * dim + row % kLanes;
  float sum = 0.0F;
  for (std::size_t i = 0; i < dim; ++i) {
    const float value = common::f32_le_at(bytes + i * 4);
    lane[i * kLanes] = value;
    sum += value * value;
  }
  part.sums[row] = sum;
  part.paths[row] = std::string(column_view(read, 3));
  part.extensions[row] = read.column_text(4);
  part.mtimes[row] = read.column_int64(5);
  part.workspaces[row] = read.column_is_null(6) ? std::nullopt : std::optional(read.column_int64(6));
}

// Takes the row at `place` out: the part's last row moves into its place.
void remove_row(Copy& copy, Place place) {
  Part& part = copy.parts[place.part];
  const std::size_t dim = copy.dim;
  const std::size_t last = part.rows() - 1;
  float* last_lane = part.blocks.data() + (last / kLanes) * kLanes * dim + last % kLanes;
  if (place.row != last) {
    float* lane = part.blocks.data() + (place.row / kLanes) * kLanes * dim + place.row % kLanes;
    for (std::size_t i = 0; i < dim; ++i) lane[i * kLanes] = last_lane[i * kLanes];
    part.sums[place.row] = part.sums[last];
    part.file_ids[place.row] = part.file_ids[last];
    part.paths[place.row] = std::move(part.paths[last]);
    part.extensions[place.row] = std::move(part.extensions[last]);
    part.mtimes[place.row] = part.mtimes[last];
    part.workspaces[place.row] = part.workspaces[last];
    copy.places[part.file_ids[place.row]] = place;
  }
  // The lanes past the last row stay zero, as the block kernel expects.
  for (std::size_t i = 0; i < dim; ++i) last_lane[i * kLanes] = 0.0F;
  part.sums[last] = 0.0F;
  part.file_ids.pop_back();
  part.paths.pop_back();
  part.extensions.pop_back();
  part.mtimes.pop_back();
  part.workspaces.pop_back();
  const std::size_t blocks = (part.rows() + kLanes - 1) / kLanes;
  part.blocks.resize(blocks * kLanes * dim);
  part.sums.resize(blocks * kLanes);
}

// Reads the rows of `changes` again in one snapshot: a file whose vector or
// description changed is put into the copy, or taken out where it has no
// current vector any more; a file whose `files` row alone changed is read
// only there, and only when the copy holds it.
tl::expected<void, store::StoreError> read_files_again(store::Connection& reader, Copy& copy,
                                                       const store::FileChanges& changes) {
  auto snapshot = TRY(store::Transaction::begin(reader, store::TransactionKind::Deferred));
  auto read = TRY(reader.prepare(kCopyOneFile));
  common::Sha256 hash;
  for (const std::int64_t file_id : changes.file_ids) {
    (void)sqlite3_reset(read.handle());
    TRY(read.bind_all(file_id, copy.model, copy.dim));
    const bool found = TRY(read.step());
    const bool current = found && is_current(hash, column_view(read, 0), column_view(read, 2)) &&
                         static_cast<std::size_t>(sqlite3_column_bytes(read.handle(), 1)) / 4 == copy.dim;
    const auto place = copy.places.find(file_id);
    if (current) {
      Place at;
      if (place != copy.places.end()) {
        at = place->second;
      } else {
        const auto fewest = std::min_element(copy.parts.begin(), copy.parts.end(),
                                             [](const Part& a, const Part& b) { return a.rows() < b.rows(); });
        at = {static_cast<std::uint32_t>(fewest - copy.parts.begin()), static_cast<std::uint32_t>(fewest->rows())};
        copy.places[file_id] = at;
      }
      put_row(copy.parts[at.part], copy.dim, at.row, file_id, read);
    } else if (place != copy.places.end()) {
      const Place at = place->second;
      copy.places.erase(place);
      remove_row(copy, at);
    }
  }
  auto read_row = TRY(reader.prepare(kCopyOneFileRow));
  for (const std::int64_t file_id : changes.file_row_ids) {
    const auto place = copy.places.find(file_id);
    if (place == copy.places.end()) continue;
    (void)sqlite3_reset(read_row.handle());
    TRY(read_row.bind_all(file_id));
    if (!TRY(read_row.step())) {
      const Place at = place->second;
      copy.places.erase(place);
      remove_row(copy, at);
      continue;
    }
    Part& part = copy.parts[place->second.part];
    const std::size_t row = place->second.row;
    part.paths[row] = std::string(column_view(read_row, 0));
    part.extensions[row] = read_row.column_text(1);
    part.mtimes[row] = read_row.column_int64(2);
    part.workspaces[row] = read_row.column_is_null(3) ? std::nullopt : std::optional(read_row.column_int64(3));
  }
  return snapshot.commit();
}

// `recycled`, an old copy no search holds any more, lends its memory: a
// fresh 200 MB would cost a page fault for every 4 KB.
tl::expected<std::shared_ptr<const Copy>, store::StoreError> read_copy(
    std::array<std::optional<store::Store>, kParts>& readers, store::Connection& follower, std::string_view model,
    std::uint32_t dim, const Copy* old, std::shared_ptr<Copy> recycled, std::uint64_t journal_position) {
  whole_reads.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<Copy> copy = recycled ? std::move(recycled) : std::make_shared<Copy>();
  copy->model = std::string(model);
  copy->dim = dim;
  copy->journal_position = journal_position;
  // A commit between the readers' snapshots is rare; the copy is then read
  // once more, and when that races a commit as well, it is read as one part
  // in the first reader's single snapshot.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto version = TRY(read_parts(readers, follower, model, dim, old, *copy))) {
      copy->data_version = *version;
      index_places(*copy);
      return std::shared_ptr<const Copy>(std::move(copy));
    }
  }
  store::Connection& first = readers[0]->connection;
  // Asked before the snapshot: a commit between the two leaves the copy
  // newer than its version says, so the next search follows that commit
  // again rather than missing it.
  const std::int64_t version = TRY(follower.data_version());
  auto snapshot = TRY(store::Transaction::begin(first, store::TransactionKind::Deferred));
  TRY(read_part(first, model, dim,
                {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}, 0,
                copy->parts[0]));
  for (std::size_t index = 1; index < kParts; ++index) {
    TRY(read_part(first, model, dim, {0, -1}, 0, copy->parts[index]));
  }
  copy->data_version = version;
  TRY(snapshot.commit());
  index_places(*copy);
  return std::shared_ptr<const Copy>(std::move(copy));
}

// The copy as the store holds it now, read again when anything was
// committed since.
tl::expected<std::shared_ptr<const Copy>, store::StoreError> current_copy(Database& database,
                                                                          const std::string& path,
                                                                          std::string_view model, std::uint32_t dim) {
  std::lock_guard lock(database.mutex);
  if (!database.readers[0]) {
    for (auto& reader : database.readers) {
      // A reader maps the file (store/connection.cpp): the copy reads every
      // vector where its page lies instead of copying each into its cache.
      reader.emplace(TRY(store::repo_open_connection(path, true)));
    }
    database.follower.emplace(TRY(store::repo_open_connection(path, true)));
    TRY(database.follower->connection.execute("PRAGMA mmap_size = 0"));
    database.copy.reset();
  }
  store::Connection& reader = database.follower->connection;
  // Read before the journal is asked: every commit this version shows has
  // been published by then, or is still an open transaction to it.
  const std::int64_t version = TRY(reader.data_version());
  const bool same_kind = database.copy && database.copy->model == model && database.copy->dim == dim;
  if (same_kind && database.copy->data_version == version) return database.copy;
  if (same_kind) {
    store::FileChanges changes = store::file_changes_since(path, database.copy->journal_position);
    const std::size_t most = std::max(kFewestChangedAllowed, database.copy->rows() / kMostChangedShare);
    // Nothing named while the version moved is another program's commit,
    // which only a full read can follow.
    if (!changes.everything && changes.written_here && changes.file_ids.size() + changes.file_row_ids.size() <= most) {
      std::shared_ptr<Copy> followed = database.copy.use_count() == 1
                                           ? std::const_pointer_cast<Copy>(database.copy)
                                           : std::make_shared<Copy>(*database.copy);
      // A copy half followed is no copy: it is read whole next time.
      database.copy.reset();
      TRY(read_files_again(reader, *followed, changes));
      followed->data_version = version;
      followed->journal_position = changes.position;
      database.copy = std::move(followed);
      return database.copy;
    }
  }
  const std::uint64_t journal_position = store::file_change_position(path);
  std::shared_ptr<const Copy> old = std::move(database.copy);
  std::shared_ptr<Copy> recycled;
  if (old.use_count() == 1) recycled = std::const_pointer_cast<Copy>(old);
  // The old copy's row order still splits the ids well while its memory is
  // reused: the split is taken before any part is read again.
  database.copy =
      TRY(read_copy(database.readers, reader, model, dim, old.get(), std::move(recycled), journal_position));
  return database.copy;
}

// The database file of `connection` as SQLite names it, the key of its
// copy; none for a database that is no file.
std::optional<std::string> database_file(store::Connection& connection) {
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

// A file id as an unsigned rank in the same order, negative ids first.
std::size_t rank_of(std::int64_t file_id) {
  return static_cast<std::size_t>(file_id) ^ (std::size_t{1} << 63);
}

bool passes(const Part& part, std::size_t row, const SemanticFilter& filter,
            std::optional<std::int64_t> workspace_id) {
  if (workspace_id && part.workspaces[row] != workspace_id) return false;
  if (!filter.extensions.empty()) {
    const auto& extension = part.extensions[row];
    if (!extension || std::find(filter.extensions.begin(), filter.extensions.end(), *extension) ==
                          filter.extensions.end()) {
      return false;
    }
  }
  return !filter.modified_since || part.mtimes[row] >= *filter.modified_since;
}

// Scores the rows of `part` that pass the filters and offers them to
// `best`, ranked among equal scores by file id.
void score_part(const Part& part, std::size_t dim, detail::DotKernel kernel, std::span<const float> query,
                float query_norm, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id,
                detail::BestHits& best) {
  // Unfiltered, many blocks go to the kernel in one call, which scores
  // several at once; filtered, only the blocks with a row that passes.
  constexpr std::size_t kRunBlocks = 64;
  const bool filtered = workspace_id || !filter.extensions.empty() || filter.modified_since;
  const std::size_t blocks = (part.rows() + kLanes - 1) / kLanes;
  std::array<float, kRunBlocks * kLanes> dots{};
  for (std::size_t first_block = 0; first_block < blocks;) {
    const std::size_t first = first_block * kLanes;
    std::size_t count = std::min(kRunBlocks, blocks - first_block);
    if (filtered) {
      count = 1;
      const std::size_t last = std::min(part.rows(), first + kLanes);
      bool any = false;
      for (std::size_t row = first; !any && row < last; ++row) any = passes(part, row, filter, workspace_id);
      if (!any) {
        ++first_block;
        continue;
      }
    }
    detail::block_dots(kernel, query, part.blocks.data() + first * dim, count, dots.data());
    const std::size_t last = std::min(part.rows(), first + count * kLanes);
    for (std::size_t row = first; row < last; ++row) {
      if (filtered && !passes(part, row, filter, workspace_id)) continue;
      const float score = detail::cosine_of(dots[row - first], part.sums[row], query_norm);
      const std::size_t rank = rank_of(part.file_ids[row]);
      if (best.wants(score, rank)) best.offer({{part.file_ids[row], {}, score}, rank});
    }
    first_block += count;
  }
}

std::vector<SemanticHit> score(const Copy& copy, std::span<const float> query, std::size_t k,
                               const SemanticFilter& filter, std::optional<std::int64_t> workspace_id) {
  const float query_norm = std::sqrt(detail::sum_of_squares(query));
  const detail::DotKernel kernel = detail::best_dot_kernel();
  detail::BestHits best(k);
  for (const Part& part : copy.parts) {
    score_part(part, copy.dim, kernel, query, query_norm, filter, workspace_id, best);
  }
  return std::move(best).take();
}

// The path of a file the copy holds.
const std::string& path_of(const Copy& copy, std::int64_t file_id) {
  const auto found = copy.places.find(file_id);
  if (found != copy.places.end()) return copy.parts[found->second.part].paths[found->second.row];
  static const std::string kNone;
  return kNone;
}

}  // namespace

tl::expected<std::optional<std::vector<SemanticHit>>, store::StoreError> semantic_index_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id) {
  const std::optional<std::string> path = database_file(connection);
  if (!path || connection.in_transaction()) return std::nullopt;
  const std::shared_ptr<Database> database = database_for(*path);
  const std::shared_ptr<const Copy> copy = TRY(current_copy(*database, *path, model, dim));
  std::vector<SemanticHit> hits = score(*copy, query, k, filter, workspace_id);
  for (SemanticHit& hit : hits) hit.path = path_of(*copy, hit.file_id);
  return std::optional(std::move(hits));
}

tl::expected<void, store::StoreError> read_semantic_index(store::Connection& connection, std::string_view model,
                                                        std::uint32_t dim) {
  const std::optional<std::string> path = database_file(connection);
  if (!path) return {};
  TRY(current_copy(*database_for(*path), *path, model, dim));
  return {};
}

std::uint64_t semantic_index_whole_reads() { return whole_reads.load(std::memory_order_relaxed); }

}  // namespace tarvo::search
