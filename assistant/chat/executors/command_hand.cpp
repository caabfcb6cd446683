// The look over a folder for a command's hand: each entry's owner and status
// time against the sandbox accounts and the command windows, in one bounded
// walk that follows no link.

#include "assistant/chat/executors/command_hand.hpp"

#include "common/text/unicode.hpp"
#include "common/time/time.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

// Seconds and nanoseconds are added before the cast, so the fraction survives as far as the
// clock's own resolution allows.
Clock::time_point time_of(const struct timespec& stamp) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                       std::chrono::nanoseconds(stamp.tv_nsec)));
}

// Only the start is widened by the margin. With a start at 10.000 s, a stamp of 9.985 is inside
// (10.005 after the margin) and one of 9.970 is not. The end is inclusive, and a window without an
// end has no upper bound.
bool inside(const sandbox::CommandTimes& window, Clock::time_point when) {
  return when + kCommandWindowMargin >= window.start && (!window.end || when <= *window.end);
}

// Why this one entry counts as a command's, if it does.
std::optional<std::string> entry_hand(const fs::path& path, const std::vector<SandboxAccount>& accounts,
                                      const std::vector<sandbox::CommandTimes>& windows) {
  struct stat status {};
  // lstat examines a link itself, not its target. An entry that cannot be examined yields a reason
  // too, so doubt counts against the folder.
  if (::lstat(path.c_str(), &status) != 0) {
    return fmt::format("{} cannot be looked at ({})", path_text(path), std::generic_category().message(errno));
  }
  // Ownership settles the matter whatever the times say, so it is tested first.
  for (const SandboxAccount& account : accounts) {
    if (status.st_uid == account.uid) {
      return fmt::format("{} belongs to the sandbox account {}, so a shell command made it", path_text(path),
                         account.name);
    }
  }
  const Clock::time_point changed = time_of(accounts.empty() ? status.st_ctim : status.st_mtim);
  for (const sandbox::CommandTimes& window : windows) {
    // Windows without an end are skipped, as they would match every later change; command_hand_in
    // reports them before it gets here.
    if (window.end && inside(window, changed)) {
      return fmt::format("{} changed at {} UTC, while a sandboxed command was running", path_text(path),
                         common::format_rfc3339(changed));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<SandboxAccount> machine_sandbox_accounts() {
  std::vector<SandboxAccount> accounts;
  for (const std::string_view name : {shell_runtime::kOfflineSandboxUser, shell_runtime::kOnlineSandboxUser}) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const std::string key(name);
    // A return of 0 with `found` null means the account does not exist. The strings in `entry`
    // live in `buffer`, so only the numeric id and the separate `key` are kept.
    if (::getpwnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      accounts.push_back(SandboxAccount{key, found->pw_uid});
    }
  }
  return accounts;
}

std::optional<std::string> command_hand_in(const fs::path& folder, const std::vector<SandboxAccount>& accounts,
                                           const std::vector<sandbox::CommandTimes>& windows) {
  // A running command comes first because no look at the entries could settle what it may still
  // change.
  for (const sandbox::CommandTimes& window : windows) {
    if (!window.end) {
      return fmt::format("a sandboxed command started at {} UTC is still running and can change {} after this look",
                         common::format_rfc3339(window.start), path_text(folder));
    }
  }
  // The iterator below does not yield the folder itself, so it is examined separately.
  if (auto hand = entry_hand(folder, accounts, windows)) return hand;
  std::error_code error;
  // Starts at 1 for the folder: 9,999 entries below it still pass, and the next one raises the
  // count to 10,001 and stops the walk.
  std::size_t seen = 1;
  // Without the follow option, linked directories are not entered, and an unreadable directory is
  // reported as an error, not skipped.
  auto walk = fs::recursive_directory_iterator(folder, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (++seen > kCommandHandEntryLimit) {
      return fmt::format("{} holds more than {} entries, too many to look over", path_text(folder),
                         kCommandHandEntryLimit);
    }
    if (auto hand = entry_hand(walk->path(), accounts, windows)) return hand;
  }
  // An error also ends the loop, so this test keeps a partial walk from passing as a complete one.
  if (error) return fmt::format("{} cannot be looked over ({})", path_text(folder), error.message());
  return std::nullopt;
}

std::optional<std::string> command_hand_in(const fs::path& folder) {
  return command_hand_in(folder, machine_sandbox_accounts(), sandbox::command_windows());
}

}  // namespace tarvo::assistant
