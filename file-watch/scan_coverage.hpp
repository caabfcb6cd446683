#pragma once

// What a root's index holds of its folder, kept in the app settings by the
// scan so the workspace view can say it: whether a scan of the root has ever
// gone through (a first index stopped part way, by a full disk or a stop,
// holds only some of the folder's files), and what the last scan left out
// and why (names that are not UTF-8, folders it could not read, files whose
// contents are too large, could not be read or hold no document that reads).
// It is the one count of what a scan could not index whole: the scan's
// answer and the folder's status both read it.

#include "file-watch/scan_file.hpp"
#include "store/connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::file_watch {

inline constexpr std::string_view kScanCoverageSettingPrefix = "file_watch.scan_coverage.";
inline constexpr std::string_view kScanCoverageNotRecorded = "scan: what the scan covered could not be recorded";

// Why a scan left something out, by the word the workspace view keys its
// text on.
enum class LeftOutReason {
  kNameNotUtf8,
  kFolderUnreadable,
  kContentsTooLarge,
  // The file could not be opened or read (its mode, an I/O error): its row
  // keeps what it had, or holds its name alone.
  kFileUnreadable,
  // The file reads, but not as the document its type says (a broken
  // package, a PDF that does not parse): its name alone is indexed.
  kDocumentUnreadable,
};
inline constexpr std::size_t kLeftOutReasonCount = 5;
inline constexpr std::array<std::string_view, kLeftOutReasonCount> kLeftOutWords = {
    "name_not_utf8", "folder_unreadable", "contents_too_large", "file_unreadable", "document_unreadable"};
// Paths named for each reason; the count goes on past them.
inline constexpr std::size_t kLeftOutExamples = 3;

struct LeftOutKind {
  std::uint64_t count = 0;
  // The first few paths, as the store displays names (bytes that are not
  // UTF-8 shown as U+FFFD).
  std::vector<std::string> examples;
};

struct LeftOut {
  std::array<LeftOutKind, kLeftOutReasonCount> kinds{};

  void add(LeftOutReason reason, const std::filesystem::path& path);
  // Each file of a write batch the index holds less of than its contents,
  // once, by the first reason: a name the store refused (`refused`, by the
  // batch's places) is not indexed at all.
  void add_written(const std::vector<ScanFileRecord>& batch, const std::vector<std::size_t>& refused);
  // Another root's record added to this one, as a workspace's answer sums
  // its folders: counts add up, the first paths stay the first.
  void merge(const LeftOut& other);
  const LeftOutKind& of(LeftOutReason reason) const { return kinds[static_cast<std::size_t>(reason)]; }
  bool empty() const;
};

struct ScanCoverage {
  // A scan of the root has gone through: its index holds the whole folder
  // (bar what was left out). Until one has, the index is a first one
  // stopped part way or still being made.
  bool indexed_whole = false;
  LeftOut left_out;
};

// After a scan that was not stopped: `whole` when it went through; what it
// left out replaces what the last one did. Writes only on a change; a store
// that cannot take the write (a full disk) keeps the record it had, so a
// first index is never recorded whole that was not.
void record_scan_coverage(store::Connection& connection, std::int64_t root_id, bool whole, const LeftOut& left_out);

// The record as the windows read it: {"<reason word>": {"count", "examples"}}
// for each reason that left something out.
nlohmann::json left_out_json(const LeftOut& left_out);

// The record of `root_id`; a root never scanned through, or whose record
// cannot be read, is not indexed whole and has nothing left out.
ScanCoverage recorded_scan_coverage(store::Connection& connection, std::int64_t root_id);

}  // namespace tarvo::file_watch
