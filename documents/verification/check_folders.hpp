#pragma once

// Where verification runs keep their rendered pages and receipts: a folder of
// the program's own under the per-user state folder, never beside the checked
// document, so that a check leaves the user's folders exactly as they were.
// Each run gets a fresh folder in it; old runs are pruned so the folder does
// not grow without end.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::documents {

// A run's folder is kept while it is younger than this or among the newest
// kKeptCheckFolders, so the pages of recent checks stay previewable.
inline constexpr std::chrono::hours kCheckFolderLifetime{24};
inline constexpr std::size_t kKeptCheckFolders = 32;

// $XDG_STATE_HOME/tarvo/document-checks (which may not exist yet), or
// nothing when no home folder can be found.
std::optional<std::filesystem::path> document_checks_folder();

// The name of one run's folder: the document's stem (at most 64 bytes),
// 16 hexadecimal digits of the SHA-256 of its canonical path, and the run's
// start in nanoseconds, so that runs over files of one stem in different
// folders never share a folder.
std::string check_folder_name(const std::filesystem::path& canonical_document,
                              std::chrono::system_clock::time_point started);

// Makes the checks folder (0700) when missing, prunes it, then creates the
// run's own folder (0700), which must not exist yet. Fails with
// "create QA directory: {reason}".
tl::expected<std::filesystem::path, std::string> create_check_folder(
    const std::filesystem::path& canonical_document, std::chrono::system_clock::time_point started);

// Removes every folder of `checks` older than kCheckFolderLifetime (by its
// modification time) that is not among the newest kKeptCheckFolders. Links
// and files are left alone, and nothing is followed out of `checks`.
void prune_check_folders(const std::filesystem::path& checks, std::chrono::system_clock::time_point now);

// Whether the canonical path `canonical` is the checks folder or lies
// inside it, as the checks folder resolves now: the read-only place whose
// rendered pages the preview and image tools may open beside the user's
// authorised roots.
bool is_in_document_checks(const std::filesystem::path& canonical);

}  // namespace tarvo::documents
