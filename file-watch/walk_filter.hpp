#pragma once

// Which entries of a root folder the scan looks at: hidden entries, folders
// of build tools, package managers and the operating system, bundles, two
// system files and every file whose extension is not indexable are skipped.
// A skipped folder is skipped with everything below it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarvo::file_watch {

// Extensions without the leading dot, ASCII letters in lower case.
using ExtensionSet = std::unordered_set<std::string>;

inline constexpr std::string_view kIndexExtraVariable = "TARVO_INDEX_EXTRA";

// An entry as the walk produces it. A symbolic link counts as a link, never
// as a directory, whatever it points to.
struct WalkEntry {
  std::filesystem::path path;
  bool is_dir = false;
  bool is_link = false;
};

// The built-in extensions plus those named in TARVO_INDEX_EXTRA, read now.
ExtensionSet indexable_extensions();

bool is_excluded_entry(const WalkEntry& entry, const ExtensionSet& extensions);

// A regular file left out only because its extension is not indexable (not
// hidden, not one of the system files): the files a user may want added.
bool is_skipped_by_type(const WalkEntry& entry, const ExtensionSet& extensions);

bool is_indexable_extension(const ExtensionSet& extensions, const std::optional<std::string>& ext);

// The text after the last "." of a file name when that dot is not the name's
// first character, ASCII letters lower-cased; none when there is no such dot,
// for "..", or when the text is not valid UTF-8. "notes." gives "".
std::optional<std::string> file_extension(std::string_view name);

// The extension of a path's last component, by the rule above.
std::optional<std::string> path_extension(const std::filesystem::path& path);

}  // namespace tarvo::file_watch
