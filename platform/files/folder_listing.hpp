#pragma once

// The entries of one folder as its listing reports them, with each entry's
// own metadata (a link is described as itself, never as its target), read
// without a further lookup per entry beyond the one the listing needs.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::platform {

struct FolderEntry {
  std::string name;          // the name's bytes as the file system keeps them
  bool is_folder = false;    // a folder, not a link to one
  std::uint64_t size = 0;    // bytes
  std::int64_t mtime_s = 0;  // last modification, whole seconds since 1970 (negative before)
};

// Every entry of `folder` but "." and "..", in the listing's order; an entry
// whose metadata cannot be read (it vanished meanwhile) is left out. Fails
// with the system's error text when the folder cannot be opened.
tl::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder);

}  // namespace tarvo::platform
