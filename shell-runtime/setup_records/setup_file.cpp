#include "shell-runtime/setup_records/setup_file.hpp"

#include <cerrno>

namespace tarvo::shell_runtime {

tl::expected<std::optional<std::string>, common::FileReadError> read_setup_file(const std::filesystem::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) {
    if (file.error().missing() || file.error().os_error == ENOTDIR) return std::optional<std::string>();
    return tl::unexpected(std::move(file).error());
  }
  auto bytes = file->read_up_to(kSetupFileLimit + 1);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  if (bytes->size() > kSetupFileLimit) {
    return tl::unexpected(common::FileReadError{EFBIG, "the file is larger than " + std::to_string(kSetupFileLimit) +
                                                           " bytes"});
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace tarvo::shell_runtime
