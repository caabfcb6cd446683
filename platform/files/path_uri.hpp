#pragma once

// `PathUri`, the form in which the permission model holds, compares and
// combines paths whatever the syntax of the machine that wrote them: a
// `file` URL. Windows paths (drive and UNC) and POSIX paths have an ordinary
// URL form; whatever that form cannot carry faithfully (verbatim and device
// namespaces, a NUL, a server name the URL form would change, a path that
// would read as the other convention) is held in an opaque form carrying the
// path's bytes in unpadded base64url. All functions are pure.

#include "platform/files/absolute_path.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::platform {

enum class PathConvention { kPosix, kWindows };

// "POSIX" or "Windows".
std::string_view convention_name(PathConvention convention);

// The text that starts every opaque URI.
inline constexpr std::string_view kOpaquePrefix = "file:///%00/bad/path/";

class PathUri {
 public:
  // A URI from a host (none or non-empty) and a path starting with "/",
  // both already percent-encoded and valid; builders only.
  static PathUri from_parts(std::optional<std::string> host, std::string path);

  // The URL text; also the display form.
  const std::string& text() const { return text_; }
  const std::optional<std::string>& host() const { return host_; }
  // The URL path, starting with "/".
  std::string_view path() const { return std::string_view(text_).substr(path_start_); }
  bool is_opaque() const { return opaque_; }
  const std::optional<PathConvention>& convention() const { return convention_; }

  // The same text; path_uri_eq() is the path equality.
  bool operator==(const PathUri& other) const { return text_ == other.text_; }

 private:
  PathUri() = default;

  std::string text_;
  std::optional<std::string> host_;
  size_t path_start_ = 0;
  bool opaque_ = false;
  std::optional<PathConvention> convention_;
};

class PathUriError {
 public:
  enum class Kind {
    kInvalidFileUriPath,
    kJoinPathMustBeDescendant,
  };

  PathUriError(Kind kind, std::string field = {}) : kind_(kind), field_(std::move(field)) {}

  Kind kind() const { return kind_; }
  const std::string& field() const { return field_; }
  std::string message() const;

  bool operator==(const PathUriError&) const = default;

 private:
  Kind kind_;
  std::string field_;
};

// A native path of this machine (POSIX): ordinary when it is absolute valid
// UTF-8 that reads back as POSIX, else the opaque form of its bytes. Never
// fails.
PathUri path_uri_from_path(const std::filesystem::path& path);

// Path text read in `convention`; nothing when it is not an absolute path of
// that convention.
std::optional<PathUri> path_uri_from_native_string(std::string_view text, PathConvention convention);

// The opaque URI of `bytes`, and the bytes of an opaque URI text.
PathUri opaque_path_uri(std::string_view bytes);
std::optional<std::vector<uint8_t>> decode_opaque_path_uri(std::string_view text);

std::optional<PathConvention> path_uri_convention(const PathUri& uri);

// Same text; or, for two ordinary Windows URIs, the same host and the same
// decoded path with ASCII letters compared without regard to case. POSIX
// URIs compare byte for byte.
bool path_uri_eq(const PathUri& first, const PathUri& second);

// The path segments as written (views into `uri`), or nothing when a
// decoded segment holds a separator of those rules.
std::optional<std::vector<std::string_view>> path_uri_segments(const PathUri& uri, bool windows_rules);
std::optional<size_t> path_uri_segment_count(const PathUri& uri);

// Whether `uri` lies at or below `base`.
bool path_uri_starts_with(const PathUri& uri, const PathUri& base);

// A URI split into its segments (by its own convention's rules) once, for a
// caller that asks many descendant questions of the same URIs.
class SplitPathUri {
 public:
  explicit SplitPathUri(PathUri uri);

  const PathUri& uri() const { return uri_; }
  // False when a decoded segment holds a separator of the URI's rules.
  bool has_segments() const { return has_segments_; }
  size_t segment_count() const { return segments_.size(); }
  std::string_view segment(size_t index) const {
    return std::string_view(uri_.path().data() + segments_[index].offset, segments_[index].size);
  }
  // Whether the segment holds a "%", so that its decoded text may differ.
  bool segment_escaped(size_t index) const { return segments_[index].escaped; }

 private:
  struct Segment {
    size_t offset;  // into the path
    size_t size;
    bool escaped;
  };
  PathUri uri_;
  bool has_segments_ = false;
  std::vector<Segment> segments_;
};

// path_uri_starts_with on URIs split beforehand.
bool path_uri_starts_with(const SplitPathUri& uri, const SplitPathUri& base);

// Many bases, so that those a URI may lie at or below are found by its own
// segments rather than by a comparison with each (a policy of many roots
// asks for each of them). A POSIX base is keyed by its depth and its last
// segment; any other base is offered for every URI.
class PathUriBases {
 public:
  void add(const SplitPathUri& base, size_t id);
  // The ids of the bases that may hold `uri`, a superset of those for which
  // path_uri_starts_with holds, in no order.
  void candidates(const SplitPathUri& uri, std::vector<size_t>& out) const;

 private:
  std::unordered_map<std::string, std::vector<size_t>> keyed_;
  std::vector<size_t> everywhere_;
  std::vector<size_t> all_;
};

std::optional<PathUri> path_uri_parent(const PathUri& uri);
std::optional<std::string> path_uri_file_name(const PathUri& uri);

// Path text resolved against `base` in the base's convention: an absolute
// text replaces the base, ".." never removes a drive or a share.
tl::expected<PathUri, PathUriError> path_uri_join(const PathUri& base, std::string_view text);
// The same, and the result must lie at or below `base`.
tl::expected<PathUri, PathUriError> path_uri_join_descendant(const PathUri& base, std::string_view text);

// The native (POSIX) path a URI stands for; any URI that is not a POSIX path
// fails with kInvalidFileUriPath and the URI text.
tl::expected<AbsolutePathBuf, PathUriError> path_uri_to_absolute_path(const PathUri& uri);

}  // namespace tarvo::platform
