#pragma once

// The executor of find_files_on_disk: a live walk of the search roots that
// judges every file on its name, extension, size, index labels and one
// chosen time meaning, then sorts and pages the matches and reports what the
// search could not see (unknown times and labels, unreadable folders, depth
// and scan limits) so that the model never mistakes a gap for "no match".

#include "assistant/chat/file_search/chrome_downloads.hpp"

#include <tl/expected.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::store {
class Connection;
}

namespace tarvo::assistant {

// At most this many name-matching files have their metadata read per call.
inline constexpr std::uint64_t kScanCap = 10000;
inline constexpr std::size_t kUnknownExampleLimit = 10;

inline constexpr std::string_view kSearchScope = "live_filesystem_filename_and_metadata";
inline constexpr std::string_view kScopeNote =
    "Only current files under the listed authorized roots, with the declared hidden/depth settings. Missing or "
    "deleted provenance, other providers and removed files are not evidence of no matching event. Pagination is a "
    "fresh view; repeat if files change during a search.";
inline constexpr std::string_view kAnswerInstruction =
    "Read next_offset pages without asking the user to repeat the request. List all confirmed matches, distinguish "
    "unknown metadata from no matches, and disclose coverage errors and limits. Never substitute one timestamp "
    "meaning for another.";

// The search result, or the text that ends the call (no roots, a path
// outside them, arguments that contradict each other).
tl::expected<nlohmann::json, std::string> file_search_run(store::Connection& connection,
                                                          const nlohmann::json& arguments);

// The same, reading download times from `downloads`.
tl::expected<nlohmann::json, std::string> file_search_run(store::Connection& connection,
                                                          const nlohmann::json& arguments,
                                                          const ChromeDownloadSource& downloads);

// The executor bound to the find_files_on_disk catalogue entry.
tl::expected<nlohmann::json, std::string> find_files_on_disk_handler(store::Connection& connection,
                                                                     const nlohmann::json& arguments);

}  // namespace tarvo::assistant
