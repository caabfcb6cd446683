/*
 * Sets up the guard over repository metadata for a sandboxed command and puts into words what the
 * guard found. guard_view runs before the command: it decides whether a guard is needed, builds
 * it, and makes the metadata already there read-only in the view. finish_guard runs after the
 * command, lets the guard look and remove, and hands its lists to guard_texts for messages and log
 * entries. The caller carries one number between the two halves, the count of unwatched folders
 * already told, so they are not told twice.
 */
#include "shell-runtime/command_runner/command_guard.hpp"

#include "common/logging/logging.hpp"
#include "protocol/writable_folders.hpp"
#include "shell-runtime/command_runner/spawn_view.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <pwd.h>

namespace tarvo::shell_runtime {

// Takes the platform's mark and adds what the account database says: whether the marked account is
// one of the two sandbox users, and the user ids of those that exist.
platform::CommandMark command_mark() {
  platform::CommandMark mark = platform::mark_command_start();
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when there is no such account, so both are tested.
  // pw_name points into buffer, so the name is compared here, before the lookups below reuse that
  // buffer.
  if (::getpwuid_r(mark.account, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    const std::string_view name = found->pw_name;
    mark.account_only_commands = name == kOfflineSandboxUser || name == kOnlineSandboxUser;
  }
  // An account that is missing or cannot be looked up is skipped, so the list gets two ids at most
  // and may get none.
  for (const std::string_view name : {kOfflineSandboxUser, kOnlineSandboxUser}) {
    const std::string text(name);
    if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      mark.sandbox_accounts.push_back(found->pw_uid);
    }
  }
  return mark;
}

// Used before the command by guard_view and after it by guard_texts, so a folder is reported in
// the same words at either time.
std::string unwatched_text(const platform::RepositoryGuard::Unwatched& unwatched) {
  constexpr std::string_view kBackstop =
      "repository metadata made there and in the folders below it is looked for once the command has ended";
  return fmt::format("tarvo: {} cannot be watched ({}); {}\n", unwatched.folder.string(), unwatched.reason, kBackstop);
}

// Gives no guard for a view without guarded roots and writable mounts; kept is then left
// untouched. Otherwise it adds messages to texts and changes view.
std::optional<platform::RepositoryGuard> guard_view(platform::ConfinedView& view, std::vector<std::string>& texts,
                                                    std::optional<platform::KeptLook>& kept) {
  const bool writes = !view.guarded_roots.empty() ||
                      std::any_of(view.mounts.begin(), view.mounts.end(), [](const platform::ConfinedMount& mount) {
                        return mount.kind == platform::ConfinedMount::Kind::kWritable;
                      });
  if (!writes) return std::nullopt;
  // Repository metadata the command makes is out of git's sight before the
  // user's own tools can trust it; the walk after the command is the
  // backstop for what the watch cannot see.
  std::optional<platform::RepositoryGuard> guard;
  std::vector<std::string> names(protocol::kProtectedMetadataNames.begin(), protocol::kProtectedMetadataNames.end());
  // An optional that has been moved from still holds a value, so it is reset to show the caller
  // that the earlier look is used up.
  if (kept) {
    guard.emplace(view.guarded_roots, view.guard_exempt, std::move(names), command_mark(), std::move(*kept));
    kept.reset();
  } else {
    guard.emplace(view.guarded_roots, view.guard_exempt, std::move(names), command_mark());
  }
  // These folders are at the front of the guard's list, and guard_texts skips as many as its
  // told_unwatched says.
  for (const auto& unwatched : guard->unwatched()) texts.push_back(unwatched_text(unwatched));
  for (const auto& named : guard->config_named()) {
    texts.push_back(fmt::format("tarvo: {} is read-only to the command: {}, and git reads it as instructions\n",
                                named.path.string(), named.named_by));
  }
  // The repositories there before the command are read-only to it.
  bind_metadata_read_only(view, guard->existing_metadata());
  return guard;
}

// The messages come in a fixed order: entries taken, what the user made, folders newly unwatched,
// places not looked over. Each is also logged except the unwatched ones.
std::vector<std::string> guard_texts(const platform::RepositoryGuard& guard, std::size_t told_unwatched) {
  std::vector<std::string> texts;
  const auto log = common::logger("tarvo::shell_runtime");
  for (const auto& entry : guard.taken()) {
    const std::string path = entry.path.string();
    // What a config names is metadata by what git reads it as, not by its
    // own name: the words say which config and why.
    const std::string rule =
        entry.named_by.empty()
            ? std::string(kMetadataRule)
            : fmt::format("{}, and git reads it as instructions; {}", entry.named_by, kMetadataRule);
    // The order of these tests decides the wording. A reason for keeping plus a hidden name means
    // moved aside; neither a failure nor a reason means removed; of the rest, a hidden name means
    // left under that name, and without one the entry is reported as still at its own path. Moved
    // and removed entries are logged as warnings, the last two as errors.
    if (!entry.kept_because.empty() && !entry.hidden.empty() && entry.made_during_command) {
      // Made during the command on its account: no word invites anyone to
      // put it back where git reads it.
      const std::string hidden = entry.hidden.string();
      log->warn("moved {} aside to {} from git's sight: {}", path, hidden, entry.kept_because);
      texts.push_back(fmt::format("tarvo: {} {} from git's sight: it is moved aside to {}, a name git does not read ({}); {}\n",
                                  entry.seen_at_once ? "ended the command and removed" : "removed", path, hidden,
                                  entry.kept_because, rule));
    } else if (!entry.kept_because.empty() && !entry.hidden.empty()) {
      const std::string hidden = entry.hidden.string();
      log->warn("moved {} aside to {} from git's sight: {}", path, hidden, entry.kept_because);
      texts.push_back(fmt::format(
          "tarvo: {} {} from git's sight: it is moved aside to {}, a name git does not read ({}); to have it back, "
          "rename it to {}; {}\n",
          entry.seen_at_once ? "ended the command and removed" : "removed", path, hidden, entry.kept_because, path,
          rule));
    } else if (entry.failure.empty() && entry.kept_because.empty()) {
      log->warn("removed {} that a sandboxed command made", path);
      texts.push_back(entry.seen_at_once
                          ? fmt::format("tarvo: ended the command and removed {} that it made; {}\n", path, rule)
                          : fmt::format("tarvo: removed {} that the command made; {}\n", path, rule));
    } else if (!entry.hidden.empty()) {
      log->error("could not remove {} that a sandboxed command made, left as {}: {}", path, entry.hidden.string(),
                 entry.failure);
      texts.push_back(fmt::format(
          "tarvo: could not remove {} that the command made ({}); it is left as {}, a name git does not read; {}\n",
          path, entry.failure, entry.hidden.string(), rule));
    } else {
      log->error("could not remove {} that a sandboxed command made: {}", path, entry.failure);
      texts.push_back(fmt::format("tarvo: could not remove {} that the command made ({}); git may read it there; {}\n",
                                  path, entry.failure, rule));
    }
  }
  // The user's own work, never the command's: said as it is, once for
  // each repository.
  std::set<std::string> users;
  for (const auto& made : guard.users_made()) {
    const bool repository = made.filename() == ".git" || platform::is_repository_layout_name(made.filename().string());
    const std::string text =
        repository ? fmt::format("tarvo: the user made a repository at {}; it is theirs, and left as it is\n",
                                 made.parent_path().string())
                   : fmt::format("tarvo: the user made {}; it is theirs, and left as it is\n", made.string());
    // Repeats are found by the finished text, not by the path: /r/.git and a layout name directly
    // in /r both give the repository /r, so it is logged and told once.
    if (!users.insert(text).second) continue;
    log->info("the user made {} during a sandboxed command; left as it is", made.string());
    texts.push_back(text);
  }
  // With told_unwatched 1 and three folders in the list, those at index 1 and 2 are told. A count
  // equal to the size tells none.
  for (std::size_t i = told_unwatched; i < guard.unwatched().size(); ++i) {
    texts.push_back(unwatched_text(guard.unwatched()[i]));
  }
  for (const auto& missed : guard.not_looked_over()) {
    log->error("repository metadata was not looked for in {}", missed);
    texts.push_back(fmt::format("tarvo: repository metadata was not looked for in {}\n", missed));
  }
  return texts;
}

// The order matters: sweep looks once more after the command, remove_taken deals with what was
// taken, and only then are the guard's lists in the state the messages describe.
std::vector<std::string> finish_guard(platform::RepositoryGuard& guard, std::size_t told_unwatched) {
  guard.sweep();
  guard.remove_taken();
  return guard_texts(guard, told_unwatched);
}

}  // namespace tarvo::shell_runtime
