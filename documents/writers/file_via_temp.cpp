// Writing through a temporary file; see file_via_temp.hpp.

#include "documents/writers/file_via_temp.hpp"

#include "common/files/atomic_file.hpp"
#include "common/os_error.hpp"

#include <system_error>

namespace tarvo::documents {

namespace fs = std::filesystem;

// Builds on two helpers: one swaps an existing file, the other only fills a free name.
tl::expected<void, std::string> write_file_via_temp(const fs::path& destination, std::string_view bytes,
                                                    bool replace) {
  // An empty path or one ending in a separator, such as "out/", stops here before any folder is
  // made.
  if (!destination.has_filename()) return tl::unexpected(std::string(kDestinationNeedsDirectory));
  // A bare file name lives in the current folder.
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  std::error_code error;
  fs::create_directories(folder, error);
  // An error is dropped when the folder turns out to exist, since that is all the write needs.
  if (error && fs::is_directory(folder)) error.clear();
  if (error) return tl::unexpected(common::os_error_text(error.value()));
  if (replace) {
    common::AtomicWriteOptions options;
    options.temp_prefix = ".tmp";
    // The prefix goes in through the options here, while the branch below adds it itself, so a
    // failed move reads alike both ways.
    options.rename_failure_prefix = std::string(kPersistFailedPrefix);
    return common::replace_file_atomically(destination, bytes, options);
  }
  auto placed = common::place_new_file(destination, bytes);
  if (placed) return {};
  // Only the move stage earns the prefix; a failure at an earlier stage returns its text bare.
  if (placed.error().stage == common::NewFileStage::kMove) {
    return tl::unexpected(std::string(kPersistFailedPrefix) + placed.error().text);
  }
  return tl::unexpected(placed.error().text);
}

}  // namespace tarvo::documents
