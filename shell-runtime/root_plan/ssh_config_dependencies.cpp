/*
 * Lists the paths a user's SSH configuration names, starting at .ssh/config in the home folder and
 * following its includes. Text is cut into lines, lines into words, and words into a keyword with
 * arguments. Arguments of path keywords become dependencies as they are, while include arguments
 * are expanded as patterns whose matches are both recorded and read in turn. The recursion shares
 * one visited set and one output list, and a depth limit and per-pattern limits bound it. A file
 * that cannot be read adds no references and does not stop the rest.
 */
#include "shell-runtime/root_plan/ssh_config_dependencies.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"

#include <fnmatch.h>
#include <limits.h>

#include <algorithm>
#include <array>
#include <functional>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// An include pattern walks at most this many folder entries ("**" over a
// large tree must not stall the launch) and yields at most this many files.
constexpr std::size_t kIncludeEntryBudget = 65536;
constexpr std::size_t kIncludeMatchLimit = 1024;
// A path the system opens holds fewer than PATH_MAX bytes, and every
// component of a pattern but "**" (which may stand for no folder) takes at
// least a byte and a slash of it: a pattern with more names nothing. The
// expansion goes one call deeper per component, so this also keeps it
// shallow.
constexpr std::size_t kMaxPatternNames = PATH_MAX / 2;

// Entries must be lower case, since the keyword is lower-cased before it is compared. "include" is
// not listed because it is tested on its own.
constexpr std::array<std::string_view, 7> kPathKeywords = {
    "identityfile",    "identityagent",      "certificatefile",      "controlpath",
    "revokedhostkeys", "userknownhostsfile", "globalknownhostsfile",
};

// What ssh strips from the end of a line before it splits the words.
constexpr std::string_view kLineEndWhiteSpace = " \t\r\f";

// A component without these characters is joined to the path directly, with no folder listing and
// no cost to the budget.
bool has_wildcard(std::string_view component) { return component.find_first_of("*?[") != std::string_view::npos; }

// A run of "**" stands for the same folders as one "**".
std::vector<std::string> pattern_components(const std::string& pattern) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    const auto end = std::min(pattern.find('/', start), pattern.size());
    std::string component = pattern.substr(start, end - start);
    const bool repeated_glob_star = component == "**" && !components.empty() && components.back() == "**";
    if (end > start && !repeated_glob_star) components.push_back(std::move(component));
    start = end + 1;
  }
  return components;
}

// The names in `folder` that `keep` accepts, ascending; nothing when the
// folder cannot be listed. Every entry looked at costs one of `budget`.
std::vector<std::string> folder_names(const fs::path& folder, std::size_t& budget,
                                      const std::function<bool(const fs::directory_entry&)>& keep) {
  std::vector<std::string> names;
  std::error_code error;
  // An empty path is the start of a relative pattern and stands for the working folder.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
  if (error) return names;
  for (const fs::directory_iterator end; it != end && budget > 0; it.increment(error)) {
    if (error) break;
    --budget;
    if (keep(*it)) names.push_back(it->path().filename().string());
  }
  // Sorted after the budget cut: a shortened list holds the entries the system returned first, not
  // the first by name.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> matching_names(const fs::path& folder, const std::string& component, std::size_t& budget) {
  // Without FNM_PERIOD a wildcard also matches a leading dot.
  return folder_names(folder, budget, [&](const fs::directory_entry& entry) {
    return ::fnmatch(component.c_str(), entry.path().filename().c_str(), 0) == 0;
  });
}

std::vector<std::string> subfolder_names(const fs::path& folder, std::size_t& budget) {
  // Links are not descended into, so a link back up cannot loop.
  return folder_names(folder, budget, [](const fs::directory_entry& entry) {
    // Looks at the link itself, not its target. An entry whose status cannot be read is not
    // reported as a directory and is left out.
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
  });
}

// Walks the pattern depth first, with `at` as the path built so far and `index` as the next
// component. All branches draw on the same budget and match list. `components` is a reference, so
// the list must outlive this object.
struct Expansion {
  const std::vector<std::string>& components;
  std::size_t budget = kIncludeEntryBudget;
  std::vector<fs::path> matches;

