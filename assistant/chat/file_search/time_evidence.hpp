#pragma once

// Every time the file search knows about a file is one time evidence object:
// {"source", "time_local", "time_utc", "timestamp"}, the timestamp in whole
// Unix seconds and the two RFC 3339 texts of that instant (null outside the
// years 0000 to 9999). A file is judged only on evidence of the time meaning
// the model chose, never on another.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kSourceFilesystemModified = "filesystem_modified";
inline constexpr std::string_view kSourceFilesystemCreated = "filesystem_created";
inline constexpr std::string_view kSourceIndexedAt = "tarvo_indexed_at";
inline constexpr std::string_view kSourceChromeDownload = "chrome_download_completed";

nlohmann::json format_file_time(std::int64_t seconds, std::string_view source);

// The instant as RFC 3339 in the computer's time zone with the offset in
// force then ("2024-05-01T14:34:56+02:00"); none outside the years 0000 to
// 9999.
std::optional<std::string> local_time_text(std::int64_t seconds);

// The same with the fraction of a second as the clock gives it: 3, 6 or 9
// digits, none when it is zero.
std::string local_time_text(std::chrono::system_clock::time_point time);

// Keeps, in order, the evidence objects whose integer "timestamp" lies in
// [start, end) (a missing bound does not limit); drops everything else.
void retain_evidence_in_window(nlohmann::json& evidence, std::optional<std::int64_t> start,
                               std::optional<std::int64_t> end);

}  // namespace tarvo::assistant
