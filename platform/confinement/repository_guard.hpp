#pragma once

// Keeping a confined command from leaving anything in its write roots that
// git would discover as a repository. Before the command the guard records,
// for every folder of each root, what git's own test makes of it and of its
// ".git" (HEAD that reads as a ref or an object id, objects and refs git
// may enter, links followed, or a commondir standing for the last two) and
// the identity (device, inode, change time) of each metadata entry there:
// the protected names (".git" and the others the caller gives) and the
// parts of git's layout. While the command runs it watches the folders of
// the roots for every change to a name git's test reads (made, moved in,
// written, its mode changed), and once it is over (or after each exchange with a long-running
// one) it looks again: at the folders that held a name git reads, where the
// watch saw every folder throughout, else at every folder by a walk. A
// folder that is a repository now and was not,
// or whose metadata entries are no longer the ones recorded, loses what
// changed, renamed at once to a name git never reads, whichever account
// made it and whenever its inodes were born. What is taken is removed only
// where nothing but the command can have written it (an account that runs
// nothing else, every inode in it born during the command); anything else
// stays under its hidden name for the user to have back. The folders past
// the guard's share of inotify watches are marked by fanotify instead, and
// told as the watch tells its own. Between commands
// on the same roots the watch goes on (kept()), so the next command's look
// before it is the changes since, not a walk of every folder.

#include "platform/confinement/folder_marks.hpp"
#include "platform/confinement/watch_table.hpp"
#include "platform/owned_fd.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvo::platform {

// In a build for tests, the number of folders the guard watches by inotify
// before it marks the rest, instead of its share of the user's limit.
inline constexpr std::string_view kTestWatchShareVariable = "TARVO_TEST_GUARD_WATCHES";

// When a command began, by the clock file times come from, and the account
// it runs as. `account_only_commands` says the account runs nothing but
// sandboxed commands: only then can what it made be the command's alone.
struct CommandMark {
  timespec began{};
  uid_t account = 0;
  bool account_only_commands = false;
  // Every sandbox account (commands of another conversation may run on the
  // other): what none of them owns is the user's.
  std::vector<uid_t> sandbox_accounts;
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
  // Why it is still there, once removal was tried; empty when it is gone
  // or kept on purpose.
  std::string failure;
  // Why it was kept under its hidden name rather than removed (something in
  // it is not the command's alone); empty when it was removed.
  std::string kept_because;
  // Every part of it made during the command by the command's account,
  // kept only because that account runs more than commands: nothing says
  // it is anyone's to have back.
  bool made_during_command = false;
  // Which repository's config names it, and as what, when it is no
  // metadata by its own name.
  std::string named_by;
};

// A file or folder a repository's config names as configuration or as a
// program git runs, and which config names it as what.
struct ConfigNamed {
  std::filesystem::path path;
  std::string named_by;
};

// Where a metadata entry is, which inode, and since when it is as it is.
struct EntryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  mode_t mode = 0;
};

// What a folder holds that git reads: each metadata entry present by name,
// and whether git's test takes the folder itself for a repository directory.
struct FolderState {
  std::map<std::string, EntryIdentity, std::less<>> entries;
  bool repository = false;
};

// Git's own test for a repository directory over the entries `state`
// holds, in the folder `folder` refers to (HEAD is read from it): a HEAD
// that reads as a ref or an object id, and objects and refs that git may
// enter, of its own or of the folder a commondir file names. What the
// guard's account cannot judge (where a link leads, a HEAD it may not read)
// passes: the user's git may see further.
bool passes_git_test(int folder, const FolderState& state);

// The same test of the folder `folder` refers to, from what is in it.
bool is_repository_directory(int folder);

// Whether `name` is part of git's layout of a repository directory (HEAD,
// objects, refs, commondir, config, hooks and the rest it reads).
bool is_repository_layout_name(std::string_view name);

// What a guard knew once its command was over, for the next command on the
// same roots: its watch, still watching every folder, and in a sealed memory
// file the watched folders and the folders that held a name git reads; and
// the marks of the folders past the watch's share, where it has them.
struct KeptLook {
  OwnedFd watch;
  OwnedFd record;
  OwnedFd marks;
  // The watched and marked folders, a sealed memory file the record names.
  OwnedFd table;
};

class RepositoryGuard {
 public:
  struct Unwatched {
    std::filesystem::path folder;
    std::string reason;
  };

