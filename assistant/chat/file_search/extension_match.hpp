#pragma once

// The extension filter shared by the file search and the download history
// reader: only the text after the last dot of the final name counts, without
// regard to ASCII letter case, so "tar.gz" never matches and "pdf" matches
// "Report.Pdf". A name whose only dot is its first character (".env") has no
// extension.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarvo::assistant {

// The extension of the path's final name as it is written; none for "..", a
// name without a dot after its first character, or bytes that are not UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// True for an empty list; else whether the extension equals one entry. The
// entries are expected already normalised (no leading dots, trimmed).
bool extension_matches(const std::filesystem::path& path, std::span<const std::string> extensions);

}  // namespace tarvo::assistant
