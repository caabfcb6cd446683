#include "shell-runtime/setup_records/setup_error_report.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "shell-runtime/setup_records/setup_file.hpp"

#include <cerrno>
#include <unistd.h>

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;

fs::path setup_error_report_path(const fs::path& parvi_home) {
  return parvi_home / ".sandbox" / "setup_error.json";
}

tl::expected<std::optional<SetupErrorReport>, SetupError> read_setup_error_report(const fs::path& parvi_home) {
  const fs::path path = setup_error_report_path(parvi_home);
  const std::string shown = common::lossy_utf8(path.string());
  auto bytes = read_setup_file(path);
  if (!bytes) return tl::unexpected(SetupError::with_context("read " + shown, SetupError(bytes.error().message)));
  if (!*bytes) return std::optional<SetupErrorReport>();
  auto report = read_setup_error_report(std::string_view(**bytes));
  if (!report) return tl::unexpected(SetupError::with_context("parse " + shown, SetupError(report.error().message())));
  return std::optional<SetupErrorReport>(std::move(*report));
}

tl::expected<void, SetupError> remove_setup_error_report(const fs::path& parvi_home) {
  const fs::path path = setup_error_report_path(parvi_home);
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return tl::unexpected(SetupError::with_context("remove " + common::lossy_utf8(path.string()),
                                                 SetupError(common::os_error_text(errno))));
}

std::optional<SetupFailure> find_setup_failure(const SetupError& error) {
  for (const auto& layer : error.layers()) {
    if (layer.failure) return layer.failure;
  }
  return std::nullopt;
}

}  // namespace tarvo::shell_runtime
