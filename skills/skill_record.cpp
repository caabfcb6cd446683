/*
 * Turns SKILL.md text into a SkillRecord, or into a SkillError that pairs a kind with a finished
 * message. A load from disk resolves the folder, reads the file under a size limit, splits the
 * text at its delimiter lines, reads the YAML part, checks the required fields and only then walks
 * the folder for scripts and references. Text handed in directly joins the same path at the split.
 * The first failure returns at once, so a folder with bad metadata is not walked. No state is kept
 * between calls.
 */
#include "skills/skill_record.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "skills/bounded_text.hpp"
#include "skills/frontmatter.hpp"
#include "skills/skill_folder_walk.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSkillFileName = "SKILL.md";
constexpr std::string_view kDelimiter = "---";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Tab, line feed, carriage return, space and the byte-order mark: what may
// come before the opening delimiter.
std::size_t leading_blank_length(std::string_view text) {
  // Blanks and marks may come in any mixture: a line feed, a mark and a space before the delimiter
  // give 1 + 3 + 1 = 5.
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      ++at;
    } else if (text.substr(at).starts_with(kByteOrderMark)) {
      at += kByteOrderMark.size();
    } else {
      break;
    }
  }
  return at;
}

// Both members are views into the text that was split, so they are valid only as long as that text
// is. Whatever outlives the call has to be copied out.
struct SplitText {
  std::string_view yaml;
  std::string_view body;
};

// The front matter between the delimiter lines and the body after them;
// nothing when either delimiter is missing.
std::optional<SplitText> split_front_matter(std::string_view text) {
  // Every position below counts from the opening delimiter, not from the start of the caller's
  // text.
  text.remove_prefix(leading_blank_length(text));
  const std::size_t opening_end = text.find('\n');
  // An opening line without a line feed has nothing after it, so a text of just "---" counts as
  // having no front matter.
  if (opening_end == std::string_view::npos) return std::nullopt;
  // Trimming lets "---\r" from a CRLF file pass; the comparison is exact after that, so "----"
  // does not.
  if (common::trim_white_space_view(text.substr(0, opening_end)) != kDelimiter) return std::nullopt;
  std::size_t line_start = opening_end + 1;
  while (line_start < text.size()) {
    const std::size_t newline = text.find('\n', line_start);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    // The first line that trims to the delimiter closes the front matter, even if it stands inside
    // a YAML block value. Later "---" lines belong to the body.
    if (common::trim_white_space_view(text.substr(line_start, line_end - line_start)) == kDelimiter) {
      // The closing line may be the last one and lack a line feed. The body then starts at
      // text.size(), where substr still is legal and gives an empty view.
      const std::size_t body_start = newline == std::string_view::npos ? text.size() : newline + 1;
      // For "---\nname: a\n---\nB", opening_end is 3, line_start is 12 and body_start is 16: the
      // YAML is the 8 characters "name: a\n" and the body is "B".
      return SplitText{text.substr(opening_end + 1, line_start - opening_end - 1), text.substr(body_start)};
    }
    // After a last line without a line feed this is text.size() + 1, which ends the loop.
    line_start = line_end + 1;
  }
  return std::nullopt;
}

// The error code overload keeps this from throwing on a file system error; a missing or unreadable
// path simply counts as no folder.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// fs::canonical needs the path to exist, so a missing folder gives nothing here, just as an
// unresolvable link does.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

}  // namespace

// There is no default case, so a compiler can warn when a new enumerator is not handled. Other
// shares the final return with any value outside the enumerators.
std::string_view script_kind_name(ScriptKind kind) {
  switch (kind) {
    case ScriptKind::Python:
      return "Python";
    case ScriptKind::Shell:
      return "Shell";
    case ScriptKind::Node:
      return "Node";
    case ScriptKind::Other:
      break;
  }
  return "Other";
}

ScriptKind script_kind_of(const fs::path& file_name) {
  const std::string extension = file_name.extension().string();
  // extension() includes the dot, so a size under 2 covers both no extension and a lone trailing
  // dot. A name such as ".py" has no extension by the library's rules and ends up as Other too.
  if (extension.size() < 2 || !common::is_valid_utf8(extension)) return ScriptKind::Other;
  const std::string lowered = common::ascii_lower(std::string_view(extension).substr(1));
  if (lowered == "py") return ScriptKind::Python;
  if (lowered == "sh" || lowered == "bash" || lowered == "zsh") return ScriptKind::Shell;
  if (lowered == "js" || lowered == "ts" || lowered == "mjs") return ScriptKind::Node;
  return ScriptKind::Other;
}

// The constructor is private, so other code gets a new error through these factories, each of
// which fixes the kind together with the wording that belongs to it.
SkillError SkillError::io(std::string system_text) { return {Kind::Io, "io: " + system_text}; }

SkillError SkillError::invalid_metadata(std::string_view message) {
  return {Kind::InvalidMetadata, "invalid skill metadata: " + std::string(message)};
}

