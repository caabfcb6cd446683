#pragma once

// The lasting copy of the unpacked extension that a root install links
// Debian's Chromium to. The folder a program runs from may be a build tree,
// a temporary unpack or a version about to be removed; a link to it goes
// stale for every user the moment it goes. So the extension is copied into a
// folder this program owns under /var/lib, one world-readable sub-folder per
// content (named by a digest of its files), and the link follows the copy
// of the running program's extension; older copies are removed.
//
//   auto copy = install_extension_copy(installed_extension_store(root), extension_folder);
//   // link /usr/share/chromium/extensions/tarvo-browser -> *copy, then
//   remove_other_extension_copies(installed_extension_store(root), *copy);

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::browser {

// The unpacked extension is small; anything larger is not it.
inline constexpr std::uintmax_t kExtensionCopyLimit = 64ull << 20;
inline constexpr int kExtensionCopyDepth = 8;

// `system_root`/var/lib/tarvo-browser-extension.
std::filesystem::path installed_extension_store(const std::filesystem::path& system_root);

// A digest (lower-case hex SHA-256) of the folder's regular files and
// sub-folders: their paths relative to it and their bytes. Fails on a link
// or special file inside, a walk deeper than kExtensionCopyDepth, or more
// than kExtensionCopyLimit bytes.
tl::expected<std::string, std::string> extension_folder_digest(const std::filesystem::path& folder);

// The copy of `source` in `store`, made (mode 0755 folders, 0644 files)
// when no copy of the same content is there yet. Fails with the first
// thing that failed; the store is then left as it was, but for a half-made
// copy's removal.
tl::expected<std::filesystem::path, std::string> install_extension_copy(const std::filesystem::path& store,
                                                                        const std::filesystem::path& source);

// Removes every copy in `store` but `kept`, once nothing links to them.
void remove_other_extension_copies(const std::filesystem::path& store, const std::filesystem::path& kept);

}  // namespace tarvo::browser
