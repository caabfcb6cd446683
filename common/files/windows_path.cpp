/*
 * Takes Windows paths apart and puts them together purely as text. find_prefix decides the kind
 * and length of the prefix, parse_path adds the root and the components, and the normalising and
 * joining functions build on that result. Verbatim paths split at "\" alone, other paths at "/" as
 * well.
 */
#include "common/files/windows_path.hpp"

namespace tarvo::common::windows_path {
namespace {

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The end of the name that starts at `from`: the next separator (only "\"
// when `verbatim`), or the end.
size_t name_end(std::string_view text, size_t from, bool verbatim) {
  for (size_t i = from; i < text.size(); ++i) {
    if (verbatim ? text[i] == '\\' : is_separator(text[i])) return i;
  }
  return text.size();
}

// The prefix length and kind.
std::pair<PrefixKind, size_t> find_prefix(std::string_view p) {
  // Tested first, because a verbatim prefix also begins with two separators and would otherwise be
  // taken for a UNC path.
  if (starts_with(p, "\\\\?\\")) {
    if (starts_with(p.substr(4), "UNC\\")) {
      // In "\\?\UNC\srv\s\x" the server starts at 8 and ends at 11, the share ends at 13, so the
      // prefix is the first 13 characters.
      const size_t server_end = name_end(p, 8, true);
      const size_t share_end = server_end < p.size() ? name_end(p, server_end + 1, true) : server_end;
      return {PrefixKind::kVerbatimUnc, share_end};
    }
    if (p.size() >= 6 && is_drive_letter(p[4]) && p[5] == ':') return {PrefixKind::kVerbatimDisk, 6};
    return {PrefixKind::kVerbatim, name_end(p, 4, true)};
  }
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    if (p.size() >= 4 && p[2] == '.' && is_separator(p[3])) return {PrefixKind::kDevice, name_end(p, 4, false)};
    const size_t server_end = name_end(p, 2, false);
    // No server name follows the two separators, as in "//", so this is a plain rooted path.
    if (server_end == 2) return {PrefixKind::kNone, 0};
    const size_t share_end = server_end < p.size() ? name_end(p, server_end + 1, false) : server_end;
    return {PrefixKind::kUnc, share_end};
  }
  if (p.size() >= 2 && is_drive_letter(p[0]) && p[1] == ':') return {PrefixKind::kDisk, 2};
  return {PrefixKind::kNone, 0};
}

bool is_verbatim(PrefixKind kind) {
  return kind == PrefixKind::kVerbatim || kind == PrefixKind::kVerbatimDisk || kind == PrefixKind::kVerbatimUnc;
}

bool ends_with_separator(std::string_view text) { return !text.empty() && is_separator(text.back()); }

// Joining must not put a "\" after such a text: "C:" and "x" would become "C:\x", which starts at
// the drive's root instead of its current folder.
bool is_bare_drive(std::string_view text) { return text.size() == 2 && is_drive_letter(text[0]) && text[1] == ':'; }

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

ParsedPath parse_path(std::string_view path) {
  ParsedPath parsed;
  const auto [kind, length] = find_prefix(path);
  parsed.kind = kind;
  parsed.prefix = std::string(path.substr(0, length));
  const bool verbatim = is_verbatim(kind);
  std::string_view rest = path.substr(length);
  const bool physical_root = !rest.empty() && (verbatim ? rest[0] == '\\' : is_separator(rest[0]));
  // Just a drive prefix needs a written separator to be rooted; the other kinds are rooted by
  // themselves.
  parsed.root = physical_root || (kind != PrefixKind::kNone && kind != PrefixKind::kDisk);
  size_t i = 0;
  // Ends because name_end returns rest.size() for the last piece, which sets `i` one past it.
  while (i <= rest.size()) {
    const size_t end = name_end(rest, i, verbatim);
    const std::string_view piece = rest.substr(i, end - i);
    // A leading "." of a relative path is a component of its own.
    const bool leading_dot = piece == "." && i == 0 && kind == PrefixKind::kNone && !physical_root;
    if (!piece.empty() && (piece != "." || leading_dot)) parsed.components.emplace_back(piece);
    i = end + 1;
  }
  return parsed;
}

bool is_absolute(std::string_view path) {
  const ParsedPath parsed = parse_path(path);
  return parsed.kind != PrefixKind::kNone && parsed.root;
}

std::string normalize_path_components(std::string_view path) {
  const ParsedPath parsed = parse_path(path);
  std::string out = parsed.prefix;
  if (parsed.root && !ends_with_separator(out)) out += '\\';
  // The length of `out` before each kept component and its separator. For "C:\a\b\..\c", "b" is
  // added at length 4, ".." cuts back to "C:\a", and "c" follows. A ".." with nothing left to
  // remove is dropped, so "C:\.." stays "C:\".
  std::vector<size_t> starts;
  for (const std::string& component : parsed.components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
      }
      continue;
    }
    const size_t before = out.size();
    if (!out.empty() && !ends_with_separator(out) && !is_bare_drive(out)) out += '\\';
    starts.push_back(before);
    out += component;
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::string_view base, std::string_view added) {
  const ParsedPath parsed = parse_path(added);
  if (parsed.kind != PrefixKind::kNone) return std::string(added);
  // "\x" onto "C:\a" gives "C:\x": the base's folders are dropped.
  if (!added.empty() && is_separator(added[0])) return parse_path(base).prefix + std::string(added);
  std::string out(base);
  if (!out.empty() && !ends_with_separator(out) && !is_bare_drive(out)) out += '\\';
  out += added;
  return out;
}

std::string join_path_lexically(std::string_view path, std::string_view base) {
  const ParsedPath parsed = parse_path(path);
  if (parsed.kind != PrefixKind::kNone && parsed.root) return normalize_path_components(path);
  if (parsed.kind == PrefixKind::kNone) return normalize_path_components(join(base, path));
  // Drive-relative: the base's folders on the path's drive.
  if (path.size() == 2) return std::string(path) + "\\";
  const ParsedPath base_parsed = parse_path(base);
  // "D:y" onto "C:\a\b" first becomes "D:" with "\a\b", and the "y" is then joined to that.
  std::string text = parsed.prefix + std::string(base.substr(base_parsed.prefix.size()));
  text = join(text, path.substr(2));
  return normalize_path_components(text);
}

std::optional<std::string> strip_verbatim_path_prefix(std::string_view text) {
  if (text.size() > 7 && (starts_with(text, "\\\\?\\UNC\\") || starts_with(text, "\\\\.\\UNC\\"))) {
    return "\\\\" + std::string(text.substr(8));
  }
  // The separator after the colon is required, since "C:" without it would no longer name the root
  // of the drive.
  if ((starts_with(text, "\\\\?\\") || starts_with(text, "\\\\.\\")) && text.size() >= 7 &&
      is_drive_letter(text[4]) && text[5] == ':' && is_separator(text[6])) {
    return std::string(text.substr(4));
  }
  return std::nullopt;
}

std::string expand_home_in_path(std::string_view path, const std::optional<std::string>& home) {
  if (!home || path.empty() || path[0] != '~') return std::string(path);
  if (path.size() == 1) return *home;
  const char separator = path[1];
  if (separator != '\\' && separator != '/') return std::string(path);
  // Skips repeated separators as well: "~//x" must pass "x" to join, because a rooted "/x" would
  // keep only the home's prefix.
  size_t rest = 1;
  while (rest < path.size() && path[rest] == separator) ++rest;
  return join(*home, path.substr(rest));
}

}  // namespace tarvo::common::windows_path
