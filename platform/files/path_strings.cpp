/*
 * Converts between path URIs and native path text in POSIX or Windows syntax, and decides which
 * paths a configuration may name. Reading text picks a convention from its first characters;
 * rendering splits the URI path into segments and joins them again in the requested syntax. The
 * configuration check for URIs renders first and then applies the text check to the result.
 * Failures travel as ApiPathStringError, whose message is put together only when asked for.
 */
#include "platform/files/path_strings.hpp"

#include "common/files/windows_path.hpp"
#include "common/text/quoted_text.hpp"
#include "common/text/unicode.hpp"
#include "common/url/path_uri_codec.hpp"

#include <fmt/format.h>

namespace tarvo::platform {

using namespace common::path_uri_detail;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

ApiPathStringError not_renderable(const PathUri& uri, PathConvention convention) {
  return ApiPathStringError(ApiPathStringError::Kind::kPathNotRenderable, uri.text(), convention);
}

ApiPathStringError unsupported(std::string_view text, PathConvention convention) {
  return ApiPathStringError(ApiPathStringError::Kind::kUnsupportedConfigurationPath, std::string(text), convention);
}

// Recovers a native path from the raw bytes an opaque URI carries. For POSIX they must begin with
// "/". For Windows they are UTF-16LE, so an odd count is refused, and the text must begin like a
// UNC or drive path: 43 00 3A 00 5C 00 gives "C:\", while "C:" alone is not recovered.
tl::expected<std::string, ApiPathStringError> render_opaque(const PathUri& uri, const std::vector<uint8_t>& b,
                                                            PathConvention convention) {
  const std::string bytes(b.begin(), b.end());
  if (convention == PathConvention::kPosix) {
    if (!bytes.empty() && bytes[0] == '/') return common::lossy_utf8(bytes);
  } else if (!bytes.empty() && bytes.size() % 2 == 0) {
    const std::string text = utf16le_to_utf8_lossy(bytes);
    const bool unc = text.size() >= 2 && is_sep(text[0]) && is_sep(text[1]);
    const bool drive = text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_sep(text[2]);
    if (unc || drive) return text;
  }
  return tl::unexpected(
      ApiPathStringError(ApiPathStringError::Kind::kOpaquePathNotRecoverable, uri.text(), std::nullopt));
}

}  // namespace

std::string ApiPathStringError::message() const {
  switch (kind_) {
    case Kind::kOpaquePathNotRecoverable:
      return fmt::format("opaque fallback path URI `{}` cannot be recovered as a native path", text_);
    case Kind::kPathNotRenderable:
      // The convention is dereferenced unchecked here and for unsupported configuration paths, so
      // errors of those two kinds must be built with one, as not_renderable and unsupported do.
      return fmt::format("path URI `{}` cannot be rendered using {} path syntax", text_, convention_name(*convention_));
    case Kind::kPathNotAbsolute:
      if (convention_) return fmt::format("path `{}` is not absolute using {} path syntax", text_, convention_name(*convention_));
      return fmt::format("path `{}` is not absolute", text_);
    case Kind::kUnsupportedConfigurationPath:
      return fmt::format("unsupported configuration path {} using {} path syntax", common::quoted_text(text_),
                         convention_name(*convention_));
    case Kind::kInvalidPathUri:
      return uri_error_->message();
  }
  return {};
}

tl::expected<PathUri, ApiPathStringError> path_uri_from_absolute_string(std::string_view text) {
  std::optional<PathConvention> convention;
  // Windows is tested first because "//server/share" also begins with "/" and would otherwise be
  // taken as POSIX. "C:/x" counts as Windows; "C:x" matches neither form and fails without a
  // convention.
  if ((text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) ||
      (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_sep(text[2]))) {
    convention = PathConvention::kWindows;
  } else if (!text.empty() && text[0] == '/') {
    convention = PathConvention::kPosix;
  }
  if (convention) {
    if (auto uri = path_uri_from_native_string(text, *convention)) return *uri;
  }
  // Also reached when a convention was recognised but the conversion failed; the message then
  // names that convention.
  return tl::unexpected(ApiPathStringError(ApiPathStringError::Kind::kPathNotAbsolute, std::string(text), convention));
}

