#pragma once

// `AbsolutePathBuf`, the path value of the permission model and the sandbox
// records wherever a path must be absolute, and the lexical functions that
// make one on this machine: "~" expansion, normalisation, joining, making a
// path absolute against the current folder. Nothing here follows a link or
// tests for existence. The Windows grammar of the same operations, for path
// text written on a Windows machine, is windows_path.hpp.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvo::platform {

inline constexpr std::string_view kDeserializedWithoutBase = "AbsolutePathBuf deserialized without a base path";

// An absolute (rooted at "/"), lexically normalised path.
class AbsolutePathBuf {
 public:
  // `path` must be absolute; it is normalised.
  static std::optional<AbsolutePathBuf> from_absolute(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const std::string& native() const { return path_.native(); }

  bool operator==(const AbsolutePathBuf&) const = default;

 private:
  explicit AbsolutePathBuf(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The user's home folder (platform::user_home_dir), or nothing.
std::optional<std::filesystem::path> home_dir();

// "~" alone becomes the home folder; "~/" and more becomes the home folder
// joined with the rest (further "/" right after the "~" skipped). Any other
// path, or any path when there is no home folder, comes back unchanged.
std::filesystem::path expand_home_in_path(const std::filesystem::path& path);

// An absolute path normalised; a relative one joined onto the current folder
// first, which is read at each call and is the only thing that can fail.
tl::expected<AbsolutePathBuf, std::error_code> absolutize_path(const std::filesystem::path& path);

// expand_home_in_path, then absolutize_path.
tl::expected<AbsolutePathBuf, std::error_code> resolve_user_path(const std::filesystem::path& path);

// "~" expanded, then the path normalised when it is absolute; nothing when
// it is not. The current folder is never consulted.
std::optional<AbsolutePathBuf> require_absolute_path(const std::filesystem::path& path);

// `path` onto `base`, normalised: an absolute path stands for itself.
std::filesystem::path join_path_lexically(const std::filesystem::path& path, const std::filesystem::path& base);

// Whether a record reader may take `text` as an absolute path without a base
// folder: it must be absolute as written (before any "~" expansion), else
// kDeserializedWithoutBase.
tl::expected<void, std::string> deserialize_absolute_path_with_base(std::string_view text);

}  // namespace tarvo::platform
