/*
 * Finds the shipped command-runner program, keeps a versioned copy of it current under the home
 * folder and hands back an open descriptor of the copy. Path and descriptor travel together: the
 * digest is computed from the same descriptor the launch later uses, so swapping the file at that
 * path afterwards does not change what was checked. A background read can be left in one
 * process-wide slot before the launch; the placement takes it from there or reads the copy itself.
 * A missing or stale copy leads to one recopy and a second check, while other errors end the
 * placement.
 */
#include "shell-runtime/elevated/command_runner_placement.hpp"

#include "common/concurrency/hand_over.hpp"
#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/crypto/sha256.hpp"
#include "common/os_error.hpp"
#include "shell-runtime/launch/checked_digest.hpp"
#include "shell-runtime/launch/helper_lookup.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Far above any build of the program; a bound on what is read into memory.
constexpr std::size_t kCommandRunnerLimit = std::size_t{1} << 30;

// The copy opened for execution and the digest of what that descriptor
// reads; none when it is missing or not a regular file.
struct CopyRead {
  platform::OwnedFd program;
  std::string digest;
};
using CopyOutcome = tl::expected<std::optional<CopyRead>, RunnerError>;

// The outcome has three forms: an error, an empty optional meaning "make a new copy", and a filled
// one. The caller's choice between failing and recopying rests on keeping the first two apart.
CopyOutcome read_copy(const fs::path& copy) {
  platform::OwnedFd program(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!program.is_open()) {
    // O_NOFOLLOW makes a symbolic link as the last path part fail with ELOOP, so a link counts as
    // no copy and is later replaced by a real file. Other failures, such as EACCES, are errors and
    // stop the launch.
    if (errno == ENOENT || errno == ELOOP) return std::optional<CopyRead>{};
    return tl::unexpected(RunnerError::with_context("read helper destination metadata " + copy.string(),
                                                    common::os_error_text(errno)));
  }
  struct stat status {};
  // The type is asked of the descriptor, not the path, so it describes the very file that is
  // hashed next. A directory opens read-only without complaint and is turned away here.
  if (::fstat(program.fd(), &status) != 0 || !S_ISREG(status.st_mode)) return std::optional<CopyRead>{};
  auto digest = checked_file_digest(program.fd(), copy);
  if (!digest) return tl::unexpected(RunnerError(digest.error()));
  return std::optional<CopyRead>(CopyRead{std::move(program), std::move(*digest)});
}

// A read started ahead of the launch (PreparedCommandRunnerCheck); the
// next placement of the same copy takes it, any other reads for itself.
struct PreparedRead {
  fs::path copy;
  std::future<CopyOutcome> outcome;
};
// Shared by all threads of the process: PreparedCommandRunnerCheck fills it, and take_or_read_copy
// or the check's destructor empties it.
common::HandOver<PreparedRead> prepared;

CopyOutcome take_or_read_copy(const fs::path& copy) {
  auto taken = prepared.take();
  // get() waits for the background read if it is still running, and rethrows what it threw. A
  // prepared read of another path is dropped instead; since its future comes from std::async,
  // dropping it on return waits for that thread to finish.
  if (taken && taken->copy == copy) return taken->outcome.get();
  return read_copy(copy);
}

// The copy opened for execution and checked from that descriptor; none
// when it is missing or its bytes are not the manifest's.
tl::expected<std::optional<platform::OwnedFd>, RunnerError> open_current_copy(const fs::path& copy,
                                                                              const std::string& expected) {
  auto read = take_or_read_copy(copy);
  if (!read) return tl::unexpected(std::move(read).error());
  // Absent and outdated copies give the same empty result, because both are cured by copying
  // again.
  if (!*read || (*read)->digest != expected) return std::optional<platform::OwnedFd>{};
  return std::optional<platform::OwnedFd>(std::move((*read)->program));
}

tl::expected<void, RunnerError> copy_program(const fs::path& source, const fs::path& copy,
                                             const std::string& expected) {
  const fs::path folder = copy.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(RunnerError::with_context("create helper destination directory " + folder.string(), error.message()));
  auto bytes = common::read_regular_file(source, kCommandRunnerLimit);
  if (!bytes) return tl::unexpected(RunnerError::with_context("open helper source for read " + source.string(), bytes.error().message));
  // The bytes hashed here are the same buffer written below. Reading the source a second time for
  // the write could place bytes that were never compared.
  if (common::sha256_hex(*bytes) != expected) {
    return tl::unexpected(RunnerError(source.string() + " does not match " + std::string(kRuntimeManifestName)));
  }
  common::AtomicWriteOptions options;
  options.what = "helper";
  // The program is started under the sandbox account, not the file's owner, so others need read
  // and execute permission.
  options.mode = 0755;
  if (auto placed = common::replace_file_atomically(copy, *bytes, options); !placed) {
    return tl::unexpected(RunnerError::with_context("copy helper from " + source.string() + " to " + copy.string(), placed.error()));
  }
  return {};
}

