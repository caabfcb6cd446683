/*
 * Assembles `file` URIs from encoded parts and answers questions about them: equality, descent,
 * parent, file name and native path. Opacity and convention are settled once, when from_parts
 * builds the text, and the functions below rely on those stored answers. Comparisons and
 * conversions go through path_uri_segments, which refuses a path whose escapes hide a separator,
 * and that refusal becomes a negative answer or an error. For many descent questions, URIs are
 * split beforehand, PathUriBases narrows the bases to candidates, and path_uri_starts_with gives
 * the final answer.
 */
#include "platform/files/path_uri.hpp"

#include "common/text/base64url.hpp"
#include "common/text/unicode.hpp"
#include "common/url/path_uri_codec.hpp"

#include <fmt/format.h>

namespace tarvo::platform {

using namespace common::path_uri_detail;

namespace {

constexpr std::string_view kFileScheme = "file://";

bool is_separator_byte(uint8_t c) { return c == '/' || c == '\\'; }

// The opening bytes tell plain POSIX text from UTF-16LE Windows text. `C:` is 43 00 3A 00, so u0
// is 0x43 and u1 is 0x3A, a drive; 2F 00 2F 00 is a pair of separators. Bytes of neither shape
// have no convention.
std::optional<PathConvention> opaque_convention(const std::vector<uint8_t>& b) {
  if (b.empty()) return std::nullopt;
  // A zero after the slash may be the high half of a UTF-16 unit, so `//` stored as 2F 00 2F 00
  // must fall through to the Windows tests.
  if (b[0] == '/' && (b.size() == 1 || b[1] != 0)) return PathConvention::kPosix;
  if (b.size() % 2 != 0 || b.size() < 4) return std::nullopt;
  const uint32_t u0 = b[0] | (uint32_t{b[1]} << 8);
  const uint32_t u1 = b[2] | (uint32_t{b[3]} << 8);
  if (u0 < 0x80 && is_ascii_letter(static_cast<char>(u0)) && u1 == ':') return PathConvention::kWindows;
  if (u0 < 0x80 && u1 < 0x80 && is_separator_byte(u0) && is_separator_byte(u1)) return PathConvention::kWindows;
  return std::nullopt;
}

// A host implies Windows, because a UNC server is what fills it. Without one the first non-empty
// segment decides: `/C:/x` is Windows, `/home/x` is POSIX.
std::optional<PathConvention> ordinary_convention(const std::optional<std::string>& host, std::string_view path) {
  if (host) return PathConvention::kWindows;
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  const size_t end = path.find('/', start);
  const std::string_view first = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
  return is_drive_segment(first) ? PathConvention::kWindows : PathConvention::kPosix;
}

// The decoded text of a segment for comparisons: as written when it holds
// no escape, which is nearly always.
struct Decoded {
  // Points into the caller's segment or into `storage`, so it must not be used after either is
  // gone.
  std::string_view view;
  std::string storage;
};

Decoded decode(std::string_view segment) {
  Decoded d;
  if (!has_escape(segment)) {
    d.view = segment;
    return d;
  }
  d.storage = percent_decode(segment);
  d.view = d.storage;
  return d;
}

// Compares the written forms first and decodes only when an escape could make up the difference:
// `%41` and `a` differ as written but match as `A` and `a`.
bool windows_segment_matches(std::string_view base, std::string_view uri) {
  if (ascii_equal_ignoring_case(base, uri)) return true;
  if (!has_escape(base) && !has_escape(uri)) return false;
  std::string decoded_base = percent_decode(base);
  std::string decoded_uri = percent_decode(uri);
  // A segment that does not decode to UTF-8 is compared in its written form.
  if (!common::is_valid_utf8(decoded_base)) decoded_base = std::string(base);
  if (!common::is_valid_utf8(decoded_uri)) decoded_uri = std::string(uri);
  return ascii_equal_ignoring_case(decoded_base, decoded_uri);
}

PathUriError invalid_path(std::string text) {
  return PathUriError(PathUriError::Kind::kInvalidFileUriPath, std::move(text));
}

}  // namespace

std::string_view convention_name(PathConvention convention) {
  return convention == PathConvention::kWindows ? "Windows" : "POSIX";
}

PathUri PathUri::from_parts(std::optional<std::string> host, std::string path) {
  PathUri uri;
  uri.text_.reserve(kFileScheme.size() + (host ? host->size() : 0) + path.size());
  uri.text_ += kFileScheme;
  if (host) uri.text_ += *host;
  // Taken before the path is appended, so path() begins at its slash: 7 without a host, 13 with
  // the host `server`.
  uri.path_start_ = uri.text_.size();
  uri.text_ += path;
  uri.host_ = std::move(host);
  // Text that has the opaque prefix but does not decode is handled as an ordinary URI.
  if (auto bytes = decode_opaque_path_uri(uri.text_)) {
    uri.opaque_ = true;
    uri.convention_ = opaque_convention(*bytes);
  } else {
    uri.convention_ = ordinary_convention(uri.host_, uri.path());
  }
  return uri;
}

std::string PathUriError::message() const {
  switch (kind_) {
    case Kind::kInvalidFileUriPath:
      // Path URIs stand for paths of this machine, which is a Linux one.
      return fmt::format("'{}' is invalid on 'linux'", field_);
    case Kind::kJoinPathMustBeDescendant:
      return fmt::format("path `{}` must resolve to a relative descendant when joining a path URI", field_);
  }
  return {};
}

PathUri opaque_path_uri(std::string_view bytes) {
  // from_parts writes the scheme itself, so it is cut from the prefix here.
  std::string path(kOpaquePrefix.substr(kFileScheme.size()));
  path += common::base64url_encode_unpadded(bytes);
  return PathUri::from_parts(std::nullopt, std::move(path));
}

std::optional<std::vector<uint8_t>> decode_opaque_path_uri(std::string_view text) {
  if (text.substr(0, kOpaquePrefix.size()) != kOpaquePrefix) return std::nullopt;
  const std::string_view rest = text.substr(kOpaquePrefix.size());
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return common::base64url_decode_unpadded(rest);
}

std::optional<PathConvention> path_uri_convention(const PathUri& uri) { return uri.convention(); }

// The split starts after the leading slash and keeps empty segments: `/` gives one empty segment,
// and `/a/` gives `a` and an empty one. Callers depend on that last empty segment to recognise a
// trailing slash.
std::optional<std::vector<std::string_view>> path_uri_segments(const PathUri& uri, bool windows_rules) {
  const std::string_view path = uri.path();
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  size_t start = 1;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == path.npos ? path.npos : end - start);
    if (has_escape(segment)) {
      const std::string decoded = percent_decode(segment);
      // An escaped separator, as in `a%2Fb`, would become a boundary once decoded, so the whole
      // path is refused.
      if (decoded.find('/') != std::string::npos) return std::nullopt;
      if (windows_rules && decoded.find('\\') != std::string::npos) return std::nullopt;
    }
    segments.push_back(segment);
    if (end == path.npos) break;
    start = end + 1;
  }
  return segments;
}

