#pragma once

// What the file index knows of the files a live search finds: file id,
// classifier labels and index time, read once per search into a map keyed by
// canonical path. The index only enriches: a file missing from it is still
// found, a row whose file is gone is never reported, and an index that cannot
// be read leaves the search running without labels.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo::store {
class Connection;
}

namespace tarvo::assistant {

inline constexpr std::string_view kIndexUnavailablePrefix = "Index enrichment unavailable: ";

struct IndexEnrichment {
  // Canonical path -> {"doc_type", "file_id", "indexed_at", "topic_cluster"};
  // the labels are null for a file the classifier has not labelled.
  std::unordered_map<std::string, nlohmann::json> files;
  // Rows that could not be read or whose path could not be resolved.
  std::uint64_t skipped_rows = 0;
  // "Index enrichment unavailable: {error}" when the index could not be read.
  std::optional<std::string> error;
};

// `roots` are the canonical folders of the search. Of several rows for one
// file (one per root that holds it) the most recently indexed wins, on equal
// times the one with the lower id.
IndexEnrichment build_index_enrichment(store::Connection& connection, std::span<const std::filesystem::path> roots);

}  // namespace tarvo::assistant
