#include "documents/presentation/model/deck_file.hpp"

#include "common/files/atomic_file.hpp"
#include "documents/presentation/model/pptx_package.hpp"
#include "documents/writers/document_bytes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarvo::documents {

tl::expected<std::uint64_t, std::string> save_pptx_file(const std::filesystem::path& destination, const PresentationSpec& deck) {
  auto bytes = pptx_package_write(deck);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  if (destination.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return tl::unexpected(document_save_failure(error.value(), destination.parent_path()));
  }
  common::AtomicWriteOptions options;
  options.what = "presentation";
  // A save killed before its rename leaves its temporary file beside the
  // deck; the next save of the folder takes those of dead writers away.
  common::remove_abandoned_temporary_files(destination.has_parent_path() ? destination.parent_path() : ".",
                                           options.temp_prefix);
  struct stat existing {};
  const bool replacing = ::stat(destination.c_str(), &existing) == 0;
  if (replacing) options.mode = existing.st_mode & 07777;
  if (auto written = common::replace_file_atomically(destination, *bytes, options); !written) {
    return tl::unexpected(document_save_failure(written.error(), destination.parent_path()));
  }
  // The temporary file's mode passed through the umask; the old file's mode
  // is what the user chose, so it is set again exactly.
  if (replacing && ::chmod(destination.c_str(), existing.st_mode & 07777) != 0) {
    return tl::unexpected(document_save_failure(errno, destination.parent_path()));
  }
  return static_cast<std::uint64_t>(bytes->size());
}

}  // namespace tarvo::documents
