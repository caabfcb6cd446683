/*
 * Narrows a command's sandbox view to what its token may write, then starts the command in that
 * view on pipes or on a pseudo-terminal. The view is compiled first and handed to one of the two
 * spawn functions, which share one start helper and its error text. Each spawn function opens its
 * descriptors before the start, and gives the caller's ends away only once the start has
 * succeeded. On an early error, the descriptors opened so far go out of scope with their owners.
 */
#include "shell-runtime/token/process_creation.hpp"

#include "platform/pty/pseudo_console.hpp"
#include "shell-runtime/command_runner/command_runner.hpp"
#include "shell-runtime/command_runner/spawn_view.hpp"
#include "shell-runtime/token/command_line.hpp"
#include "shell-runtime/token/environment_block.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using platform::ConfinedMount;
using platform::OwnedFd;

// FILE_WRITE_DATA: what a write of a file's content needs.
constexpr std::uint32_t kWriteData = 0x2;

// Goes by the prefix alone. Everyone (S-1-1-0) does not match, so a write grant to Everyone opens
// nothing.
bool is_capability_sid(const std::string& sid) { return sid.starts_with("S-1-5-21-"); }

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

tl::expected<Pipe, RunnerError> make_pipe(std::string_view which) {
  int ends[2];
  // Close-on-exec keeps both ends from leaking into any program this process executes.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return tl::unexpected(RunnerError("pipe2 " + std::string(which) + " failed: " + std::to_string(errno)));
  }
  return Pipe{OwnedFd(ends[0]), OwnedFd(ends[1])};
}

tl::expected<platform::ConfinedProcess, RunnerError> start(const platform::ConfinedView& view,
                                                           const std::vector<std::string>& command,
                                                           const platform::ConfinedStdio& stdio,
                                                           const platform::RepositoryGuard* guard) {
  auto started = platform::start_confined(view, command, stdio, view.share_network, guard);
  // On failure the message carries the working folder and the quoted command line, which is the
  // one use of build_command_line here.
  if (!started) {
    return tl::unexpected(RunnerError("start sandboxed command failed: " + started.error() +
                                      " | cwd=" + view.cwd.string() + " | cmd=" + build_command_line(command)));
  }
  return std::move(*started);
}

}  // namespace

// A deny wins wherever it stands in the list, since the allow entries are checked first and then
// the whole list is searched for a deny. An allow and a deny of write for the same capability
// therefore give false in either order.
bool token_may_write(const AccessToken& token, const std::vector<platform::AclEntry>& dacl) {
  std::vector<std::string> capabilities;
  std::copy_if(token.restricting_sids.begin(), token.restricting_sids.end(), std::back_inserter(capabilities),
               is_capability_sid);
  if (!platform::dacl_has_allow_ace(dacl, capabilities, kWriteData, false, false)) return false;
  return std::none_of(dacl.begin(), dacl.end(), [&](const platform::AclEntry& entry) {
    // An inherit-only entry applies to children and not to this folder, so it is passed over.
    // Generic bits are mapped first, because a generic write mask need not contain the write-data
    // bit itself.
    return entry.deny && (entry.flags & platform::kInheritOnly) == 0 &&
           (platform::map_generic_mask(entry.mask) & kWriteData) != 0 &&
           std::find(capabilities.begin(), capabilities.end(), entry.sid) != capabilities.end();
  });
}

