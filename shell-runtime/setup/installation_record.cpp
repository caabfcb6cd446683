/*
 * Looks in one folder for an installation record and reduces it to a single fact: whether it
 * carries runtime state. The first of two candidate files that exists decides the outcome. A
 * candidate that exists but cannot be read, parsed or accepted ends the search with an error, so
 * the second file never stands in for a broken first one.
 */
#include "shell-runtime/setup/installation_record.hpp"

#include "common/os_error.hpp"
#include "platform/session/known_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordLimit = 8192;

// The file's text; none when it does not exist.
tl::expected<std::optional<std::string>, std::string> read_record(const fs::path& file) {
  // O_NOFOLLOW makes a symbolic link in the last component fail with ELOOP, which is reported as
  // an error and not as a missing file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return tl::unexpected("read protected sandbox installation record: " + common::os_error_text(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return tl::unexpected("read protected sandbox installation record: " + common::os_error_text(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk, so a huge file is dropped early: 8,192 bytes pass, 8,193 fail, and
    // at most 12,288 are ever held.
    if (text.size() > kRecordLimit) {
      ::close(fd);
      return tl::unexpected(std::string("sandbox installation record has an invalid length"));
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

std::optional<fs::path> installation_record_folder() {
  if (::geteuid() == 0) return fs::path("/var/lib/tarvo-shell");
  auto state = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!state) return std::nullopt;
  return *state / "tarvo-shell";
}

tl::expected<std::optional<InstallationRecord>, std::string> registered_core_key_path(const fs::path& folder) {
  const std::pair<fs::path, bool> files[] = {{folder / "registered-core" / "ProvisionedInstallation.json", true},
                                             {folder / "ProvisionedInstallation.json", false}};
  for (const auto& [file, registered] : files) {
    auto text = read_record(file);
    if (!text) return tl::unexpected(text.error());
    // Only a missing file moves on to the next candidate. An empty file yields an empty text,
    // which then fails the parse.
    if (!*text) continue;
    const auto record = nlohmann::json::parse(**text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return tl::unexpected(std::string("parse sandbox installation record"));
    const bool has_runtime = record.contains("runtime") && !record["runtime"].is_null();
    // A null `runtime` counts as missing. Under registered-core that is an error, while the other
    // file is accepted with has_runtime false.
    if (registered && !has_runtime) return tl::unexpected(std::string("Core installation record is missing runtime state"));
    return std::optional<InstallationRecord>(InstallationRecord{has_runtime});
  }
  return std::optional<InstallationRecord>{};
}

}  // namespace tarvo::shell_runtime
