#pragma once

// The one way Tarvo rewrites a file: the new bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed
// over the target. A reader (or a crash, or a kill) sees either the old file
// or the new one, never a part of either.
//
// place_new_file is the same write for a file that must be new: the
// temporary file is moved to the target only while nothing is there, so an
// existing file is never replaced, not even one that appeared meanwhile.

#include <sys/types.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::common {

struct AtomicWriteOptions {
  // The temporary file is named temp_prefix + pid + "-" + nanoseconds since
  // the Unix epoch + ".tmp", so two processes never share one.
  std::string temp_prefix = ".tmp-";
  // Names the file in error texts ("settings has no parent").
  std::string what = "file";
  // Permissions of the new file, before the umask.
  mode_t mode = 0644;
  // Put before the system's text when the final rename fails, for callers
  // whose readers tell that step apart.
  std::string rename_failure_prefix{};
};

// Replaces `path` with `bytes`. The parent folder must exist. On failure the
// old file is untouched and the temporary file is removed; the error text is
// the system's text, e.g. "No such file or directory (os error 2)". When the
// removal fails too, its text follows after
// "; temporary <what> cleanup failed: ".
tl::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        const AtomicWriteOptions& options = {});

struct NewFileOptions {
  // The temporary file is named temp_prefix + 6 random ASCII letters and
  // digits, in the target's folder.
  std::string temp_prefix = ".tmp";
  mode_t mode = 0644;
  // Asked once the bytes are on disk, just before the move; true stops the
  // placement (the temporary file is removed, the target is not touched).
  std::function<bool()> stop_before_move{};
  // Tests only: move by link + unlink, as on file systems without
  // renameat2(RENAME_NOREPLACE).
  bool link_only = false;
};

// Where place_new_file stopped.
enum class NewFileStage {
  kWrite,    // making, filling or flushing the temporary file
  kStopped,  // stop_before_move said so
  kMove,     // the move; an existing target fails here with EEXIST
};

struct NewFileError {
  NewFileStage stage = NewFileStage::kWrite;
  int os_error = 0;  // errno of the failed call, 0 for kStopped
  // The system's text, e.g. "File exists (os error 17)"; when removing the
  // temporary file failed as well, its text follows after
  // "; temporary file cleanup failed: ".
  std::string text;
};

// True when `path` is already a regular file of one link with permissions
// `mode` that holds exactly `bytes`, so rewriting it would change nothing;
// false when it differs or cannot be read. Callers that rewrite state on
// every run skip the write, and its flushes, when nothing changed.
bool file_holds_bytes(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Writes `bytes` to a new file at `path` without ever replacing one. The
// parent folder must exist. Whatever the failure, the temporary file is gone
// afterwards and nothing was written at `path`.
tl::expected<void, NewFileError> place_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                const NewFileOptions& options = {});

// Moves `from` to `to` unless something is at `to`; the error is the errno
// (EEXIST when something is there). `link_only` as in NewFileOptions.
tl::expected<void, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                               bool link_only = false);

// Flushes a folder's entries to disk after a rename into it; a failure is
// ignored, since the rename itself has happened.
void flush_folder(const std::filesystem::path& folder);

// What the name of a temporary file of replace_file_atomically says:
// "<prefix><writer pid>-<nanoseconds since the Unix epoch>.tmp", the time
// with the 19 digits every time since September 2001 has. Nothing for any
// other name, among them names a user would choose (".tmp-1-42.tmp").
struct TemporaryName {
  pid_t writer = 0;
  std::int64_t named_at_ns = 0;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view name, std::string_view prefix);

// Removes from `folder` the temporary files that replace_file_atomically
// named with `temp_prefix` and whose writing process no longer runs: a
// process killed between creating its temporary file and renaming it leaves
// one behind. Only files this program plainly made go: a name as above, a
// regular file of one link owned by this user, last written no earlier than
// the time its name gives. Everything else stays, a user's own file of a
// similar name among it, as do the files of running processes.
void remove_abandoned_temporary_files(const std::filesystem::path& folder, std::string_view temp_prefix);

}  // namespace tarvo::common
