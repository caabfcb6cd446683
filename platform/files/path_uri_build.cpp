// The builders of path URIs from native path text of either convention, and
// joining path text onto a URI.

#include "platform/files/path_uri.hpp"

#include "common/files/windows_path.hpp"
#include "common/text/unicode.hpp"
#include "common/url/path_uri_codec.hpp"
#include "common/url/url.hpp"

namespace tarvo::platform {

using namespace common::path_uri_detail;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Collected segments and whether the text ended in a separator.
struct Segments {
  // Views into the caller's text, which must outlive this list.
  std::vector<std::string_view> list;
  bool trailing = false;
};

// One piece of the text: empty pieces mark a trailing separator, "." is
// skipped, ".." removes the last segment while more than `floor` remain.
void take_piece(Segments& s, std::string_view piece, size_t floor) {
  if (piece.empty()) {
    s.trailing = true;
    return;
  }
  // A named piece cancels an earlier empty one, so `a//b` collapses to two segments and only a
  // separator at the very end leaves the flag set.
  s.trailing = false;
  if (piece == ".") return;
  if (piece == "..") {
    if (s.list.size() > floor) s.list.pop_back();
    return;
  }
  s.list.push_back(piece);
}

template <class IsSeparator>
void take_pieces(Segments& s, std::string_view text, size_t floor, IsSeparator is_separator) {
  size_t start = 0;
  // The end of the text closes the last piece like a separator would, so `a/` yields `a` and an
  // empty piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      take_piece(s, text.substr(start, i - start), floor);
      start = i + 1;
    }
  }
}

std::string encoded_path(const std::vector<std::string_view>& segments) {
  std::string path;
  for (const auto segment : segments) {
    path.push_back('/');
    append_path_segment_encoded(path, segment, true);
  }
  // Reached when dot pieces removed everything, as for `/a/..`, which becomes the root.
  if (path.empty()) path.push_back('/');
  return path;
}

// The drive letter that opens a path without host, upper-cased.
void upper_case_drive(std::string& path) {
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  const size_t end = path.find('/', start);
  const std::string_view first = std::string_view(path).substr(start, end == path.npos ? path.npos : end - start);
  // Gives `c:` and `C:` the same URI text. POSIX text such as `/c:/x` is changed too, but
  // path_uri_from_native_string then sees a Windows URI and falls back to the opaque form of the
  // original text.
  if (is_drive_segment(first) && path[start] >= 'a' && path[start] <= 'z') path[start] = static_cast<char>(path[start] - 32);
}

PathUri finish(std::optional<std::string> host, std::string path) {
  if (!host) upper_case_drive(path);
  return PathUri::from_parts(std::move(host), std::move(path));
}

std::optional<PathUri> posix_uri(std::string_view text) {
  if (text.empty() || text[0] != '/') return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return opaque_path_uri(text);
  Segments s;
  take_pieces(s, text.substr(1), 0, [](char c) { return c == '/'; });
  if (s.trailing) s.list.emplace_back();
  return finish(std::nullopt, encoded_path(s.list));
}

// The UTF-16LE layout is what opaque_convention looks for when it recognises a drive or a double
// separator.
PathUri windows_opaque(std::string_view text) { return opaque_path_uri(utf16le_bytes(text)); }

// The host the URL parser makes of a server name; nothing when it refuses.
std::optional<std::string> parsed_host(std::string_view server) {
  auto url = common::Url::parse("file://" + std::string(server) + "/");
  // A server name holding `?` or `#` would spill into the query or fragment, so the parse must
  // yield a host and nothing else.
  if (!url || !url->host() || url->path() != "/" || url->query() || url->fragment()) return std::nullopt;
  return *url->host();
}

