#pragma once

// Who may read a file a change creates: the staged file is private while it
// is written, and takes the mode the user's umask gives new files once it is
// complete, as another program's file in the folder would. A new file that
// ends up private is worth a word only where the folder's other files are
// shared with others.

#include <sys/types.h>

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::assistant {

// 0666 less this process's umask (read from /proc/self/status, since
// umask(2) cannot be read without changing it for every thread).
mode_t new_file_mode();

// Gives the staged file `new_file_mode()`; the mode given, or the system's
// text.
tl::expected<mode_t, std::string> give_new_file_mode(const std::filesystem::path& staged);

// True when some regular file of `folder` (staged files aside) can be read
// by its group or by others; only the first entries are looked at.
bool folder_shares_files(const std::filesystem::path& folder);

}  // namespace tarvo::assistant
