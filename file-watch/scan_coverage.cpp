// The record of what a root's scans covered; see scan_coverage.hpp.

#include "file-watch/scan_coverage.hpp"

#include "file-watch/log_target.hpp"
#include "memory/app_settings.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

namespace tarvo::file_watch {
namespace {

// Tallies of left-out files gather in a `LeftOut` and are kept as one JSON text per root in the
// app settings. `record_scan_coverage` reads the stored text before it writes, because the whole
// flag carries over while the tally is replaced; `recorded_scan_coverage` reads through the same
// parser. Parsing checks each member by itself, so one that does not read falls back to its
// default without losing the others. These names serve both writing and reading: a renamed one
// makes records already stored read as lacking that member.
constexpr std::string_view kWholeMember = "indexed_whole";
constexpr std::string_view kLeftOutMember = "left_out";
constexpr std::string_view kCountMember = "count";
constexpr std::string_view kExamplesMember = "examples";

std::string setting_key(std::int64_t root_id) { return fmt::format("{}{}", kScanCoverageSettingPrefix, root_id); }

std::string setting_text(const ScanCoverage& coverage) {
  const nlohmann::json record = {{kWholeMember, coverage.indexed_whole},
                                 {kLeftOutMember, left_out_json(coverage.left_out)}};
  // With `replace`, bytes that are not UTF-8 become U+FFFD instead of making `dump` throw. Object
  // members come out in sorted order, so equal coverage gives equal text, which the comparison
  // before the write relies on.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LeftOutKind read_kind(const nlohmann::json& kind) {
  LeftOutKind read;
  if (!kind.is_object()) return read;
  const auto count = kind.find(kCountMember);
  // A negative, fractional or textual count leaves 0; the examples are still read.
  if (count != kind.end() && count->is_number_unsigned()) read.count = count->get<std::uint64_t>();
  const auto examples = kind.find(kExamplesMember);
  if (examples == kind.end() || !examples->is_array()) return read;
  for (const auto& example : *examples) {
    if (example.is_string() && read.examples.size() < kLeftOutExamples) read.examples.push_back(example.get<std::string>());
  }
  return read;
}

// The coverage a stored record says; none recorded, or one that does not
// read, is a root no scan has gone through with nothing left out.
ScanCoverage coverage_from_text(const std::optional<std::string>& stored) {
  ScanCoverage coverage;
  if (!stored) return coverage;
  // With exceptions off, malformed text gives a discarded value, which the object check below
  // turns away.
  const auto record = nlohmann::json::parse(*stored, nullptr, false);
  if (!record.is_object()) return coverage;
  const auto whole = record.find(kWholeMember);
  // The type is checked first because `get<bool>` throws on any other type.
  coverage.indexed_whole = whole != record.end() && whole->is_boolean() && whole->get<bool>();
  const auto left_out = record.find(kLeftOutMember);
  if (left_out == record.end() || !left_out->is_object()) return coverage;
  for (std::size_t i = 0; i < kLeftOutWords.size(); ++i) {
    const auto kind = left_out->find(std::string(kLeftOutWords[i]));
    if (kind != left_out->end()) coverage.left_out.kinds[i] = read_kind(*kind);
  }
  return coverage;
}

}  // namespace

void LeftOut::add(LeftOutReason reason, const std::filesystem::path& path) {
  // The reason's value is the index, so the enum, `kinds` and `kLeftOutWords` must keep one order.
  LeftOutKind& kind = kinds[static_cast<std::size_t>(reason)];
  ++kind.count;
  if (kind.examples.size() < kLeftOutExamples) kind.examples.push_back(store::path_display(path));
}

void LeftOut::add_written(const std::vector<ScanFileRecord>& batch, const std::vector<std::size_t>& refused) {
  std::vector<bool> is_refused(batch.size(), false);
  for (const std::size_t index : refused) {
    // Each index must be a place in `batch`, given once: every occurrence is counted.
    is_refused[index] = true;
    add(LeftOutReason::kNameNotUtf8, batch[index].path);
  }
  using Failure = extract::ExtractionError::Kind;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const ScanFileRecord& record = batch[i];
    if (is_refused[i]) continue;
    // The first match wins, so a file counts once. A size of exactly `kExtractionLimit` is not too
    // large, and a failure of another kind, such as `Deadline`, is not counted here.
    if (record.size > kExtractionLimit) {
      add(LeftOutReason::kContentsTooLarge, record.path);
    } else if (record.reader_failure == Failure::Io) {
      add(LeftOutReason::kFileUnreadable, record.path);
    } else if (record.reader_failure == Failure::Zip || record.reader_failure == Failure::Parse) {
      add(LeftOutReason::kDocumentUnreadable, record.path);
    }
  }
}

void LeftOut::merge(const LeftOut& other) {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    LeftOutKind& kind = kinds[i];
    kind.count += other.kinds[i].count;
    for (const std::string& example : other.kinds[i].examples) {
      // With two examples here and three in `other`, only the first of `other`'s is taken, while
      // the count grows by its full count.
      if (kind.examples.size() < kLeftOutExamples) kind.examples.push_back(example);
    }
  }
}

nlohmann::json left_out_json(const LeftOut& left_out) {
  nlohmann::json record = nlohmann::json::object();
  for (std::size_t i = 0; i < kLeftOutWords.size(); ++i) {
    const LeftOutKind& kind = left_out.kinds[i];
    // A reason with nothing left out has no member, and reads back as a count of 0.
    if (kind.count == 0) continue;
    record[std::string(kLeftOutWords[i])] = {{kCountMember, kind.count}, {kExamplesMember, kind.examples}};
  }
  return record;
}

bool LeftOut::empty() const {
  return std::all_of(kinds.begin(), kinds.end(), [](const LeftOutKind& kind) { return kind.count == 0; });
}

void record_scan_coverage(store::Connection& connection, std::int64_t root_id, bool whole, const LeftOut& left_out) {
  auto stored = memory::get_app_setting(connection, setting_key(root_id));
  const ScanCoverage before = stored ? coverage_from_text(*stored) : ScanCoverage{};
  // Once true, the flag stays true even when a later scan passes `whole` as false.
  const ScanCoverage after{before.indexed_whole || whole, left_out};
  const std::string text = setting_text(after);
  // The outer check is that the read succeeded, the inner that a record exists; a root without one
  // is written even when nothing was left out.
  if (stored && *stored && **stored == text) return;
  if (auto written = memory::set_app_setting(connection, setting_key(root_id), text); !written) {
    file_watch_log()->warn("{} e={}", kScanCoverageNotRecorded, written.error().message());
  }
}

ScanCoverage recorded_scan_coverage(store::Connection& connection, std::int64_t root_id) {
  auto stored = memory::get_app_setting(connection, setting_key(root_id));
  return stored ? coverage_from_text(*stored) : ScanCoverage{};
}

}  // namespace tarvo::file_watch