  void expand(const fs::path& at, std::size_t index) {
    if (matches.size() >= kIncludeMatchLimit) return;
    if (index == components.size()) {
      std::error_code error;
      // Literal components were joined unchecked, so existence is settled only here. The test
      // follows links, so a dangling link is no match.
      if (fs::exists(at, error)) matches.push_back(at);
      return;
    }
    const std::string& component = components[index];
    if (component == "**") {
      expand(at, index + 1);
      for (const auto& name : subfolder_names(at, budget)) expand(at / name, index);
      return;
    }
    if (!has_wildcard(component)) {
      expand(at / component, index + 1);
      return;
    }
    for (const auto& name : matching_names(at, component, budget)) expand(at / name, index + 1);
  }
};

std::vector<fs::path> expand_include_pattern(const fs::path& pattern) {
  const std::string text = common::lossy_utf8(pattern.string());
  const auto components = pattern_components(text);
  // "**" is left out of the count because it may add nothing to the path. With a PATH_MAX of 4096,
  // a pattern of more than 2048 other components gives no matches.
  const auto names = std::count_if(components.begin(), components.end(), [](const auto& c) { return c != "**"; });
  if (static_cast<std::size_t>(names) > kMaxPatternNames) return {};
  Expansion expansion{components, kIncludeEntryBudget, {}};
  expansion.expand(!text.empty() && text.front() == '/' ? fs::path("/") : fs::path(), 0);
  // A member is not moved implicitly on return, so the move avoids copying the list.
  return std::move(expansion.matches);
}

// The canonical path makes a file reached through two links count as one. If it cannot be worked
// out, the path as written serves as the key.
std::string visited_key(const fs::path& file) {
  auto canonical = platform::canonicalize_path(file);
  return canonical ? canonical->string() : file.string();
}

// Keyword (lower-cased) and arguments; accepts Key=value, Key= value,
// Key =value and Key = value.
std::pair<std::string, std::vector<std::string>> keyword_and_arguments(std::vector<std::string> words) {
  std::vector<std::string> arguments;
  std::string keyword;
  // `words` must not be empty; ssh_config_references skips such lines before calling. An equals
  // sign at position 0 does not split the word, as there would be no keyword before it.
  const auto equals = words.front().find('=');
  if (equals != std::string::npos && equals > 0) {
    keyword = words.front().substr(0, equals);
    std::string first = words.front().substr(equals + 1);
    // "Key= value" leaves nothing after the sign, so the value comes from the next word alone.
    if (!first.empty()) arguments.push_back(std::move(first));
    arguments.insert(arguments.end(), words.begin() + 1, words.end());
  } else {
    keyword = words.front();
    // "Key =value" loses its sign here. "Key = value" leaves an empty second word, which the loop
    // below skips.
    if (words.size() > 1 && !words[1].empty() && words[1].front() == '=') words[1].erase(0, 1);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].empty()) arguments.push_back(std::move(words[i]));
    }
  }
  return {common::ascii_lower(keyword), std::move(arguments)};
}

}  // namespace

