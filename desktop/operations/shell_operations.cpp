/*
 * Answers questions about permissions, the program's own build and attachment types, and runs
 * command bodies on a pool. The permission functions build on each other: configuring takes a
 * snapshot, picks at most one permission and asks for it, and asking ends in a new snapshot. The
 * build identity is likewise made in two steps, finding the executable's path and then describing
 * that file.
 */
#include "desktop/operations/shell_operations.hpp"

#include "common/text/ascii.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "desktop/computer_use/cua_backend.hpp"
#include "sandbox/runtime_integrity.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace tarvo::desktop {

namespace {

constexpr std::uint32_t kPermissionImageLongEdge = 1280;

// Kept in lower case without the dot, because the extension is lowered before it is compared.
constexpr std::array<std::string_view, 16> kAttachmentExtensions = {
    "png", "jpg", "jpeg", "webp", "pdf", "txt", "doc", "docx", "odt", "rtf", "ppt", "pptx", "xls", "xlsx", "csv", "tsv",
};

// The last component of a path, with trailing "/" and "." components
// ignored; empty when there is none (a root, "." or an empty path).
std::string_view file_name_of(std::string_view path) {
  // Each round strips slashes and then one "/."; removing the dot can uncover more slashes, hence
  // the loop. "a/b/./" becomes "a/b/.", then "a/b", and the answer is "b".
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      if (path.empty()) return {};
      continue;
    }
    break;
  }
  if (path == "/") return {};
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The screenshot permission is read from this process, while computer use is described by the side
// the client reached: the service when it is connected, this process otherwise.
PermissionStatus desktop_permission_snapshot() {
  PermissionStatus status;
  status.screenshot = cua_backend_info_in_process()->screen_recording;
  const CuaClient client = connect_cua_client_or_fallback(kPermissionImageLongEdge);
  auto info = client.is_service() ? cua_backend_info_service() : cua_backend_info_in_process();
  if (info) {
    status.computer_use = std::move(*info);
  } else {
    status.service_error = std::move(info).error();
  }
  return status;
}

// The query's answer is used only for its failure; the state returned is read again afterwards.
// Accessibility goes through the primary query and the desktop screen through the secondary one.
tl::expected<PermissionStatus, std::string> ask_desktop_permission(DesktopPermissionKind kind) {
  if (kind != DesktopPermissionKind::screenshot) {
    const CuaClient client = connect_cua_client_or_fallback(kPermissionImageLongEdge);
    auto asked = kind == DesktopPermissionKind::desktop_screen ? cua_secondary_permission_status(client)
                                                               : cua_primary_permission_status(client);
    if (!asked) return tl::unexpected(std::move(asked).error());
  }
  return desktop_permission_snapshot();
}

tl::expected<PermissionStatus, std::string> configure_desktop_permissions() {
  const PermissionStatus status = desktop_permission_snapshot();
  if (status.screenshot != kPermissionGranted) return ask_desktop_permission(DesktopPermissionKind::screenshot);
  // When the backend could not describe itself, `computer_use` is empty, both tests are skipped
  // and the snapshot is returned with its `service_error`.
  if (status.computer_use && status.computer_use->screen_recording != kPermissionGranted) {
    return ask_desktop_permission(DesktopPermissionKind::desktop_screen);
  }
  if (status.computer_use && status.computer_use->accessibility != kPermissionGranted) {
    return ask_desktop_permission(DesktopPermissionKind::accessibility);
  }
  return status;
}

tl::expected<void, std::string> verify_shell_components() {
  const auto verified = sandbox::verified_shell_runtime();
  if (!verified) return tl::unexpected(verified.error().message());
  return {};
}

tl::expected<std::string, std::string> current_exe_identity() {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length < 0) return tl::unexpected(common::os_error_text(errno));
  // readlink writes no terminating null and returns the length, so the buffer is cut to exactly
  // the path.
  target.resize(static_cast<size_t>(length));
  return exe_identity_of(target);
}

tl::expected<std::string, std::string> exe_identity_of(const std::filesystem::path& executable) {
  struct stat info {};
  if (::stat(executable.c_str(), &info) != 0) return tl::unexpected(common::os_error_text(errno));
  // Has to come before the casts below, where a negative number of seconds would wrap to a huge
  // unsigned one.
  if (info.st_mtim.tv_sec < 0) return tl::unexpected(std::string("second time provided was later than self"));
  const auto nanoseconds = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                           static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
  // fmt cannot write 128-bit numbers; split at 10^18.
  constexpr std::uint64_t kSplit = 1'000'000'000'000'000'000ull;
  const auto high = static_cast<std::uint64_t>(nanoseconds / kSplit);
  const auto low = static_cast<std::uint64_t>(nanoseconds % kSplit);
  // The low part is padded to 18 digits so that its zeros survive: 1000000000 seconds and 5
  // nanoseconds split into 1 and 5 and must be written 1000000000000000005, not 15.
  const std::string time = high == 0 ? fmt::format("{}", low) : fmt::format("{}{:018}", high, low);
  return fmt::format("{}:{}:{}", store::path_display(executable), static_cast<std::uint64_t>(info.st_size), time);
}

// Only the text after the last dot counts: "report.PDF" passes, "notes.tar.gz" is judged by "gz"
// and refused. A name whose only dot comes first, such as ".pdf", has no extension. The file
// itself is not opened.
bool is_supported_attachment_ext(const std::filesystem::path& path) {
  const std::string_view name = file_name_of(path.native());
  if (name.empty() || name == "..") return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!common::is_valid_utf8(extension)) return false;
  const std::string lower = common::ascii_lower(extension);
  return std::find(kAttachmentExtensions.begin(), kAttachmentExtensions.end(), lower) != kAttachmentExtensions.end();
}

// Blocks the calling thread until the body has ended. The two failures stay apart: the outer
// result tells whether the body could be joined, the inner one is the body's own answer, handed on
// as it is.
CommandResult run_blocking_command_body(std::function<CommandResult()> body, common::TaskPool& pool) {
  auto joined = pool.submit(std::move(body)).join();
  if (!joined) return tl::unexpected(std::move(joined).error());
  return std::move(*joined);
}

}  // namespace tarvo::desktop
