#pragma once

// The paths the user's SSH client configuration depends on: the file
// itself, the files it includes and every identity, certificate, agent,
// control-socket, known-hosts and revoked-key path named in any of them.
// The root access plan keeps every profile folder that holds one of them
// out of the sandbox. Host and Match conditions are not evaluated (a key
// named under any condition may be used) and nothing is reported: what
// cannot be read or understood is skipped.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

// Files reached this deep in includes are listed but not read.
inline constexpr int kMaxSshIncludeDepth = 32;
// A configuration file larger than this is not read.
inline constexpr std::size_t kSshConfigFileLimit = 4 << 20;

// Scans `config` at include `depth`, appending to `dependencies` (the
// caller lists the top-level file first). `visited` holds the canonical
// form of every file already read in this scan, so an include cycle is read
// once.
void collect_ssh_config_dependencies(const std::filesystem::path& config, const std::filesystem::path& home,
                                     const std::filesystem::path& ssh_dir, std::set<std::string>& visited,
                                     std::vector<std::filesystem::path>& dependencies, int depth);

// One keyword argument as a path: "~", "%d", "${HOME}" and those followed by
// "/" are the home folder; "none" (any case) is nothing; an absolute path
// stands for itself; a relative one is joined onto `base` when given, else
// nothing. No other expansion: "%h", "~user" and environment references
// stay literal.
std::optional<std::filesystem::path> resolve_ssh_config_path(std::string_view argument,
                                                             const std::filesystem::path& home,
                                                             const std::optional<std::filesystem::path>& base);

// The lines of a configuration file's text as ssh reads them: each ends at
// a line feed (the last one also at the end of the text), its text stops at
// its first NUL byte, and the spaces, tabs, carriage returns and form feeds
// at its end are dropped before anything else is read, so a quote left open
// at the end of a line does not take them in.
std::vector<std::string_view> ssh_config_lines(std::string_view text);

// The words of one configuration line as OpenSSH splits them: quotes,
// backslash escapes, "#" comments outside quotes, Unicode white space. A
// quote still open at the end of the line closes there: ssh refuses such a
// file and does not start at all, and the paths it names stay listed for
// when the quote is mended.
std::vector<std::string> split_ssh_config_words(std::string_view line);

// One path a configuration file's text names: an Include pattern joined
// onto the .ssh folder when relative (not yet expanded), or the path of one
// of the keywords above.
struct SshConfigReference {
  bool include = false;
  std::filesystem::path path;
  bool operator==(const SshConfigReference&) const = default;
};

// What the text of one configuration file names, in the order it names it;
// nothing when the text is not UTF-8. Reads no file.
std::vector<SshConfigReference> ssh_config_references(std::string_view text, const std::filesystem::path& home,
                                                      const std::filesystem::path& ssh_dir);

// The dependencies of `home`/.ssh/config: that file first, then what the
// scan finds.
std::vector<std::filesystem::path> ssh_config_dependencies(const std::filesystem::path& home);

}  // namespace tarvo::shell_runtime