std::optional<PathUri> windows_uri(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Verbatim and device prefixes, `\\?\` and `\\.\`, are caught before the UNC branch, which would
  // take `?` or `.` for a server.
  if (text.size() > 3 && is_sep(text[0]) && is_sep(text[1]) && is_sep(text[3]) && (text[2] == '?' || text[2] == '.')) {
    return windows_opaque(text);
  }
  if (text.find('\0') != std::string_view::npos) return windows_opaque(text);
  Segments s;
  std::optional<std::string> server;
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_sep(text[2])) {
    // The drive is the first segment and the floor is 1, so `C:\..\a` still becomes `/C:/a`.
    s.list.push_back(text.substr(0, 2));
    take_pieces(s, text.substr(2), 1, is_sep);
  } else if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    size_t server_end = 2;
    while (server_end < text.size() && !is_sep(text[server_end])) ++server_end;
    if (server_end == text.size() || server_end == 2) return std::nullopt;
    size_t share_end = server_end + 1;
    while (share_end < text.size() && !is_sep(text[share_end])) ++share_end;
    const std::string_view name = text.substr(2, server_end - 2);
    const std::string_view share = text.substr(server_end + 1, share_end - server_end - 1);
    if (share.empty()) return std::nullopt;
    // A dot name in the place of a server or share is not resolved like one deeper in the path;
    // the whole text is kept as bytes.
    if (name == "." || name == ".." || share == "." || share == "..") return windows_opaque(text);
    server = std::string(name);
    s.list.push_back(share);
    if (share_end < text.size()) take_pieces(s, text.substr(share_end), 1, is_sep);
  } else {
    return std::nullopt;
  }
  // A bare drive always gets its root slash: `C:\a\..` leaves only `C:` and becomes `/C:/`. A
  // share keeps a slash only if the text ended in one.
  if (s.trailing || (s.list.size() == 1 && !server)) s.list.emplace_back();
  if (!server) return finish(std::nullopt, encoded_path(s.list));
  auto host = parsed_host(*server);
  // The parser lower-cases names; any other change (an international name,
  // a rewritten address, a removed "localhost") would name another server.
  if (!host || host->empty() || !ascii_equal_ignoring_case(*host, *server)) return windows_opaque(text);
  return finish(std::move(host), encoded_path(s.list));
}

bool has_server_and_share(std::string_view rest) {
  size_t server_end = 2;
  while (server_end < rest.size() && !is_sep(rest[server_end])) ++server_end;
  const std::string_view name = rest.substr(2, server_end - 2);
  if (name.empty() || name == "." || name == ".." || server_end >= rest.size()) return false;
  size_t share_end = server_end + 1;
  while (share_end < rest.size() && !is_sep(rest[share_end])) ++share_end;
  const std::string_view share = rest.substr(server_end + 1, share_end - server_end - 1);
  return !share.empty() && share != "." && share != "..";
}

// Text with a verbatim prefix gets an ordinary URI when the stripped remainder is a plain drive or
// UNC path. In any other case the opaque form is made from the full text, prefix included, so that
// nothing is lost.
std::optional<PathUri> windows_from_native(std::string_view text) {
  const auto stripped = common::windows_path::strip_verbatim_path_prefix(text);
  if (!stripped) return windows_uri(text);
  const bool unc = stripped->size() >= 2 && (*stripped)[0] == '\\' && (*stripped)[1] == '\\';
  if (unc && !has_server_and_share(*stripped)) return windows_opaque(text);
  auto uri = windows_uri(*stripped);
  if (!uri || uri->is_opaque() || uri->convention() != PathConvention::kWindows || (unc && !uri->host())) {
    return windows_opaque(text);
  }
  return uri;
}

PathUriError invalid_path(std::string_view text) {
  return PathUriError(PathUriError::Kind::kInvalidFileUriPath, std::string(text));
}

}  // namespace

std::optional<PathUri> path_uri_from_native_string(std::string_view text, PathConvention convention) {
  const bool windows = convention == PathConvention::kWindows;
  auto uri = windows ? windows_from_native(text) : posix_uri(text);
  if (!uri) return std::nullopt;
  // The URI reads as another convention than the one asked for, so the original text is stored as
  // bytes instead.
  if (uri->convention() != convention) return windows ? windows_opaque(text) : opaque_path_uri(text);
  return uri;
}

PathUri path_uri_from_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Relative, empty and non-UTF-8 paths keep their exact bytes, which is how this function can
  // return a URI for any input.
  if (text.empty() || text[0] != '/' || !common::is_valid_utf8(text)) return opaque_path_uri(text);
  auto uri = path_uri_from_native_string(text, PathConvention::kPosix);
  return uri ? *uri : opaque_path_uri(text);
}

tl::expected<PathUri, PathUriError> path_uri_join(const PathUri& base, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return tl::unexpected(invalid_path(text));
  if (text.empty()) return base;
  if (!base.convention()) return tl::unexpected(invalid_path(base.text()));
  const bool windows = *base.convention() == PathConvention::kWindows;
  // Tried before the opaque check below, so absolute text can replace even an opaque base.
  if (auto absolute = path_uri_from_native_string(text, *base.convention())) return *absolute;
  if (windows && text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    const auto segments = path_uri_segments(base, true);
    // `C:x` is relative to a drive, so it is accepted only when the base is on that same drive;
    // the prefix is then dropped and `x` is joined.
    if (base.host() || !segments || segments->empty() || !is_drive_segment(segments->front()) ||
        !ascii_equal_ignoring_case(segments->front().substr(0, 1), text.substr(0, 1))) {
      return tl::unexpected(invalid_path(text));
    }
    text.remove_prefix(2);
  }
  if (base.is_opaque()) return tl::unexpected(invalid_path(base.text()));

  std::string base_path(base.path());
  // Without this a base of `/a/` would contribute an empty segment, and joining `b` would give
  // `/a//b`.
  if (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  std::vector<std::string> segments;  // as written (encoded)
  for (size_t start = 1; start <= base_path.size();) {
    size_t end = base_path.find('/', start);
    if (end == std::string::npos) end = base_path.size();
    segments.emplace_back(base_path.substr(start, end - start));
    start = end + 1;
  }
  std::string relative(text);
  if (windows) {
    const bool rooted = is_sep(relative[0]) && (relative.size() == 1 || !is_sep(relative[1]));
    // Text with a single leading separator restarts at the drive or share: `\x` on `/C:/a/b` gives
    // `/C:/x`.
    if (rooted && segments.size() > 1) segments.resize(1);
    // The loop below splits at `/` alone. In a POSIX join a backslash stays part of the name.
    for (char& c : relative) c = c == '\\' ? '/' : c;
  }
  // Surplus `..` pieces stop at the floor without an error: `..\..\b` on `/C:/a` gives `/C:/b`.
  const size_t floor = windows ? 1 : 0;
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '/') continue;
    const std::string_view piece = std::string_view(relative).substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (segments.size() > floor) segments.pop_back();
      continue;
    }
    std::string encoded;
    // Only the new pieces are encoded; the base segments already are, and a second pass could
    // alter their escapes.
    append_path_segment_encoded(encoded, piece, true);
    segments.push_back(std::move(encoded));
  }
  std::string path;
  for (const auto& segment : segments) {
    path.push_back('/');
    path += segment;
  }
  if (path.empty()) path.push_back('/');
  return finish(base.host(), std::move(path));
}

// The join runs first, so its own errors are returned before any descendant check. Empty text
// yields the base itself, which counts as a descendant.
tl::expected<PathUri, PathUriError> path_uri_join_descendant(const PathUri& base, std::string_view text) {
  auto joined = path_uri_join(base, text);
  if (!joined) return joined;
  const bool windows = base.convention() == PathConvention::kWindows;
  const auto refuse = [&] {
    return tl::unexpected(PathUriError(PathUriError::Kind::kJoinPathMustBeDescendant, std::string(text)));
  };
  // A leading separator is refused even when the result would land below the base.
  if (!text.empty() && (text[0] == '/' || (windows && text[0] == '\\'))) return refuse();
  if (windows) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && !is_sep(text[i])) continue;
      // Refuses drive prefixes such as `C:x`, and a colon in any other piece, though path_uri_join
      // accepts the former on a matching drive.
      if (text.substr(start, i - start).find(':') != std::string_view::npos) return refuse();
      start = i + 1;
    }
  }
  // Catches `..` that climbs out: `../c` on `/a/b` gives `/a/c` and is refused, while `x/../y`
  // stays inside.
  if (!path_uri_starts_with(*joined, base)) return refuse();
  return joined;
}

}  // namespace tarvo::platform
