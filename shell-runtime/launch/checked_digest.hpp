#pragma once

// The digests of the runner's helper programs, each read once for each state
// of its file rather than at every start: a helper is megabytes, and its
// digest would otherwise be read whole before every command.
//
// A record names the file's device, inode, size, and modification and change
// times. Any write to the file, a change of its mode or owner, or another
// file renamed into its place changes one of them, and only root can set a
// change time back. A file changed in the last seconds before its digest is
// read is not recorded: a write in the same clock tick would leave all five
// as they were. Records live in a folder only their user can reach, one
// small file a record; one that cannot be read or written only costs the
// digest its reading.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {

// How long a file must have been left alone before its digest is recorded.
inline constexpr std::chrono::seconds kDigestRecordMargin{2};

// The lower-case hexadecimal SHA-256 of the regular file open as `fd`: the
// recorded one when a record in `records` matches the file as it is now,
// else the one read from `fd` (from its current offset; "read <name>: …"),
// then recorded unless the file changed within kDigestRecordMargin of `now`.
// No records are used without a folder.
tl::expected<std::string, std::string> recorded_file_digest(int fd, const std::filesystem::path& name,
                                                            const std::optional<std::filesystem::path>& records,
                                                            std::chrono::system_clock::time_point now);

// The same with the records in "digests" of the runner's runtime folder.
tl::expected<std::string, std::string> checked_file_digest(int fd, const std::filesystem::path& name);

}  // namespace tarvo::shell_runtime
