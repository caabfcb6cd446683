/*
 * Reads a small text file, takes the path after its `gitdir:` key, resolves it against the folder
 * holding the file and returns it if it exists on disk. Each step that fails ends the work with a
 * text naming the file or the target.
 */
#include "protocol/gitdir_pointer.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "protocol/path_operations.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tarvo::protocol {

namespace fs = std::filesystem;

namespace {

// A length of 4096 bytes passes and 4097 is refused. The size known at open is tested first, so a
// large file is turned away before its content is read.
tl::expected<std::string, std::string> read_bounded_text(const fs::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) return tl::unexpected(file.error().message);
  const std::string too_large = fmt::format("file is larger than {} bytes", kGitdirPointerLimit);
  if (file->size() > kGitdirPointerLimit) return tl::unexpected(too_large);
  // One byte more than allowed, so a file that grew after the open is noticed.
  auto bytes = file->read_up_to(kGitdirPointerLimit + 1);
  if (!bytes) return tl::unexpected(bytes.error().message);
  if (bytes->size() > kGitdirPointerLimit) return tl::unexpected(too_large);
  if (!common::is_valid_utf8(*bytes)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

}  // namespace

tl::expected<fs::path, std::string> read_gitdir_pointer(const fs::path& git_file) {
  const std::string shown = git_file.string();
  auto text = read_bounded_text(git_file);
  if (!text) return tl::unexpected(fmt::format("Failed to read {} for gitdir pointer: {}", shown, text.error()));
  const std::string_view content = common::trim_white_space_view(*text);
  // The first colon splits key from path, so later ones stay in the path: `gitdir: a:b` gives
  // `a:b`. The key is trimmed too, so `gitdir : a` is accepted.
  const size_t colon = content.find(':');
  if (colon == std::string_view::npos || common::trim_white_space_view(content.substr(0, colon)) != "gitdir") {
    return tl::unexpected(
        fmt::format("Expected {} to contain a gitdir pointer, but it did not match `gitdir: <path>`.", shown));
  }
  const std::string_view target_text = common::trim_white_space_view(content.substr(colon + 1));
  if (target_text.empty()) {
    return tl::unexpected(fmt::format("Expected {} to contain a gitdir pointer, but it was empty.", shown));
  }
  const fs::path folder = git_file.parent_path();
  // A bare `.git` has an empty parent path, which leaves no folder to resolve a relative target
  // against.
  if (folder.empty() || !git_file.has_filename()) {
    return tl::unexpected(fmt::format("Unable to resolve parent directory for {}.", shown));
  }
  auto target = resolve_user_path_against(fs::path(std::string(target_text)), folder);
  if (!target) return tl::unexpected(fmt::format("Unable to resolve parent directory for {}.", shown));
  std::error_code error;
  // The error_code form does not throw. A failed status lookup gives false and is reported as a
  // target that does not exist.
  if (!fs::exists(*target, error)) {
    return tl::unexpected(fmt::format("Resolved gitdir path {} does not exist.", target->string()));
  }
  return *target;
}

}  // namespace tarvo::protocol
