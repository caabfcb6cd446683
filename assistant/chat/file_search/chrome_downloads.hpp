#pragma once

// The "downloaded" time source of the file search: completed downloads from
// the Chrome profiles' History databases, for files inside the search roots.
// Each History is read from a private copy taken while the browser may be
// writing it; a copy that changed while it was taken is refused rather than
// read half-changed, and the live database is never opened.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kDownloadSnapshotChanged =
    "Chrome download database changed during snapshot; coverage incomplete";
inline constexpr std::string_view kInvalidHistoryFilename = "invalid history filename";

// Where the download history lives. Without a profiles folder (the program
// configures none) there is nothing to read.
struct ChromeDownloadSource {
  // The browser's user-data folder, whose subfolders are the profiles.
  std::optional<std::filesystem::path> profiles_folder;
  // Called with a profile's History path after its files were copied and
  // before the copy is checked; lets a test change the files in between.
  std::function<void(const std::filesystem::path& history)> after_copy;
};

struct ChromeDownloadScan {
  // "{History path}: {why}" per profile that could not be read, in order.
  std::vector<std::string> coverage_errors;
  // Canonical path -> its time evidence, each with a "profile" member.
  std::unordered_map<std::string, nlohmann::json> downloads;
  std::uint64_t profiles_read = 0;
};

ChromeDownloadScan chrome_downloads_read(const ChromeDownloadSource& source,
                                         std::span<const std::filesystem::path> roots,
                                         std::span<const std::string> extensions);

}  // namespace tarvo::assistant