tl::expected<std::string, ApiPathStringError> render_path_uri(const PathUri& uri, PathConvention convention) {
  if (auto bytes = decode_opaque_path_uri(uri.text())) return render_opaque(uri, *bytes, convention);
  std::vector<std::string> decoded;
  {
    const std::string_view path = uri.path();
    size_t start = 1;
    // The bound includes path.size() so that a trailing slash yields a last, empty segment: "/a/"
    // becomes "a" and "", which POSIX renders as "/a/" again, and "/" stays "/".
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      decoded.push_back(common::lossy_utf8(percent_decode(path.substr(start, end - start))));
      start = end + 1;
    }
  }
  std::string out;
  if (convention == PathConvention::kPosix) {
    // The POSIX form built here has no place for a host, so it is refused rather than dropped.
    if (uri.host()) return tl::unexpected(not_renderable(uri, convention));
    for (const auto& segment : decoded) out += "/" + segment;
    return out;
  }
  // The first segment is used up below as the share or the drive, so joining resumes at the
  // second. Host "server" with "/share/dir" gives "\\server\share\dir".
  size_t next = 1;
  if (uri.host()) {
    if (decoded.empty() || decoded[0].empty()) return tl::unexpected(not_renderable(uri, convention));
    out = "\\\\" + *uri.host() + "\\" + decoded[0];
  } else {
    if (decoded.empty() || decoded[0].size() != 2 || !is_ascii_letter(decoded[0][0]) || decoded[0][1] != ':') {
      return tl::unexpected(not_renderable(uri, convention));
    }
    out = decoded[0];
  }
  for (; next < decoded.size(); ++next) out += "\\" + decoded[next];
  // "/C:" renders as "C:" so far, which on Windows means the current folder of that drive; the
  // added backslash makes it the root.
  if (out.size() == 2 && !uri.host()) out += "\\";
  return out;
}

// Does not fail: a URI without a convention, or one that cannot be rendered, is shown as its own
// text.
std::string path_uri_display_string(const PathUri& uri) {
  if (uri.convention()) {
    if (auto rendered = render_path_uri(uri, *uri.convention())) return *rendered;
  }
  return uri.text();
}

// Returns the reason for refusal, or nullopt when the path is accepted. A URI with no convention
// is refused by the first comparison.
std::optional<ApiPathStringError> check_config_path_uri(const PathUri& uri, PathConvention convention) {
  if (uri.convention() != convention) return not_renderable(uri, convention);
  // Validity is tested on the decoded bytes, because rendering replaces invalid UTF-8 with
  // substitute characters and would hide it from the later checks.
  const std::string decoded = percent_decode(uri.path());
  if (uri.is_opaque() || !path_uri_segment_count(uri) || decoded.find('\0') != std::string::npos ||
      !common::is_valid_utf8(decoded)) {
    return ApiPathStringError(PathUriError(PathUriError::Kind::kInvalidFileUriPath, uri.text()));
  }
  auto rendered = render_path_uri(uri, convention);
  if (!rendered) return rendered.error();
  if (auto error = check_config_path_text(*rendered, convention)) return error;
  // A backslash is forbidden only for POSIX, as the Windows rendering uses it as its separator.
  // "/a/b%5Cc" is therefore refused as a POSIX path.
  const std::string_view forbidden = convention == PathConvention::kPosix ? "*?[]{}\\" : "*?[]{}";
  if (rendered->find_first_of(forbidden) != std::string::npos) return unsupported(*rendered, convention);
  return std::nullopt;
}

std::optional<ApiPathStringError> check_config_path_text(std::string_view text, PathConvention convention) {
  if (text.find('\0') != std::string_view::npos) return unsupported(text, convention);
  if (convention == PathConvention::kPosix) return std::nullopt;
  const auto stripped = common::windows_path::strip_verbatim_path_prefix(text);
  const std::string_view tested = stripped ? std::string_view(*stripped) : text;
  // A bare drive is relative to that drive's current folder. The errors quote the text as given,
  // including a verbatim prefix that was stripped for testing.
  if (tested.size() == 2 && is_ascii_letter(tested[0]) && tested[1] == ':') return unsupported(text, convention);
  size_t start = 0;
  bool first = true;
  // Running one step past the end lets the last piece be tested without a separator after it. A
  // colon is allowed only as part of a drive at the very start: "C:\a" passes, "C:\a:b" and
  // "\C:\a" do not.
  for (size_t i = 0; i <= tested.size(); ++i) {
    if (i < tested.size() && !is_sep(tested[i])) continue;
    std::string_view piece = tested.substr(start, i - start);
    if (first && piece.size() >= 2 && is_ascii_letter(piece[0]) && piece[1] == ':') piece.remove_prefix(2);
    if (piece.find(':') != std::string_view::npos) return unsupported(text, convention);
    first = false;
    start = i + 1;
  }
  if (text.size() >= 2 && text[0] == '~' && is_sep(text[1])) {
    // Ends one past the last separator after "~", and that separator is compared with the first
    // one: "~//x" passes, "~/\x" is refused.
    size_t run = 1;
    while (run < text.size() && is_sep(text[run])) ++run;
    if (text[run - 1] != text[1]) return unsupported(text, convention);
  }
  return std::nullopt;
}

}  // namespace tarvo::platform
