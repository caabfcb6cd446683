#pragma once

// The files of a root that its last complete scan left out by their type,
// counted by extension and kept in the app settings, so the workspace view
// can say what was not indexed and which extensions would bring it in.

#include "store/connection.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarvo::file_watch {

// Extension ("" for a name without one) -> number of files.
using SkippedTypes = std::map<std::string, std::uint64_t>;

inline constexpr std::string_view kSkippedTypesSettingPrefix = "file_watch.skipped_types.";
inline constexpr std::string_view kSkippedTypesNotRecorded = "scan: files skipped by type could not be recorded";

// Stores the counts of `root_id`, writing only when they changed.
void record_skipped_types(store::Connection& connection, std::int64_t root_id, const SkippedTypes& skipped);

// The counts the last complete scan of `root_id` recorded; empty when none
// were recorded or the record cannot be read.
SkippedTypes recorded_skipped_types(store::Connection& connection, std::int64_t root_id);

}  // namespace tarvo::file_watch
