// Quick check and preparation of one scanned file.

#include "file-watch/scan_file.hpp"

#include "common/text/unicode.hpp"
#include "extract/document_text.hpp"
#include "extract/file_types/media_types.hpp"
#include "file-watch/walk_filter.hpp"
#include "store/workspace_repo.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <vector>

namespace tarvo::file_watch {

namespace {

std::vector<std::string_view> text_components(std::string_view rest) {
  std::vector<std::string_view> parts;
  if (!rest.empty() && rest.front() == '/') parts.emplace_back("/");
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::vector<std::string_view> path_components(const std::filesystem::path& path) {
  return text_components(path.native());
}

std::string path_text_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (const auto part : text_components(text)) {
    if (!key.empty() && key.back() != '/') key += '/';
    key += part;
  }
  return key;
}

std::string path_key(const std::filesystem::path& path) { return path_text_key(path.native()); }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto inner = path_components(path);
  const auto outer = path_components(root);
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) < path_components(b);
}

std::int64_t modification_seconds(const struct timespec& mtime) {
  return mtime.tv_sec < 0 ? 0 : static_cast<std::int64_t>(mtime.tv_sec);
}

std::int64_t modification_nanoseconds(const struct timespec& mtime) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  const std::int64_t seconds = modification_seconds(mtime);
  if (seconds > kLast / kPerSecond - 1) return kLast;
  return seconds * kPerSecond + (mtime.tv_sec < 0 ? 0 : static_cast<std::int64_t>(mtime.tv_nsec));
}

namespace {

// The second by the clock file times are stamped from: a change made after
// this never carries an earlier time.
std::int64_t coarse_second_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

// A row to read again is unchanged when its contents still have the
// fingerprint taken before they were read (git compares a racy entry's
// contents the same way). Hashed from a second after the file's time on,
// the row is settled with it; otherwise it stays to be read again.
QuickCheck check_read_again(const std::filesystem::path& path, const PriorRows& prior, const PriorRow& row,
                            const struct stat& info) {
  const QuickCheck needs_work{QuickCheck::Verdict::NeedsWork, row.id};
  const std::string* fingerprint = prior.read_again_fingerprint(row.id);
  if (!fingerprint || fingerprint->empty()) return needs_work;
  const std::int64_t hashed_from = coarse_second_now();
  const auto hash = extract::file_content_hash(path);
  if (!hash || *hash != *fingerprint) return needs_work;
  QuickCheck unchanged{QuickCheck::Verdict::Unchanged, row.id};
  if (modification_seconds(info.st_mtim) < hashed_from) unchanged.settled_mtime_ns = modification_nanoseconds(info.st_mtim);
  return unchanged;
}

}  // namespace

QuickCheck classify_for_quick_check(const std::filesystem::path& path, const PriorRows& prior,
                                    const KeepGoing& keep_going) {
  if (!keep_going()) return {QuickCheck::Verdict::NeedsWork, 0};
  const PriorRow* row = prior.find(path);
  if (!row) return {QuickCheck::Verdict::NeedsWork, 0};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {QuickCheck::Verdict::MetadataUnavailable, row->id};
  if (info.st_size != row->size || modification_seconds(info.st_mtim) != row->mtime) {
    return {QuickCheck::Verdict::NeedsWork, row->id};
  }
  if (row->mtime_ns == store::kReadAgainStamp) return check_read_again(path, prior, *row, info);
  if (row->mtime_ns && *row->mtime_ns != modification_nanoseconds(info.st_mtim)) {
    return {QuickCheck::Verdict::NeedsWork, row->id};
  }
  return {QuickCheck::Verdict::Unchanged, row->id, static_cast<std::uint64_t>(info.st_size) > kExtractionLimit};
}

std::string file_stem_text(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return common::is_valid_utf8(stem) ? stem : std::string();
}

namespace {

tl::expected<ScanFileRecord, std::error_code> scan_file_metadata(const std::filesystem::path& path,
                                                                 std::int64_t root_id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  ScanFileRecord record;
  record.path = path;
  record.root_id = root_id;
  record.size = static_cast<std::uint64_t>(info.st_size);
  record.mtime =
      std::chrono::system_clock::time_point(std::chrono::nanoseconds(modification_nanoseconds(info.st_mtim)));
  record.ext = path_extension(path);
  return record;
}

void fill_by_name(ScanFileRecord& record) {
  record.body = file_stem_text(record.path);
  if (record.ext) {
    if (auto mime = extract::media_type_for_extension(*record.ext)) record.mime = std::string(*mime);
  }
}

}  // namespace

tl::expected<ScanFileRecord, std::error_code> prepare_scan_file(const std::filesystem::path& path,
                                                                std::int64_t root_id) {
  const std::int64_t read_from = coarse_second_now();
  auto record = scan_file_metadata(path, root_id);
  if (!record) return record;
  if (record->size <= kExtractionLimit) {
    // Changed in the second its contents are read from, or later: a change
    // later in that second may leave its size and time as they are.
    record->read_again =
        std::chrono::floor<std::chrono::seconds>(record->mtime.time_since_epoch()).count() >= read_from;
    // The extractor hashes after it reads. A file to read again is hashed
    // before as well, so the fingerprint its row keeps is of contents no
    // newer than its body: the next scan's comparison then cannot settle a
    // body older than the contents.
    std::optional<std::string> hashed_before;
    if (record->read_again) {
      if (auto hash = extract::file_content_hash(path)) hashed_before = std::move(*hash);
    }
    if (auto text = extract::extract_document_text(path)) {
      record->body = std::move(text->text);
      record->mime = std::move(text->mime);
      record->fingerprint = std::move(text->content_hash);
      if (record->read_again && record->fingerprint) record->fingerprint = hashed_before;
      record->reader_failure = text->reader_failure;
      // A reading given up at its deadline has notes of its own; any other
      // failure may pass (a mode changed, a document saved whole), and a
      // mode's change leaves the file's time as it is.
      if (record->reader_failure && *record->reader_failure != extract::ExtractionError::Kind::Deadline) {
        record->read_again = true;
      }
    }
  } else {
    fill_by_name(*record);
  }
  return record;
}

tl::expected<ScanFileRecord, std::error_code> prepare_scan_file_by_name(const std::filesystem::path& path,
                                                                        std::int64_t root_id) {
  auto record = scan_file_metadata(path, root_id);
  if (record) fill_by_name(*record);
  return record;
}

}  // namespace tarvo::file_watch