tl::expected<platform::ConfinedView, RunnerError> compile_token_view(
    const AccessToken& token, const SpawnRequest& request, const platform::PathAccess& access,
    const std::vector<fs::path>& deny_write_paths) {
  auto view = compile_spawn_view(request, own_environment());
  if (!view) return tl::unexpected(RunnerError(view.error()));
  const auto writable = [&](const fs::path& path) {
    // When the access entries cannot be read, the path counts as not writable.
    auto dacl = access.read_path_dacl(path);
    return dacl && token_may_write(token, *dacl);
  };
  // The token can only take write access away: a root or mount that the profile left read-only is
  // never opened here.
  if (view->root_writable && !writable("/")) view->root_writable = false;
  for (auto& mount : view->mounts) {
    if (mount.kind == ConfinedMount::Kind::kWritable && !writable(mount.path)) mount.kind = ConfinedMount::Kind::kReadOnly;
  }
  // Added after the token check, so these paths are read-only whatever their access entries grant.
  for (const auto& path : deny_write_paths) view->mounts.push_back({ConfinedMount::Kind::kReadOnly, path});

  // The compiled view decides which names survive, the request supplies their values and order.
  // The names are copied out before the clear, and a name that the request lacks is dropped.
  std::set<std::string> kept;
  for (const auto& [name, value] : view->environment) kept.insert(name);
  view->environment.clear();
  for (const auto& [name, value] : sorted_environment_pairs(request.env)) {
    if (kept.count(std::string(name)) != 0) view->environment.emplace_back(name, value);
  }
  return std::move(*view);
}

tl::expected<PipedProcess, RunnerError> spawn_with_pipes(const platform::ConfinedView& view,
                                                         const std::vector<std::string>& command, bool stdin_open,
                                                         bool separate_error, const platform::RepositoryGuard* guard) {
  // Each pipe is checked before the next is made, so a failure names the stream it belongs to.
  auto input = make_pipe("stdin");
  if (!input) return tl::unexpected(std::move(input).error());
  auto output = make_pipe("stdout");
  if (!output) return tl::unexpected(std::move(output).error());
  std::optional<Pipe> error;
  if (separate_error) {
    auto made = make_pipe("stderr");
    if (!made) return tl::unexpected(std::move(made).error());
    error = std::move(*made);
  }
  // Without a separate error pipe, both output streams share one write end and arrive on
  // stdout_reader in the order written. The last member is -1 because no terminal is involved.
  platform::ConfinedStdio stdio{input->read.fd(), output->write.fd(),
                                error ? error->write.fd() : output->write.fd(), -1};
  auto process = start(view, command, stdio, guard);
  if (!process) return tl::unexpected(std::move(process).error());
  PipedProcess piped;
  piped.process = std::move(*process);
  // If not moved out, the write end closes with `input` on return, and that is what gives the
  // command its end of input. The command's own ends close here too; a write end kept open would
  // stop the readers from ever seeing the end of output.
  if (stdin_open) piped.stdin_writer = std::move(input->write);
  piped.stdout_reader = std::move(output->read);
  if (error) piped.stderr_reader = std::move(error->read);
  return piped;
}

tl::expected<PseudoConsoleProcess, RunnerError> create_pseudo_console_process(const platform::ConfinedView& view,
                                                                              const std::vector<std::string>& command,
                                                                              const platform::RepositoryGuard* guard) {
  auto pty = platform::open_pseudo_console_pty({24, 80});
  if (!pty) return tl::unexpected(RunnerError("failed to create psuedo console: " + pty.error()));
  PseudoConsoleProcess console;
  // A duplicate with its own lifetime: resizing still works after the caller closes input_writer.
  // It is taken while `pty` still owns the writer, which is moved out below.
  console.control = OwnedFd(::fcntl(pty->writer.fd(), F_DUPFD_CLOEXEC, 0));
  if (!console.control.is_open()) {
    return tl::unexpected(RunnerError(std::string("failed to create psuedo console: ") + std::strerror(errno)));
  }
  const int terminal = pty->terminal.fd();
  // The terminal serves as input, output and error, which is why error output cannot be told apart
  // in this mode.
  auto process = start(view, command, {terminal, terminal, terminal, terminal}, guard);
  if (!process) return tl::unexpected(std::move(process).error());
  console.process = std::move(*process);
  console.input_writer = std::move(pty->writer);
  console.output_reader = std::move(pty->reader);
  return console;
}

}  // namespace tarvo::shell_runtime