// Works in the order source, manifest digest, copy check, and only then a recopy if needed. A
// missing helper or manifest entry therefore fails before anything is written to the home folder.
tl::expected<PlacedCommandRunner, RunnerError> place_copy(const fs::path& parvi_home,
                                                          const std::optional<fs::path>& log_dir,
                                                          const fs::path& runner_executable) {
  auto source = find_helper_beside_executable(runner_executable, kCommandRunnerProgram);
  if (!source) {
    return tl::unexpected(RunnerError("helper not found next to current executable or under " +
                                      std::string(kResourcesFolderName) + ": " + runner_executable.string()));
  }
  // The manifest is looked up in the running executable's own folder, even when the helper itself
  // was found elsewhere by the lookup.
  auto expected = manifest_digest(runner_executable.parent_path(), kCommandRunnerProgram);
  if (!expected) return tl::unexpected(RunnerError(expected.error()));
  const fs::path copy = command_runner_copy_path(parvi_home);
  write_sandbox_log_line("helper copy: validating command-runner source=" + source->string() +
                             " destination=" + copy.string(),
                         log_dir);
  const char* outcome = "reused";
  auto current = open_current_copy(copy, *expected);
  if (!current) return tl::unexpected(current.error());
  if (!*current) {
    outcome = "recopied";
    if (auto copied = copy_program(*source, copy, *expected); !copied) return tl::unexpected(copied.error());
    // The new copy is opened and hashed again instead of being taken as good because the write
    // succeeded: the descriptor handed out must itself have passed the check.
    current = open_current_copy(copy, *expected);
    if (!current) return tl::unexpected(current.error());
    // Replaced again between the rename and the open.
    if (!*current) return tl::unexpected(RunnerError(copy.string() + " does not match " + std::string(kRuntimeManifestName)));
  }
  write_sandbox_log_line(std::string("helper copy: ") + outcome + " command-runner source=" + source->string() +
                             " destination=" + copy.string(),
                         log_dir);
  write_sandbox_log_line("helper launch resolution: using copied command-runner path " + copy.string(), log_dir);
  // The first star opens the expected and the second the optional; both are known to be filled
  // here, since each empty case returned above.
  return PlacedCommandRunner{copy, std::move(**current)};
}

}  // namespace

PreparedCommandRunnerCheck::PreparedCommandRunnerCheck(const fs::path& parvi_home) {
  if (registered_core_mode()) return;
  const fs::path copy = command_runner_copy_path(parvi_home);
  // std::async gives the thread its own copy of the path, so the read does not depend on the
  // constructor's local. A failed read is not reported here but comes out of get() in the
  // placement.
  prepared.put(PreparedRead{copy, std::async(std::launch::async, read_copy, copy)});
}

// Discarding an unclaimed read destroys its future, which blocks until the thread has finished
// hashing. No reading thread thus outlives the check that started it.
PreparedCommandRunnerCheck::~PreparedCommandRunnerCheck() { (void)prepared.take(); }

fs::path command_runner_copy_path(const fs::path& parvi_home) {
  // The version in the file name lets different shell versions keep separate copies instead of
  // overwriting each other's.
  return parvi_home / kSandboxBinFolder / (std::string(kCommandRunnerProgram) + "-" + std::string(kShellFamilyVersion));
}

tl::expected<PlacedCommandRunner, RunnerError> resolve_command_runner(const fs::path& parvi_home,
                                                                      const std::optional<fs::path>& log_dir,
                                                                      const fs::path& runner_executable) {
  if (registered_core_mode()) {
    // The descriptor stays empty in this mode, so a caller must supply one before launching;
    // spawn_via_elevated_runner fills it from the registered alias.
    const fs::path launch = runner_executable.parent_path() / kCommandRunnerProgram;
    write_sandbox_log_line("helper launch resolution: using app-contained command-runner path " + launch.string(),
                           log_dir);
    return PlacedCommandRunner{launch, {}};
  }
  auto placed = place_copy(parvi_home, log_dir, runner_executable);
  // Logging here covers every failing return of place_copy with one line, and the error still goes
  // on to the caller.
  if (!placed) write_sandbox_log_line("helper copy failed for command-runner: " + placed.error().full(), log_dir);
  return placed;
}

}  // namespace tarvo::shell_runtime
