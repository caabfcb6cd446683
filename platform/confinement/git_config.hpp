#pragma once

// What a repository's config says in git's own syntax, read as git reads
// it, and which of its settings name files git reads as configuration or
// runs as programs: the repository guard protects those as it protects the
// config itself. The reader errs towards finding more: a line git would
// refuse is skipped and the rest still read.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// One setting: its key as git compares keys ("section.name", or
// "section.subsection.name" with the subsection as written; section and
// name in lower case) and its value, unquoted and unescaped. A key without
// "=" has the value "true", as git reads it.
struct GitConfigEntry {
  std::string key;
  std::string value;
  bool operator==(const GitConfigEntry&) const = default;
};

// The settings of a config's text, in order.
std::vector<GitConfigEntry> parse_git_config(std::string_view text);

// A setting that names a file or a folder: another config to read
// (include.path, includeIf.<condition>.path), the hooks folder
// (core.hooksPath), or a program git runs given as a path (core.fsmonitor,
// core.sshCommand, a filter's clean, smudge or process, a diff driver's
// command or textconv: their first word when it holds a "/").
struct GitConfigPath {
  enum class Kind { kInclude, kHooks, kProgram };
  Kind kind;
  std::string key;
  std::string path;
  bool operator==(const GitConfigPath&) const = default;
};
std::vector<GitConfigPath> paths_named_by(const std::vector<GitConfigEntry>& entries);

}  // namespace tarvo::platform