SkillError SkillError::yaml(std::string reader_text) { return {Kind::Yaml, "yaml frontmatter: " + reader_text}; }

SkillError SkillError::missing_frontmatter(const fs::path& skill_file) {
  return {Kind::MissingFrontmatter, "SKILL.md missing frontmatter: " + skill_file.string()};
}

SkillError SkillError::missing_field(std::string_view field, const fs::path& skill_file) {
  return {Kind::MissingField,
          "SKILL.md missing required field `" + std::string(field) + "` in " + skill_file.string()};
}

bool is_valid_skill_name(std::string_view name) {
  const std::string_view trimmed = common::trim_white_space_view(name);
  // The length 5 is given because the set begins with NUL: built from the bare literal, the view
  // would be empty and no character would be refused. Only inner characters matter after the trim,
  // so "a\n" passes and "a\nb" does not.
  return !trimmed.empty() && trimmed != "." && trimmed != ".." &&
         trimmed.find_first_of(std::string_view("\0\n\r/\\", 5)) == std::string_view::npos;
}

// The comparison is exact, so "Target" is not pruned.
bool is_pruned_entry_name(std::string_view name) {
  return name == ".git" || name == ".venv" || name == "target" || name == "node_modules";
}

namespace {
// `canonical_root` is set when `root` is known to be canonical: then only
// reference entries that are links are resolved.
tl::expected<SkillRecord, SkillError> parse_skill_text_at(const fs::path& root, std::string_view text,
                                                          bool folder_checks, bool canonical_root,
                                                          FolderTour* tour = nullptr);
}  // namespace

// The root may be any path here, so it is passed as not canonical and gets resolved before a walk.
tl::expected<SkillRecord, SkillError> parse_skill_text(const fs::path& root, std::string_view text,
                                                       bool folder_checks) {
  return parse_skill_text_at(root, text, folder_checks, false);
}

namespace {

// `tour` is written only after all metadata checks have passed and only with `folder_checks`; on
// an error the caller's tour is left as it was.
tl::expected<SkillRecord, SkillError> parse_skill_text_at(const fs::path& root, std::string_view text,
                                                          bool folder_checks, bool canonical_root,
                                                          FolderTour* tour) {
  // Used for error messages alone; the text has already been read.
  const fs::path skill_file = root / kSkillFileName;
  const std::optional<SplitText> split = split_front_matter(text);
  if (!split) return tl::unexpected(SkillError::missing_frontmatter(skill_file));
  auto front = read_frontmatter(common::trim_white_space_view(split->yaml));
  if (!front) return tl::unexpected(SkillError::yaml(std::move(front).error()));
  if (!front->name) return tl::unexpected(SkillError::missing_field("name", skill_file));
  if (!front->description) return tl::unexpected(SkillError::missing_field("description", skill_file));
  if (!is_valid_skill_name(*front->name)) return tl::unexpected(SkillError::invalid_metadata(kNameNotASkillName));
  // The description is judged by its trimmed form but stored as the reader returned it, whereas
  // the name is stored trimmed.
  if (common::trim_white_space_view(*front->description).empty()) {
    return tl::unexpected(SkillError::invalid_metadata(kDescriptionEmpty));
  }
  SkillRecord record;
  // The check above accepted the trimmed name, so the trimmed name is what must be kept: the
  // registry uses it as its key.
  record.name = common::trim_white_space(*front->name);
  record.description = std::move(*front->description);
  if (folder_checks) {
    // A canonical root serves as its own resolved form, which saves a second resolution. Otherwise
    // the walk may receive an empty optional, when the root does not resolve.
    SkillFolderContents contents = walk_skill_folder(root, canonical_root ? root : canonical_or_none(root));
    record.scripts = std::move(contents.scripts);
    record.reference_files = std::move(contents.references);
    record.has_agents = contents.has_agents;
    if (tour != nullptr) *tour = std::move(contents.tour);
  } else {
    // Without a walk, scripts and reference files stay empty and only the presence of an agents
    // folder is looked up.
    record.has_agents = is_folder(root / "agents");
  }
  // Copied, since the view points into text owned by the caller.
  record.body = std::string(split->body);
  record.root = root;
  return record;
}

}  // namespace

// Resolving first means that a missing folder is reported as an Io error before any file is
// opened, and that the record's root holds no links.
tl::expected<SkillRecord, SkillError> load_skill_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path canonical = fs::canonical(folder, error);
  if (error) return tl::unexpected(SkillError::io(error.message()));
  return load_canonical_skill_folder(canonical);
}

tl::expected<SkillRecord, SkillError> load_canonical_skill_folder(const fs::path& canonical_folder,
                                                                  FolderTour* tour) {
  // A failed or oversized read returns before parsing, so `tour` stays untouched.
  auto text = read_bounded_text(canonical_folder / kSkillFileName, kSkillFileLimit, kSkillFileTooLarge);
  if (!text) return tl::unexpected(std::move(text).error());
  return parse_skill_text_at(canonical_folder, *text, true, true, tour);
}

}  // namespace tarvo::skills
