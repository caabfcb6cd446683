#pragma once

// The two per-file computations of a root scan: the quick check, which tells
// an unchanged file by its size and modification time, and the preparation
// of a file that needs work into the record the scan writes.

#include "extract/extraction_error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::file_watch {

// Contents of a larger file are never read; its stem stands for its text.
inline constexpr std::uint64_t kExtractionLimit = 104'857'600;

using KeepGoing = std::function<bool()>;

struct PriorRow {
  std::int64_t id = 0;
  std::int64_t size = 0;
  // Whole seconds, as every reader of the row takes them.
  std::int64_t mtime = 0;
  // The modification time in nanoseconds as the scan that read the file saw
  // it; none on a row written before the store kept it, which is told by its
  // second alone; store::kReadAgainStamp when the file changed in the second
  // it was read.
  std::optional<std::int64_t> mtime_ns{};
};

// Paths are one when their components are: repeated separators, "."
// components and a trailing separator make no difference; case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The components that path equality compares ("/" first for an absolute path);
// they view into `path`.
std::vector<std::string_view> path_components(const std::filesystem::path& path);
// `root`'s components lead `path`'s; a path lies within itself.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);
// Component by component, each compared bytewise.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
// The path's components joined by single separators: equal for same paths.
std::string path_key(const std::filesystem::path& path);
// The same key for a path given as its text, as the store holds it.
std::string path_text_key(std::string_view text);

// The root's rows before the scan, by path.
class PriorRows {
 public:
  void insert(const std::filesystem::path& path, PriorRow row) { rows_.insert_or_assign(path_key(path), row); }
  void insert_text(std::string_view path, PriorRow row) { rows_.insert_or_assign(path_text_key(path), row); }
  const PriorRow* find(const std::filesystem::path& path) const {
    const auto row = rows_.find(path_key(path));
    return row == rows_.end() ? nullptr : &row->second;
  }
  bool empty() const { return rows_.empty(); }
  std::size_t size() const { return rows_.size(); }
  // The fingerprint of a row to read again, taken before its contents were
  // read; none when the row has none.
  void insert_read_again_fingerprint(std::int64_t id, std::string fingerprint) {
    read_again_fingerprints_.insert_or_assign(id, std::move(fingerprint));
  }
  const std::string* read_again_fingerprint(std::int64_t id) const {
    const auto found = read_again_fingerprints_.find(id);
    return found == read_again_fingerprints_.end() ? nullptr : &found->second;
  }
  template <class Visit>
  void each(Visit visit) const {
    for (const auto& entry : rows_) visit(entry.second);
  }

 private:
  std::unordered_map<std::string, PriorRow> rows_;
  std::unordered_map<std::int64_t, std::string> read_again_fingerprints_;
};

struct QuickCheck {
  enum class Verdict { Unchanged, NeedsWork, MetadataUnavailable };
  Verdict verdict = Verdict::NeedsWork;
  // The prior row's id, when the file has one.
  std::int64_t file_id = 0;
  // An unchanged file larger than kExtractionLimit, indexed by its name.
  bool contents_too_large = false;
  // An unchanged file whose row was to be read again: its contents still
  // have the fingerprint, and it has not changed since the second they were
  // hashed in, so its row may take this modification time in nanoseconds.
  std::optional<std::int64_t> settled_mtime_ns{};
};

struct ScanFileRecord {
  std::filesystem::path path;
  std::optional<std::string> ext;
  std::optional<std::string> fingerprint;
  std::optional<std::string> mime;
  std::int64_t root_id = 0;
  std::uint64_t size = 0;
  // To the nanosecond where the file system keeps it.
  std::chrono::system_clock::time_point mtime;
  // The file's modification time is not before the second its contents were
  // read: a change later in that second would leave its size and time as
  // they are, so the next scan reads the file again. Its fingerprint, when
  // it has one, was taken before the contents were read.
  bool read_again = false;
  // Why the file's contents could not be read (the file itself, or the
  // document in it), when they could not: its name stands for its text,
  // and it is read again by the next scan.
  std::optional<extract::ExtractionError::Kind> reader_failure;
  std::string body;
};

// Whole seconds since 1970 of a last-write time, truncated; 0 before 1970.
std::int64_t modification_seconds(const struct timespec& mtime);
// Nanoseconds since 1970 of a last-write time; 0 before 1970, and the last
// one the clock holds after it.
std::int64_t modification_nanoseconds(const struct timespec& mtime);

QuickCheck classify_for_quick_check(const std::filesystem::path& path, const PriorRows& prior,
                                    const KeepGoing& keep_going);

// Fails only when the file's metadata cannot be read; a file the extractor
// cannot read still gives a record, with an empty body. A file changed in
// the second it is read is marked `read_again` (git's racy-file rule).
tl::expected<ScanFileRecord, std::error_code> prepare_scan_file(const std::filesystem::path& path,
                                                                std::int64_t root_id);
// The record of a file whose contents are not read: its stem stands for its
// text and its extension gives its media type.
tl::expected<ScanFileRecord, std::error_code> prepare_scan_file_by_name(const std::filesystem::path& path,
                                                                        std::int64_t root_id);

// The file's name without its last extension; a name whose only dot is its
// first character is its own stem; empty when not valid UTF-8.
std::string file_stem_text(const std::filesystem::path& path);

}  // namespace tarvo::file_watch