std::optional<size_t> path_uri_segment_count(const PathUri& uri) {
  if (uri.is_opaque() || !uri.convention()) return std::nullopt;
  const auto segments = path_uri_segments(uri, *uri.convention() == PathConvention::kWindows);
  if (!segments) return std::nullopt;
  return segments->size();
}

bool path_uri_eq(const PathUri& first, const PathUri& second) {
  if (first.text() == second.text()) return true;
  if (first.convention() != PathConvention::kWindows || second.convention() != PathConvention::kWindows) return false;
  if (first.is_opaque() || second.is_opaque()) return false;
  // The last step compares whole decoded paths, so hidden separators are ruled out first;
  // otherwise `/C:/a%2Fb` would equal `/C:/a/b`.
  if (!path_uri_segments(first, true) || !path_uri_segments(second, true)) return false;
  if (first.host() != second.host()) return false;
  return ascii_equal_ignoring_case(percent_decode(first.path()), percent_decode(second.path()));
}

SplitPathUri::SplitPathUri(PathUri uri) : uri_(std::move(uri)) {
  const auto segments = path_uri_segments(uri_, uri_.convention() == PathConvention::kWindows);
  if (!segments) return;
  has_segments_ = true;
  const char* start = uri_.path().data();
  segments_.reserve(segments->size());
  for (const auto segment : *segments) {
    // Offsets, unlike views, stay valid when this object and its text are copied or moved.
    segments_.push_back({static_cast<size_t>(segment.data() - start), segment.size(), has_escape(segment)});
  }
}

bool path_uri_starts_with(const SplitPathUri& split_uri, const SplitPathUri& split_base) {
  const PathUri& uri = split_uri.uri();
  const PathUri& base = split_base.uri();
  // Equality comes first so that an opaque URI, or one without a convention, still lies at itself;
  // the checks below would turn it away.
  if (path_uri_eq(uri, base)) return true;
  if (uri.is_opaque() || base.is_opaque()) return false;
  if (uri.host() != base.host()) return false;
  if (!uri.convention() || uri.convention() != base.convention()) return false;
  if (!split_uri.has_segments() || !split_base.has_segments()) return false;
  const bool windows = *uri.convention() == PathConvention::kWindows;
  size_t base_count = split_base.segment_count();
  // A trailing slash on the base does not count: `/a/` holds `/a`, and the POSIX root drops to
  // zero segments and so holds every ordinary POSIX URI that has segments.
  if (base_count > 0 && split_base.segment(base_count - 1).empty()) --base_count;
  if (split_uri.segment_count() < base_count) return false;
  for (size_t i = 0; i < base_count; ++i) {
    const std::string_view b = split_base.segment(i);
    const std::string_view u = split_uri.segment(i);
    if (windows) {
      if (!windows_segment_matches(b, u)) return false;
    } else if (b != u && ((!split_base.segment_escaped(i) && !split_uri.segment_escaped(i)) ||
                          decode(b).view != decode(u).view)) {
      return false;
    }
  }
  return true;
}

