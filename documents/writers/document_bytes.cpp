// A replaced document keeps its mode: the new file is created with the old
// file's permission bits (new files get 0644 before the umask).

#include "documents/writers/document_bytes.hpp"

#include "common/files/atomic_file.hpp"
#include "common/os_error.hpp"
#include "store/storage_fault.hpp"

#include <sys/stat.h>

#include <charconv>

namespace tarvo::documents {
namespace {

// Saves finished bytes through the atomic replace and turns a failure into the sentence shown to
// the user. The write takes its mode from the file it replaces, and its error number goes to one
// overload of document_save_failure. The other overload first digs that number out of a system
// text, so both name disk faults alike.
constexpr std::string_view kErrorNumberLead = "(os error ";

// "disk full (os error 28)" gives 28. A number that overflows int, no digits, or a missing closing
// parenthesis gives none.
std::optional<int> error_number_in(std::string_view text) {
  const std::size_t lead = text.find(kErrorNumberLead);
  if (lead == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + lead + kErrorNumberLead.size();
  const char* last = text.data() + text.size();
  int number = 0;
  const auto [end, fault] = std::from_chars(first, last, number);
  // The end test must come before the dereference, since the view has nothing readable past its
  // last byte.
  if (fault != std::errc() || end == last || *end != ')') return std::nullopt;
  return number;
}

}  // namespace

std::string document_save_failure(int error_number, const std::filesystem::path& folder) {
  if (const auto fault = store::storage_fault_of_errno(error_number)) return store::storage_fault_text(*fault, folder);
  return common::os_error_text(error_number);
}

std::string document_save_failure(std::string_view system_text, const std::filesystem::path& folder) {
  const auto number = error_number_in(system_text);
  if (const auto fault = number ? store::storage_fault_of_errno(*number) : std::nullopt) {
    return store::storage_fault_text(*fault, folder);
  }
  return std::string(system_text);
}

tl::expected<void, std::string> write_document_bytes(const std::filesystem::path& path, std::string_view bytes) {
  common::AtomicWriteOptions options;
  options.what = "document";
  struct stat existing {};
  // A missing path or something other than a regular file leaves the default mode in options.
  const bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (replacing) options.mode = existing.st_mode & 07777;
  auto written = common::replace_file_atomically(path, bytes, options);
  if (!written) return tl::unexpected(document_save_failure(written.error(), path.parent_path()));
  // The umask narrowed the new file's bits; the old file had these.
  if (replacing) ::chmod(path.c_str(), options.mode);
  return {};
}

}  // namespace tarvo::documents
