#include "platform/files/opener.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

namespace tarvo::platform {

namespace {

// Enough of a file's beginning to recognise its kind.
constexpr size_t kSniffBytes = 4096;

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && common::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// C0 controls, DEL and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Length of the valid UTF-8 sequence at the start of `text`, 0 when invalid.
tl::expected<OpenTarget, std::string> resolve_web_address(std::string_view text) {
  auto address = common::Url::parse(text);
  if (!address) return tl::unexpected(fmt::format("invalid web address: {}", address.error()));
  const bool has_host = address->host() && !address->host()->empty();
  if (!has_host || has_control_character(text)) return tl::unexpected(std::string("invalid web address"));
  return OpenTarget{.kind = OpenTarget::Kind::web, .text = address->serialize(), .path = {}};
}

// Makes the path absolute and follows every link; a target that does not
// exist fails with the text exactly as the caller gave it.
tl::expected<OpenTarget, std::string> canonical_target(const std::string& path, std::string_view given) {
  const auto not_found = [&] { return tl::unexpected(fmt::format("file not found: {}", given)); };
  if (path.empty() || path.find('\0') != std::string::npos) return not_found();
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return not_found();
  std::filesystem::path canonical(resolved.get());
  return OpenTarget{.kind = OpenTarget::Kind::local, .text = common::lossy_utf8(canonical.native()), .path = canonical};
}

std::string read_head(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string head(kSniffBytes, '\0');
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

bool has_desktop_entry_name(const std::filesystem::path& file) {
  return common::ascii_lower(file.extension().string()) == ".desktop";
}

}  // namespace

tl::expected<OpenTarget, std::string> resolve_open_target(std::string_view text) {
  if (starts_with_ascii_case_insensitive(text, "https://") || starts_with_ascii_case_insensitive(text, "http://")) {
    return resolve_web_address(text);
  }
  if (starts_with_ascii_case_insensitive(text, "file://")) {
    auto address = common::Url::parse(text);
    if (!address) return tl::unexpected(fmt::format("invalid file link: {}", address.error()));
    const auto path = address->to_file_path();
    if (!path) return tl::unexpected(std::string("file link is not a local path"));
    return canonical_target(path->native(), text);
  }
  return canonical_target(std::string(text), text);
}

tl::expected<void, std::string> check_openable(const std::filesystem::path& canonical, std::string_view shown) {
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) return tl::unexpected(fmt::format("file not found: {}", shown));
  if (S_ISDIR(info.st_mode)) return {};
  if (!S_ISREG(info.st_mode)) {
    return tl::unexpected(fmt::format("refused to open {}: it is neither a regular file nor a folder", shown));
  }
  const std::string head = read_head(canonical);
  const bool program = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || head.starts_with("#!") ||
                       has_desktop_entry_name(canonical) ||
                       is_program_content_type(guess_content_type(canonical, head));
  if (program) {
    return tl::unexpected(
        fmt::format("refused to open {}: programs, scripts and desktop entries are not opened from Tarvo", shown));
  }
  return {};
}

tl::expected<void, std::string> shell_open_path(std::string_view text, DesktopLauncher& launcher) {
  auto target = resolve_open_target(text);
  if (!target) return tl::unexpected(std::move(target).error());
  std::string uri = target->text;
  if (target->kind == OpenTarget::Kind::local) {
    if (auto openable = check_openable(target->path, text); !openable) return openable;
    uri = file_uri(target->path);
  }
  if (auto opened = launcher.open_uri(uri); !opened) {
    return tl::unexpected(fmt::format("open failed: {}", opened.error()));
  }
  return {};
}

tl::expected<RevealTarget, std::string> resolve_reveal_target(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    return tl::unexpected(fmt::format("file not found: {}", text));
  }
  auto target = resolve_open_target(text);
  if (!target) return tl::unexpected(std::move(target).error());
  if (target->kind == OpenTarget::Kind::web) return RevealTarget{.item_uri = target->text, .folder_uri = std::nullopt};
  // A folder is never a program, so the fallback needs no check.
  return RevealTarget{.item_uri = file_uri(target->path), .folder_uri = file_uri(target->path.parent_path())};
}

tl::expected<void, std::string> show_reveal_target(const RevealTarget& target, DesktopLauncher& launcher) {
  auto shown = launcher.show_item(target.item_uri);
  if (shown) return {};
  if (!target.folder_uri) return tl::unexpected(fmt::format("reveal failed: {}", shown.error()));
  // Without a file manager on the session bus the holding folder still
  // brings the user next to the item. The call above has ended (answered,
  // failed or timed out, its late answer dropped), so only one of the two
  // ever opens a window.
  if (auto opened = launcher.open_folder(*target.folder_uri); !opened) {
    return tl::unexpected(fmt::format("reveal failed: {}", opened.error()));
  }
  return {};
}

}  // namespace tarvo::platform