namespace {

// The NUL ends the number, so depth 1 with `1a` and depth 11 with `a` get different keys.
std::string base_key(size_t depth, std::string_view segment) {
  std::string key = std::to_string(depth);
  key.push_back('\0');
  key.append(segment);
  return key;
}

bool posix_segments(const SplitPathUri& split) {
  const PathUri& uri = split.uri();
  return !uri.is_opaque() && uri.convention() == PathConvention::kPosix && split.has_segments();
}

}  // namespace

void PathUriBases::add(const SplitPathUri& base, size_t id) {
  all_.push_back(id);
  size_t count = base.segment_count();
  if (posix_segments(base) && count > 0 && base.segment(count - 1).empty()) --count;
  // Keys hold the segment as written while candidates() looks up decoded text, so a base ending in
  // an escaped segment would be missed if it were keyed. The root has no last segment to key.
  if (!posix_segments(base) || count == 0 || base.segment_escaped(count - 1)) {
    everywhere_.push_back(id);
    return;
  }
  keyed_[base_key(count, base.segment(count - 1))].push_back(id);
}

// Looks up one key per depth, so `/y/b/c` asks for (1, y), (2, b) and (3, c). A base `/x/b` is
// offered as well, since only its last segment is keyed; callers must still confirm with
// path_uri_starts_with.
void PathUriBases::candidates(const SplitPathUri& uri, std::vector<size_t>& out) const {
  out.clear();
  if (!posix_segments(uri)) {
    out = all_;
    return;
  }
  out = everywhere_;
  for (size_t depth = 1; depth <= uri.segment_count(); ++depth) {
    const std::string_view segment = uri.segment(depth - 1);
    const auto found = keyed_.find(base_key(depth, uri.segment_escaped(depth - 1) ? decode(segment).view : segment));
    if (found != keyed_.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
}

bool path_uri_starts_with(const PathUri& uri, const PathUri& base) {
  return path_uri_starts_with(SplitPathUri(uri), SplitPathUri(base));
}

std::optional<PathUri> path_uri_parent(const PathUri& uri) {
  if (uri.is_opaque() || !uri.convention()) return std::nullopt;
  const auto segments = path_uri_segments(uri, *uri.convention() == PathConvention::kWindows);
  if (!segments) return std::nullopt;
  size_t named = 0;
  for (const auto segment : *segments) named += segment.empty() ? 0 : 1;
  // The drive or share counts as a named segment and must remain, so a Windows URI needs one more
  // below it.
  const size_t needed = *uri.convention() == PathConvention::kWindows ? 2 : 1;
  if (named < needed) return std::nullopt;
  std::string path(uri.path());
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t cut = path.rfind('/');
  // `/a/b/` loses its slash and is cut at 2, giving `/a`; `/a` is cut at 0 and keeps one
  // character, the root.
  path.resize(cut == 0 || cut == std::string::npos ? 1 : cut);
  return PathUri::from_parts(uri.host(), std::move(path));
}

std::optional<std::string> path_uri_file_name(const PathUri& uri) {
  if (uri.is_opaque()) return std::nullopt;
  const auto segments = path_uri_segments(uri, uri.convention() == PathConvention::kWindows);
  if (!segments) return std::nullopt;
  for (auto it = segments->rbegin(); it != segments->rend(); ++it) {
    if (it->empty()) continue;
    std::string decoded = percent_decode(*it);
    return common::is_valid_utf8(decoded) ? decoded : std::string(*it);
  }
  return std::nullopt;
}

tl::expected<AbsolutePathBuf, PathUriError> path_uri_to_absolute_path(const PathUri& uri) {
  const auto fail = [&] { return tl::unexpected(invalid_path(uri.text())); };
  if (uri.convention() != PathConvention::kPosix || !path_uri_segments(uri, false)) return fail();
  if (uri.is_opaque()) {
    // This decode already succeeded in from_parts, which is what set the opaque flag, so the
    // result can be dereferenced.
    const auto bytes = decode_opaque_path_uri(uri.text());
    const std::string native(bytes->begin(), bytes->end());
    auto absolute = require_absolute_path(native);
    // The path must lead back to the same URI. Opaque bytes spelling `/home/a` are refused,
    // because that path has an ordinary URI.
    if (!absolute || !path_uri_eq(path_uri_from_path(absolute->path()), uri)) return fail();
    return *absolute;
  }
  if (uri.host()) return fail();
  auto absolute = require_absolute_path(percent_decode(uri.path()));
  if (!absolute) return fail();
  return *absolute;
}

}  // namespace tarvo::platform
