#pragma once

// The one way Tarvo rewrites a file: the new bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed
// over the target. A reader (or a crash, or a kill) sees either the old file
// or the new one, never a part of either.

#include <sys/types.h>
#include <tl/expected.hpp>

#include <filesystem>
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
};

// Replaces `path` with `bytes`. The parent folder must exist. On failure the
// old file is untouched and the temporary file is removed; the error text is
// the system's text, e.g. "No such file or directory (os error 2)". When the
// removal fails too, its text follows after
// "; temporary <what> cleanup failed: ".
tl::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        const AtomicWriteOptions& options = {});

// Removes from `folder` the temporary files named with `temp_prefix` whose
// writing process no longer runs: a process killed between creating its
// temporary file and renaming it leaves one behind. Files of running
// processes, and names that do not follow the pattern, are left alone.
void remove_abandoned_temporary_files(const std::filesystem::path& folder, std::string_view temp_prefix);

}  // namespace tarvo::common
