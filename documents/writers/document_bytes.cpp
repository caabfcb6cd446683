// A replaced document keeps its mode: the new file is created with the old
// file's permission bits (new files get 0644 before the umask).

#include "documents/writers/document_bytes.hpp"

#include "common/files/atomic_file.hpp"

#include <sys/stat.h>

namespace tarvo::documents {

tl::expected<void, std::string> write_document_bytes(const std::filesystem::path& path, std::string_view bytes) {
  common::AtomicWriteOptions options;
  options.what = "document";
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (replacing) options.mode = existing.st_mode & 07777;
  auto written = common::replace_file_atomically(path, bytes, options);
  if (!written) return tl::unexpected(written.error());
  // The umask narrowed the new file's bits; the old file had these.
  if (replacing) ::chmod(path.c_str(), options.mode);
  return {};
}

}  // namespace tarvo::documents
