/*
 * Replaces the credentials file in two steps around a temporary file in the same folder. Staging
 * seals both passwords, writes the JSON and flushes it to disk; the caller then either commits,
 * which renames the file into place, or discards it. The UniqueOutputFile carries the folder's
 * descriptor and the temporary name between these calls, so the later steps do not look the folder
 * up by path again.
 */
#include "shell-runtime/setup/accounts/users_file.hpp"

#include "common/os_error.hpp"
#include "common/text/base64.hpp"
#include "platform/fd_io.hpp"
#include "platform/secret_box/secret_box.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>



namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

tl::unexpected<SetupError> write_failed(std::string message) {
  return tl::unexpected(setup_failure(SetupErrorCode::HelperUsersFileWriteFailed, std::move(message)));
}

// Base64 makes the sealed bytes fit for a JSON string. `which` serves only the error text, which
// names the account and not the password.
tl::expected<std::string, SetupError> sealed_base64(std::string_view password, std::string_view which) {
  auto sealed = platform::seal_secret(password);
  if (!sealed) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperDpapiProtectFailed,
                                        "dpapi protect failed for " + std::string(which) + " user: " + sealed.error()));
  }
  return common::base64_encode(*sealed);
}

// Leftovers of a run killed between staging and renaming; the setup lock is
// held, so no other run is staging now.
void remove_stale_staged_files(int folder) {
  // closedir also closes the descriptor given to fdopendir, so the listing runs on a duplicate and
  // the caller's stays open. Failures here just skip the cleanup.
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  // Names are copied out and unlinked after the walk, because a directory that changes while
  // readdir runs may list unpredictably. The finished sandbox_users.json does not fit the pattern.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with("sandbox-") && name.ends_with(".tmp")) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : stale) ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

tl::expected<UniqueOutputFile, SetupError> stage_sandbox_users_file(const fs::path& parvi_home,
                                                                    const SandboxCredentials& offline,
                                                                    const SandboxCredentials& online) {
  const fs::path folder = parvi_home / ".sandbox-secrets";
  auto held = open_directory_no_reparse(folder, true);
  if (!held) return write_failed("failed to create secrets dir " + folder.string() + ": " + held.error().full());
  // Setting the mode on the open descriptor also corrects a folder that already existed, and acts
  // on the very folder that was opened.
  if (::fchmod(held->fd(), 0700) != 0) {
    return write_failed("failed to create secrets dir " + folder.string() + ": " + common::os_error_text(errno));
  }
  // Both passwords are sealed before any file is touched, so a sealing failure leaves nothing to
  // clean up.
  auto offline_sealed = sealed_base64(offline.password, "offline");
  if (!offline_sealed) return tl::unexpected(offline_sealed.error());
  auto online_sealed = sealed_base64(online.password, "online");
  if (!online_sealed) return tl::unexpected(online_sealed.error());
  const std::string text = sandbox_users_file_json(
      {kSetupVersion, {offline.username, *offline_sealed}, {online.username, *online_sealed}});

  // Has to come before this run's own temporary file is made, or the sweep could remove it.
  remove_stale_staged_files(held->fd());
  const fs::path target = folder / kSandboxUsersFileName;
  auto staged = create_unique_output_file(folder, ".tmp");
  if (!staged) return write_failed("write sandbox users file " + target.string() + " failed: " + staged.error().full());
  int error = 0;
  if (auto written = platform::write_all(staged->file.fd(), text.data(), text.size()); !written) {
    // A failed write may report error 0; EIO stands in so that a nonzero error remains the single
    // sign of failure. The fsync runs only after a full write and puts the data on disk before any
    // rename can expose it.
    error = written.error() == 0 ? EIO : written.error();
  } else if (::fsync(staged->file.fd()) != 0) {
    error = errno;
  }
  if (error != 0) {
    discard_sandbox_users_file(*staged);
    return write_failed("write sandbox users file " + target.string() + " failed: " + common::os_error_text(error));
  }
  return std::move(*staged);
}

tl::expected<void, SetupError> commit_sandbox_users_file(const fs::path& parvi_home, UniqueOutputFile& staged) {
  const std::string name(kSandboxUsersFileName);
  // Both names are relative to the same open folder, so this is a rename within one directory,
  // which replaces the old file in one step.
  if (::renameat(staged.folder.fd(), staged.name.c_str(), staged.folder.fd(), name.c_str()) != 0) {
    // Saved first, since the unlink in the discard may overwrite errno.
    const int error = errno;
    discard_sandbox_users_file(staged);
    return write_failed("write sandbox users file " + (parvi_home / ".sandbox-secrets" / name).string() +
                        " failed: " + common::os_error_text(error));
  }
  ::fsync(staged.folder.fd());
  // Once the rename is done readers see the new file, so the result of the folder's fsync does not
  // count.
  return {};
}

void discard_sandbox_users_file(UniqueOutputFile& staged) {
  // Does nothing when no folder is held; after a commit the temporary name is gone and the unlink
  // finds nothing.
  if (staged.folder.fd() >= 0) ::unlinkat(staged.folder.fd(), staged.name.c_str(), 0);
}

}  // namespace tarvo::shell_runtime
