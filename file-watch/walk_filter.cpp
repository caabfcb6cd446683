// Walk filter and the indexable-extension set.

#include "file-watch/walk_filter.hpp"

#include "common/text/ascii.hpp"
#include "common/config_env.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>

namespace tarvo::file_watch {
namespace {

// Entries carry no dot and are in lower case because lookups are made with lower-cased text; one
// written "PDF" would never match.
constexpr std::array<std::string_view, 74> kBuiltInExtensions = {
    "pdf",  "docx", "doc",  "xlsx",     "xls",  "pptx", "ppt",  "txt",  "md",   "markdown", "rtf",  "odt",
    "ods",  "odp",  "pages", "numbers", "key",  "epub", "mobi", "csv",  "tsv",  "jpg",      "jpeg", "png",
    "heic", "heif", "gif",  "bmp",      "tiff", "tif",  "webp", "psd",  "sketch", "fig",    "ai",   "indd",
    "xd",   "mp4",  "mov",  "mkv",      "avi",  "webm", "m4v",  "wmv",  "flv",  "mpg",      "mpeg", "mp3",
    "flac", "m4a",  "wav",  "aac",      "ogg",  "opus", "aiff", "zip",  "rar",  "7z",       "tar",  "gz",
    "bz2",  "xz",   "tgz",  "dmg",      "iso",  "img",  "pkg",  "exe",  "msi",  "deb",      "rpm",  "appimage",
    "apk",  "ipa"};

// "lost+found" is where fsck puts recovered pieces of a file system; like the
// system folders of other platforms it holds nothing the user filed.
constexpr std::array<std::string_view, 16> kExcludedFolderNames = {
    "env",          "out",          "venv",        "Pods",         "dist",          "build",
    "target",       "vendor",       ".gradle",     "__MACOSX",     "__pycache__",   "node_modules",
    "$RECYCLE.BIN", "$Recycle.Bin", "System Volume Information",   "lost+found"};

// Matched against the end of a folder's name, case included: "Notes.app" is left out with its
// contents, while "Notes.APP" is not matched.
constexpr std::array<std::string_view, 12> kExcludedFolderSuffixes = {
    ".app",       ".framework", ".bundle",    ".kext",      ".plugin",      ".photoslibrary",
    ".musiclibrary", ".dSYM",   ".tvlibrary", ".xcodeproj", ".xcworkspace", ".pbproj"};

// These stay out even when TARVO_INDEX_EXTRA names "ini" or "db", since the name is tested before
// the extension.
constexpr std::array<std::string_view, 2> kExcludedFileNames = {"desktop.ini", "Thumbs.db"};

bool contains(auto const& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A path that ends in a separator, or is just "/", has an empty filename(), so its whole text
// stands in for the name.
std::string entry_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty()) return path.native();
  return name.native();
}

}  // namespace

ExtensionSet indexable_extensions() {
  ExtensionSet set;
  for (const auto ext : kBuiltInExtensions) set.emplace(ext);
  const auto extra = common::ConfigEnv::instance().get(kIndexExtraVariable);
  if (!extra) return set;
  std::string_view rest = *extra;
  while (true) {
    const auto comma = rest.find(',');
    // With no comma left, substr(0, npos) takes the whole remainder. The value " .PSB,, raw" adds
    // "psb" and "raw"; the empty piece between the commas is dropped.
    std::string_view piece = common::trim_white_space_view(rest.substr(0, comma));
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    if (!piece.empty()) set.insert(common::ascii_lower(piece));
    // The last piece is handled before this exit. Without it npos + 1 wraps to 0, nothing is
    // removed and the loop never ends.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return set;
}

std::optional<std::string> file_extension(std::string_view name) {
  // The last dot of ".." is at index 1, so the test for a leading dot below would let it through
  // with an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!common::is_valid_utf8(ext)) return std::nullopt;
  return common::ascii_lower(ext);
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty()) return std::nullopt;
  return file_extension(name.native());
}

// An empty extension, as "notes." yields, never qualifies. Lower-casing here lets callers pass an
// extension in any case.
bool is_indexable_extension(const ExtensionSet& extensions, const std::optional<std::string>& ext) {
  if (!ext || ext->empty()) return false;
  return extensions.contains(common::ascii_lower(*ext));
}

// A link, even one to a directory, takes the file rules: one named "node_modules" goes out for
// having no extension, while "photo.jpg" stays if "jpg" is in the set.
bool is_excluded_entry(const WalkEntry& entry, const ExtensionSet& extensions) {
  const std::string name = entry_name(entry.path);
  // The names "." and ".." are exempt so that a folder given that way does not count as hidden.
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") return true;
  if (entry.is_dir && !entry.is_link) {
    if (contains(kExcludedFolderNames, name)) return true;
    return std::any_of(kExcludedFolderSuffixes.begin(), kExcludedFolderSuffixes.end(),
                       [&](std::string_view suffix) { return name.ends_with(suffix); });
  }
  if (contains(kExcludedFileNames, name)) return true;
  return !is_indexable_extension(extensions, file_extension(name));
}

// Must keep in step with is_excluded_entry: a file reported here fails the same final extension
// test there.
bool is_skipped_by_type(const WalkEntry& entry, const ExtensionSet& extensions) {
  if (entry.is_dir || entry.is_link) return false;
  const std::string name = entry_name(entry.path);
  if (name.empty() || name.front() == '.' || contains(kExcludedFileNames, name)) return false;
  return !is_indexable_extension(extensions, file_extension(name));
}

}  // namespace tarvo::file_watch
