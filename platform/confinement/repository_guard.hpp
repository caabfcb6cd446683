#pragma once

// Keeping a confined command from leaving anything in its write roots that
// git would discover as a repository: an entry at a protected name (".git"
// and the other metadata names the caller gives) or a folder that passes
// git's own test for a repository directory (HEAD, objects/ and refs/, or
// a commondir file standing for the last two), at the top of a root or at
// any depth. The guard watches the top of every root and every folder the
// command makes below a watched one, from the moment it appears; what it
// sees is renamed at once to a name git never reads, before the command is
// ended. Once the command is over, one walk of each root's folders looks
// over every folder whose ctime moved during the command (a command cannot
// set a ctime back), and everything taken is removed for certain, folders
// made writable first, links never followed. Only entries of the account
// the command runs as are touched, and only those made during the command:
// the user's own files stay, whatever their names.

#include "platform/owned_fd.hpp"

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// When a command began, by the clock file times come from, and the account
// whose entries are its own.
struct CommandMark {
  timespec began{};
  uid_t account = 0;
};
CommandMark mark_command_start();

// One entry the guard took from a root.
struct TakenEntry {
  // Where the command made it.
  std::filesystem::path path;
  // Its name out of git's sight in the same folder; empty when it could not
  // be moved there.
  std::filesystem::path hidden;
  // Seen by the watch while the command ran, not by the walk after it.
  bool seen_at_once = false;
  // Why it is still there, once removal was tried; empty when it is gone.
  std::string failure;
};

// Folders of a root deeper than this below its top are neither watched nor
// walked (each level holds a descriptor); a walk that meets one says so.
inline constexpr std::size_t kGuardedDepth = 256;

class RepositoryGuard {
 public:
  struct Unwatched {
    std::filesystem::path folder;
    std::string reason;
  };

  // Watches the top of each root in `roots` (canonical folders) for entries
  // at `protected_names` and for git's layout; the folders in `exempt` (the
  // command's own home) and all below them are left alone. Never fails:
  // what cannot be watched is named in unwatched() and left to the walk.
  RepositoryGuard(std::vector<std::filesystem::path> roots, std::vector<std::filesystem::path> exempt,
                  std::vector<std::string> protected_names, CommandMark mark);

  // Readable when the watch has something to take; -1 without a watch.
  int fd() const { return inotify_.fd(); }
  const std::vector<Unwatched>& unwatched() const { return unwatched_; }

  // Without waiting: watches the folders that appeared and looks over what
  // is in them, and renames out of git's sight whatever the command made
  // that git would read. How many entries were taken now.
  std::size_t take_arrivals();

  // The walk of every root, taking what the watch could not see: once the
  // command is over, or `while_running` (what it takes then counts as seen
  // at once: the command is ended for it).
  void sweep(bool while_running = false);

  // Removes everything taken; failures stay in each entry's `failure`.
  void remove_taken();

  const std::vector<TakenEntry>& taken() const { return taken_; }
  // What the walks could not look over, in words (a folder too deep, one
  // that could not be opened).
  const std::vector<std::string>& not_looked_over() const { return not_looked_over_; }

 private:
  struct Names;
  void watch_tree(const std::filesystem::path& folder, std::size_t depth);
  void look_over(int folder, const std::filesystem::path& path, const std::set<std::string>& present,
                 const std::set<std::string>& appeared, bool at_once);
  bool commands(int folder, const std::string& name, bool appeared) const;
  void take(int folder, const std::filesystem::path& path, const std::string& name, bool at_once);
  void walk(const std::filesystem::path& root, bool at_once);
  std::size_t depth_of(const std::filesystem::path& folder) const;
  bool is_exempt(const std::filesystem::path& folder) const;

  std::vector<std::filesystem::path> roots_;
  std::vector<std::filesystem::path> exempt_;
  std::vector<std::string> protected_names_;
  CommandMark mark_;
  OwnedFd inotify_;
  std::map<int, std::filesystem::path> watched_;
  std::vector<Unwatched> unwatched_;
  std::vector<TakenEntry> taken_;
  std::set<std::filesystem::path> hidden_;
  // Folders whose repository layout was taken.
  std::set<std::filesystem::path> layouts_;
  std::vector<std::string> not_looked_over_;
};

}  // namespace tarvo::platform
