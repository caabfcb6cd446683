#pragma once

// The find_files_on_disk arguments as the search runs them. Members that are
// null or of another JSON type than expected count as absent and take their
// defaults; only contradictions and unreadable dates fail, with the texts
// below (or the fixed parser texts of date_text.hpp).

#include <tl/expected.hpp>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarvo::assistant {

inline constexpr std::string_view kSizeBoundsReversed = "min_size_bytes must not exceed max_size_bytes";
inline constexpr std::string_view kInvalidTimeField = "invalid time_field";
inline constexpr std::string_view kDayWithBounds = "day and explicit time bounds are mutually exclusive";
inline constexpr std::string_view kInvalidDate = "invalid date";
inline constexpr std::string_view kWindowReversed = "time_after must precede time_before";

inline constexpr std::string_view kDefaultSortOrder = "recently_modified";
inline constexpr std::uint32_t kDefaultMaxDepth = 8;
inline constexpr std::uint32_t kMaxDepthLimit = 64;
inline constexpr std::uint64_t kDefaultPageLimit = 50;
inline constexpr std::uint64_t kPageLimitCap = 200;

struct FileSearchRequest {
  std::vector<std::filesystem::path> roots;
  std::vector<std::string> extensions;
  // Lower-case; compared with the lower-case file name.
  std::optional<std::string> substring;
  // Case-insensitive, found anywhere in the file name.
  std::shared_ptr<const re2::RE2> name_regex;
  bool regex_did_not_compile = false;
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::string> doc_type;
  std::optional<std::string> topic_cluster;
  // "modified", "created", "indexed" or "downloaded".
  std::optional<std::string> time_field;
  bool has_window = false;
  std::optional<std::int64_t> window_start;
  std::optional<std::int64_t> window_end;
  // YYYY-MM-DD.
  std::optional<std::string> day;
  std::chrono::system_clock::time_point local_now;
  std::string sort_by = std::string(kDefaultSortOrder);
  std::uint32_t max_depth = kDefaultMaxDepth;
  bool include_hidden = false;
  std::uint64_t offset = 0;
  std::uint64_t limit = kDefaultPageLimit;
};

// `roots` are the search roots already resolved from the arguments' "path".
tl::expected<FileSearchRequest, std::string> read_file_search_request(const nlohmann::json& arguments,
                                                                      std::vector<std::filesystem::path> roots);

// The same with the local time to read "today" and "yesterday" from.
tl::expected<FileSearchRequest, std::string> read_file_search_request(const nlohmann::json& arguments,
                                                                      std::vector<std::filesystem::path> roots,
                                                                      std::chrono::system_clock::time_point now);

// A text member read as an RFC 3339 date-time in Unix seconds; none when the
// member is absent or not a text.
tl::expected<std::optional<std::int64_t>, std::string> parse_time_arg(const nlohmann::json& arguments,
                                                                      std::string_view name);

}  // namespace tarvo::assistant