  // Records each root in `roots` (canonical folders) and watches its folders,
  // at every depth, for entries at `protected_names` and for git's layout,
  // as many as the guard's share of inotify watches holds, and marks those
  // past it by fanotify, as many as its share of marks holds; the folders in `exempt` (the command's
  // own home) and all below them are left alone. Never fails: what cannot be
  // watched is named in unwatched() and left to the walk.
  RepositoryGuard(std::vector<std::filesystem::path> roots, std::vector<std::filesystem::path> exempt,
                  std::vector<std::string> protected_names, CommandMark mark);
  // The same from what the guard of an earlier command on these roots kept:
  // its record is made again from the folders that held a name git reads
  // and those its watch saw change since, and the folders that came to be
  // are walked. Where the kept look is not for these roots, exempt folders,
  // names and account, or the watch cannot vouch for every change (its
  // queue overflowed, a watch was lost, a root is not the folder watched),
  // it is closed and every root walked as without it.
  RepositoryGuard(std::vector<std::filesystem::path> roots, std::vector<std::filesystem::path> exempt,
                  std::vector<std::string> protected_names, CommandMark mark, KeptLook kept);

  // Once the command is over and remove_taken() ran: the watch and what
  // the next command's guard needs of the record. None where the watch did
  // not see every root whole or something could not be looked over: the
  // next command walks then. The guard watches nothing after it.
  std::optional<KeptLook> keep();
  // Whether the look before the command was made from a kept one.
  bool resumed() const { return resumed_; }

  // Whether `folder` is the guard's to look after: it lies in one of its
  // roots, or in a folder it leaves alone (the command's own).
  bool covers(const std::filesystem::path& folder) const;

  // Readable when the watch or the marks have something to take; -1
  // without either.
  int fd() const { return ready_.is_open() ? ready_.fd() : inotify_.fd(); }
  // Grows while the command runs: a folder it made that could not be
  // watched is named here too.
  const std::vector<Unwatched>& unwatched() const { return unwatched_; }

  // The metadata found before the command, at any depth of the roots: each
  // entry at a protected name, the layout of each folder git takes for a
  // repository directory itself, and what the configs of the repositories
  // found name (config_named()). The command gets them read-only.
  std::vector<std::filesystem::path> existing_metadata() const;
  // What a config of a repository found before the command names in the
  // roots and was there then: git reads it as instructions.
  std::vector<ConfigNamed> config_named() const;

  // Without waiting: watches the folders that appeared and looks over what
  // is in them, puts each folder where a name git's test reads was made,
  // moved in, written or given another mode to that test again, and renames
  // out of git's sight whatever came to be there that git would read. How
  // many entries were taken now.
  std::size_t take_arrivals();

  // The look over every root, taking what the watch could not see, against
  // the record from before the command (a walk of each root the watch did
  // not see whole, and of the folders holding a name git reads of the
  // others): once the command is over, or
  // `while_running` (after each exchange with a long-running one; what it
  // takes then counts as seen at once: the command is ended for it).
  void sweep(bool while_running = false);

  // Removes what was taken that is the command's alone; the rest stays
  // under its hidden name (`kept_because`), failures in `failure`.
  void remove_taken();

  const std::vector<TakenEntry>& taken() const { return taken_; }
  // What the user made during the command that git reads (on a sandbox
  // account's road, an entry that account did not make): left as it is.
  const std::set<std::filesystem::path>& users_made() const { return users_made_; }
  // What the walks could not look over, in words (a folder that could not
  // be opened, one moved away while it was looked over).
  const std::vector<std::string>& not_looked_over() const { return not_looked_over_; }

 private:
  // Recorded before the command; compared with the record after it (or
  // while it runs); a folder that came to be during it, watched and looked
  // over at once.
  enum class Pass { kRecord, kCompare, kArrived };
  void watch_root(const std::filesystem::path& root);
  bool watch_at(int folder, const struct stat& status, int parent, const std::string& name);
  void not_covered(const std::filesystem::path& folder, const std::string& reason);
  std::filesystem::path watched_path(int watch) const;
  // The watch of the root `root` (of identity `status`) by its path, the
  // very folder watched; -1 for none.
  int root_watch(const std::filesystem::path& root, const struct stat& status) const;
  std::vector<std::filesystem::path> outermost_roots() const;
  std::set<std::string> all_known_names() const;
  void judge(int folder, const std::filesystem::path& path, const std::set<std::string>& present, bool at_once);
  bool changed_as_repository(int parent, const std::filesystem::path& git) const;
  bool take(int folder, const std::filesystem::path& path, const std::string& name, bool at_once);
  bool users_own(int folder, const std::string& name) const;
  const FolderState* recorded(int folder, const std::filesystem::path& path) const;
  void note_identity(int folder, const std::filesystem::path& path);
  void walk(const std::filesystem::path& top, int top_parent, Pass pass, bool at_once);
  bool look_at_changed(const std::filesystem::path& root, bool at_once);
  static bool reopen(int below, dev_t device, ino_t inode, const std::string& path, OwnedFd& into);
  void record_folder(int folder, const std::filesystem::path& path, const std::set<std::string>& present);
  bool is_exempt(const std::filesystem::path& folder) const;
  bool is_hidden(const std::string& folder, std::string_view name) const;
  bool is_watched(const std::filesystem::path& parent, const std::string& name) const;
  void judge_queued();
  bool is_known(std::string_view name) const;
  void note_config(int folder, const std::string& name, const std::filesystem::path& config_folder,
                   std::filesystem::path work_tree, std::size_t depth);
  void take_named(const std::filesystem::path& folder, const std::set<std::string>& names, bool at_once);
  void take_named_anywhere(bool at_once);
  bool inside_a_root(const std::filesystem::path& path) const;
  bool walk_reaches(const std::string& top, const std::string& text) const;
  void set_up();
  std::string mounts_in_roots() const;
  void look_fresh();
  bool resume(KeptLook kept);
  bool take_up_changes(std::set<std::string>& again, std::vector<std::filesystem::path>& arrived);
  bool mark_at(int folder, const struct stat& status, int parent, const std::string& name, std::string& reason);
  void ready_on(int fd);
  std::size_t marks_budget();
  void note_unmarked(int parent_watch, int parent, const std::string& name);
  // Each change the marks queued, as the watch would tell it (the watch
  // number of the folder it happened in, inotify's mask, the entry's
  // name); false where they cannot vouch for every change.
  bool read_marked(const std::function<void(int watch, std::uint32_t mask, const std::string& name)>& each);

