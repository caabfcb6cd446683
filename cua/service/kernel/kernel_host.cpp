/*
 * Checks the paths it is given, makes a private profile folder, starts Node.js inside a sandbox
 * and waits for its exit code. The sandbox starts out blocked: its namespaces are compared with
 * the host's first, and only then is it released to run the command. Each step returns its error
 * text at once, and destructors undo what was already made.
 */
#include "cua/service/kernel/kernel_host.hpp"

#include "common/os_error.hpp"
#include "cua/protocol/kernel_profile.hpp"
#include "cua/service/kernel/kernel_sandbox.hpp"
#include "platform/session/known_folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace tarvo::cua::service {
namespace {

namespace fs = std::filesystem;

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

// lstat does not follow links, so a link to a regular file is refused too. A path that cannot be
// examined counts as not plain.
bool is_plain_file(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The kernel's profile folder, made private for the run and removed with
// everything in it at its end, whatever the end.
class KernelProfile {
 public:
  // An object exists only after mkdir has succeeded, so the destructor can remove only a folder
  // that this run made.
  static tl::expected<KernelProfile, std::string> create(std::string_view name) {
    const auto folder = kernel_profile_folder(name);
    if (!folder) return fail(std::string(kCreateProfileFailed) + "XDG_RUNTIME_DIR is unavailable");
    if (auto parent = platform::create_private_folder(folder->parent_path()); !parent) {
      return fail(std::string(kCreateProfileFailed) + common::os_error_text(parent.error().value()));
    }
    // A folder left by another run is not ours to take over or remove.
    if (::mkdir(folder->c_str(), 0700) != 0) return fail(std::string(kCreateProfileFailed) + common::os_error_text(errno));
    return KernelProfile(std::string(name));
  }
  // Emptying the source leaves one owner of the name. Otherwise the temporary moved from on the
  // way out of create() would delete the folder while it is still in use.
  KernelProfile(KernelProfile&& other) noexcept : name_(std::exchange(other.name_, std::nullopt)) {}
  KernelProfile& operator=(KernelProfile&&) = delete;
  ~KernelProfile() {
    if (name_) delete_cua_kernel_profile(*name_);
  }

 private:
  explicit KernelProfile(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

}  // namespace

tl::expected<fs::path, std::string> check_kernel_staging(const fs::path& node, const fs::path& script,
                                                         std::string_view profile) {
  if (!is_kernel_profile_name(profile) || !node.is_absolute() || !script.is_absolute() || !is_plain_file(node) ||
      !is_plain_file(script)) {
    return fail(kInvalidKernelStaging);
  }
  const fs::path folder = script.parent_path();
  // The parents are compared as written: "/opt/k/node" and "/opt/k/kernel.js" match, but
  // "/opt/k/./node" does not.
  if (node.parent_path() != folder) return fail(kInvalidKernelStaging);
  // The folder is bound into the sandbox as named: a link or a ".." on the
  // way would hand the kernel some other folder, and the root everything.
  std::error_code error;
  // On failure canonical returns an empty path, which also differs from the folder, so a folder
  // that cannot be resolved is refused.
  if (folder == folder.root_path() || fs::canonical(folder, error) != folder || error) return fail(kInvalidKernelStaging);
  return folder;
}

tl::expected<std::vector<std::string>, std::string> kernel_node_command(const fs::path& node, const fs::path& script) {
  // Options have to stand before the script, since Node.js hands whatever follows it to the
  // script. The old-space limit of 192 MiB stays below the sandbox's data limit of 512 MiB,
  // leaving room for buffers and other memory.
  std::vector<std::string> command = {node.native(),
                                      "--permission",
                                      "--preserve-symlinks-main",
                                      "--preserve-symlinks",
                                      "--no-addons",
                                      "--disable-proto=throw",
                                      "--no-warnings",
                                      "--max-old-space-size=192",
                                      "--allow-fs-read=" + script.native(),
                                      script.native()};
  // The arguments later reach execve as C strings, where a NUL would silently cut a path short and
  // name another file.
  for (const auto& argument : command) {
    if (argument.find('\0') != std::string::npos) return fail(kNulInRuntimePath);
  }
  return command;
}

tl::expected<void, std::string> run_kernel_host(const fs::path& node, const fs::path& script,
                                                std::string_view profile) {
  auto folder = check_kernel_staging(node, script, profile);
  if (!folder) return tl::unexpected(folder.error());
  // Declared before the kernel and therefore destroyed after it: on an early return the sandbox is
  // killed first and its profile folder removed afterwards.
  auto held_profile = KernelProfile::create(profile);
  if (!held_profile) return tl::unexpected(held_profile.error());
  auto command = kernel_node_command(node, script);
  if (!command) return tl::unexpected(command.error());

  auto kernel = start_confined_kernel({.kernel_folder = *folder, .command = std::move(*command)});
  if (!kernel) return fail(std::string(kCreateProfileFailed) + kernel.error());
  // Has to come before release(), while the sandbox is still blocked. Once released, the command
  // would already be running when a shared namespace was noticed.
  if (auto confined = verify_kernel_namespaces(kernel->sandbox_pid()); !confined) {
    kernel->terminate();
    return tl::unexpected(confined.error());
  }
  if (!kernel->release()) {
    kernel->terminate();
    return fail("Cannot start confined Node thread");
  }
  const auto code = kernel->wait();
  if (!code) return tl::unexpected(code.error());
  // A signal shows up as 128 plus its number, so an end by SIGKILL (9) is reported as 137.
  if (*code != 0) return fail(std::string(kNodeExited) + std::to_string(*code));
  return {};
}

}  // namespace tarvo::cua::service