// The views point into `text`, which must outlive them. Blank lines are kept as empty views, but a
// final newline adds no extra line.
std::vector<std::string_view> ssh_config_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    line = line.substr(0, line.find('\0'));
    const auto last = line.find_last_not_of(kLineEndWhiteSpace);
    // For "Host x \r" the last kept character is at 5, so 8 - 6 = 2 characters go. A line of white
    // space alone becomes empty.
    line.remove_suffix(line.size() - (last == std::string_view::npos ? 0 : last + 1));
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> split_ssh_config_words(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  // The quote character now open, or 0 outside quotes.
  char32_t quote = 0;
  const auto emit = [&] {
    // Empty words are not emitted, so a bare pair of quotes gives no word. The clear puts the
    // moved-from string back into a known state.
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  std::size_t i = 0;
  while (i < line.size()) {
    const char32_t c = common::next_scalar(line, i);
    if (c == U'\\') {
      if (i >= line.size()) {
        current.push_back('\\');
        continue;
      }
      std::size_t after = i;
      const char32_t next = common::next_scalar(line, after);
      if (next == U'"' || next == U'\'' || next == U'\\' || (next == U' ' && quote == 0)) {
        common::append_utf8(current, next);
        i = after;
      } else {
        // Kept, and the next character is read as if no backslash came
        // before it.
        current.push_back('\\');
      }
      continue;
    }
    if (c == U'"' || c == U'\'') {
      if (quote == 0) {
        quote = c;
      } else if (quote == c) {
        quote = 0;
      } else {
        // The other kind of quote is ordinary text inside an open pair, as in "it's".
        common::append_utf8(current, c);
      }
      continue;
    }
    if (quote == 0 && c == U'#') break;
    if (quote == 0 && common::is_white_space(c)) {
      emit();
      continue;
    }
    common::append_utf8(current, c);
  }
  // The last word has no white space after it to emit it; a quote left open also ends here with
  // what was gathered.
  emit();
  return words;
}

// The home spellings are tried before the path is judged absolute or relative, since "~/x" would
// otherwise pass as relative. An empty result means the argument names no path that can be placed.
std::optional<fs::path> resolve_ssh_config_path(std::string_view argument, const fs::path& home,
                                                const std::optional<fs::path>& base) {
  if (argument == "~" || argument == "%d" || argument == "${HOME}") return home;
  if (common::ascii_iequals(argument, "none")) return std::nullopt;
  for (const std::string_view prefix : {"~/", "%d/", "${HOME}/"}) {
    if (argument.starts_with(prefix)) return home / fs::path(argument.substr(prefix.size()));
  }
  const fs::path path(argument);
  if (platform::is_absolute_path(path)) return path;
  // Without a base a relative path has no known folder and is dropped.
  if (base) return *base / path;
  return std::nullopt;
}

std::vector<SshConfigReference> ssh_config_references(std::string_view text, const fs::path& home,
                                                      const fs::path& ssh_dir) {
  std::vector<SshConfigReference> references;
  // The word splitter decodes scalar by scalar, so the whole text is checked first.
  if (!common::is_valid_utf8(text)) return references;
  for (const auto line : ssh_config_lines(text)) {
    auto words = split_ssh_config_words(line);
    if (words.empty()) continue;
    const auto [keyword, arguments] = keyword_and_arguments(std::move(words));
    const bool include = keyword == "include";
    if (!include && std::find(kPathKeywords.begin(), kPathKeywords.end(), keyword) == kPathKeywords.end()) continue;
    for (const auto& argument : arguments) {
      auto path = resolve_ssh_config_path(argument, home, include ? std::optional<fs::path>(ssh_dir) : std::nullopt);
      if (path) references.push_back({include, std::move(*path)});
    }
  }
  return references;
}

void collect_ssh_config_dependencies(const fs::path& config, const fs::path& home, const fs::path& ssh_dir,
                                     std::set<std::string>& visited, std::vector<fs::path>& dependencies, int depth) {
  // Tested before the file is marked visited, so a file first met too deep can still be read when
  // a shorter chain reaches it.
  if (depth >= kMaxSshIncludeDepth) return;
  // Marked before its includes are followed, so files that include each other stop here.
  if (!visited.insert(visited_key(config)).second) return;
  const auto text = common::read_regular_file(config, kSshConfigFileLimit);
  if (!text) return;
  for (auto& reference : ssh_config_references(*text, home, ssh_dir)) {
    if (!reference.include) {
      dependencies.push_back(std::move(reference.path));
      continue;
    }
    for (const auto& match : expand_include_pattern(reference.path)) {
      // Recorded before the recursive call, so a match counts even when it was visited already or
      // cannot be read. The list may therefore hold repeats.
      dependencies.push_back(match);
      collect_ssh_config_dependencies(match, home, ssh_dir, visited, dependencies, depth + 1);
    }
  }
}

std::vector<fs::path> ssh_config_dependencies(const fs::path& home) {
  const fs::path ssh_dir = home / ".ssh";
  // The main file is listed whether or not it exists, as the recursive call adds only what a file
  // refers to.
  std::vector<fs::path> dependencies{ssh_dir / "config"};
  std::set<std::string> visited;
  collect_ssh_config_dependencies(ssh_dir / "config", home, ssh_dir, visited, dependencies, 0);
  return dependencies;
}

}  // namespace tarvo::shell_runtime