  std::vector<std::filesystem::path> roots_;
  // The roots as normal texts, for what is asked of many folders.
  std::unordered_set<std::string> root_texts_;
  std::vector<std::filesystem::path> exempt_;
  std::unordered_set<std::string> exempt_texts_;
  std::size_t longest_exempt_ = 0;
  std::vector<std::string> protected_names_;
  CommandMark mark_;
  OwnedFd inotify_;
  std::size_t watch_budget_ = 0;
  // The folders past the watch's share are marked by fanotify, made when
  // the first is needed; each mark has a number of its own below -1 among
  // the watches, and the key its changes name its folder by.
  std::optional<FolderMarks> marks_;
  std::optional<std::size_t> mark_budget_;
  int next_mark_ = -2;
  MarkKeys mark_keys_;
  // Folders in marked ones that could not be opened, by their keys: the
  // kernel tells a folder's new mode by its own key, not by the folder it
  // is in, and one made readable is looked over at once.
  std::unordered_map<std::string, std::pair<int, std::string>> unmarked_;
  // Readable when the watch or the marks are.
  OwnedFd ready_;
  // The table of folders a kept look came with, and the changes of the
  // watches and the marks' keys once it was read: kept again as it is
  // where neither changed.
  OwnedFd table_;
  std::pair<std::uint64_t, std::uint64_t> table_changes_{};
  bool table_marked_ = false;
  WatchTable watched_;
  // Each root's watch, by the root's path.
  std::unordered_map<std::string, int> root_watches_;
  // Folders that came to be in watched ones, to be walked: the watch of the
  // folder they are in, their names, and whether they were moved there
  // (watched before, perhaps, at another name).
  struct PendingFolder {
    int watch = -1;
    std::string name;
    bool moved = false;
  };
  std::deque<PendingFolder> pending_folders_;
  bool events_lost_ = false;
  std::vector<Unwatched> unwatched_;
  std::set<std::filesystem::path> roots_not_covered_;
  std::vector<TakenEntry> taken_;
  std::set<std::filesystem::path> users_made_;
  // The folders recorded, by identity: a folder a command renamed is still
  // the one recorded.
  std::map<std::pair<dev_t, ino_t>, std::string> recorded_folders_;
  std::unordered_set<std::string> hidden_;
  // Each folder that held metadata before the command, as it was then, by
  // its path's text.
  std::map<std::string, FolderState, std::less<>> record_;
  // Folders whose repository layout was taken.
  std::set<std::string, std::less<>> layouts_;
  std::vector<std::string> not_looked_over_;
  // Some folder of the roots could not be looked over for the record: the
  // look after the command walks every folder.
  bool record_incomplete_ = false;
  // Every folder judged, by its path's text: with the recorded ones, where
  // git's test can change without an event.
  std::set<std::string, std::less<>> judged_;
  // What the configs of the repositories found name, by path text: which
  // config names it as what, and whether it was there before the command
  // (as a file or a folder, never a link).
  struct Named {
    std::string named_by;
    bool existed = false;
  };
  std::map<std::string, Named, std::less<>> named_;
  bool resumed_ = false;
  // The mounts at or below the roots when the guard began: no watch sees
  // one made or gone.
  std::string mounts_;
};

}  // namespace tarvo::platform
