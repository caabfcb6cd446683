/*
 * Checks the programs in the ShellRuntime folder and hands out the folder with a path to start the
 * runner by. The check is a chain: a constant digest is compared with the manifest, and the
 * manifest's entries with the digest of each program. The checked files stay open beside the
 * identity noted for them, so later calls compare stat results instead of hashing again, and a
 * difference leads to a full new check.
 */
#include "sandbox/runtime_integrity.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/hex.hpp"
#include "common/try.hpp"
#include "platform/session/program_path.hpp"
#include "sandbox/runtime_integrity_check.hpp"
#include "sandbox/shell_runtime_manifest_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string_view>
#include <utility>

namespace tarvo::sandbox {

namespace fs = std::filesystem;

namespace detail {
namespace {

constexpr std::string_view kRuntimeMissing =
    "Shell sandbox runtime (the ShellRuntime folder beside the program) is missing. Reinstall Tarvo; unrestricted execution is disabled.";
constexpr std::string_view kManifestMismatch = "Shell sandbox manifest does not match this Tarvo build. Reinstall Tarvo";
constexpr std::string_view kIncompleteManifest = "incomplete Shell manifest";
constexpr std::string_view kComponentMismatch = "Shell component integrity check failed: ";

// The shipped manifest is well under a kilobyte; anything this large is not
// it, and is not read further.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kReadSize = 65536;

// The status change time is compared rather than the modification time, because a program can set
// the latter back with utimensat, while that call itself moves the former.
bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Opened for reading, never for writing; O_NONBLOCK so that a FIFO put in a
// program's place cannot stall the check (it is then refused as not regular).
tl::expected<platform::OwnedFd, SandboxError> open_for_check(const fs::path& path, struct stat& identity) {
  platform::OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.is_open()) return tl::unexpected(SandboxError::execution(errno));
  if (::fstat(file.fd(), &identity) != 0) return tl::unexpected(SandboxError::execution(errno));
  return file;
}

// Feeds `fd` to `consume` in reads of at most kReadSize bytes until the end;
// false (with errno) when a read fails. A broken pipe ends the data.
template <typename Consume>
bool read_all(int fd, Consume&& consume) {
  std::string buffer(kReadSize, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EPIPE) return true;
    if (got < 0) return false;
    if (got == 0) return true;
    // A consumer that stops early still counts as a successful read, so it has to record its own
    // reason, as the manifest's size check does.
    if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return true;
  }
}

std::string hex_of(const common::Sha256Digest& digest) {
  return common::hex_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

}  // namespace

ShellRuntimeCheck::ShellRuntimeCheck(fs::path folder, std::string manifest_digest)
    : folder_(std::move(folder)), manifest_digest_(std::move(manifest_digest)) {}

// The mutex is held through the whole check, so concurrent callers wait for one result instead of
// hashing side by side. A failed check leaves nothing cached, and the next call tries again.
tl::expected<VerifiedShellRuntime, SandboxError> ShellRuntimeCheck::verified() {
  std::lock_guard guard(mutex_);
  if (verified_ && !still_current(*verified_)) {
    // A retired set is moved aside, not closed: a runner path handed out earlier names a
    // descriptor number, which could otherwise be reused for a different file before that path is
    // opened.
    retired_.push_back(std::move(*verified_));
    verified_.reset();
  }
  if (!verified_) {
    auto checked = check();
    if (!checked) return tl::unexpected(std::move(checked.error()));
    verified_ = std::move(*checked);
  }
  // Index 0 is the manifest and index 1 the first name in kShellPrograms, so the order in which
  // check() fills the list matters here. With descriptor 7 the path is "/proc/self/fd/7".
  return VerifiedShellRuntime{.folder = verified_->folder,
                              .runner_exec_path = "/proc/self/fd/" + std::to_string(verified_->files[1].file.fd())};
}

bool ShellRuntimeCheck::still_current(const Verified& verified) {
  for (const HeldFile& held : verified.files) {
    struct stat named {};
    struct stat opened {};
    if (::stat(held.path.c_str(), &named) != 0 || ::fstat(held.file.fd(), &opened) != 0) return false;
    // The path must still name the checked file, and the file must not
    // have been written since (a rewrite in place keeps its inode).
    if (!same_identity(named, held.identity) || !same_identity(opened, held.identity)) return false;
  }
  return true;
}

tl::expected<ShellRuntimeCheck::Verified, SandboxError> ShellRuntimeCheck::check() const {
  std::error_code error;
  const fs::path manifest_path = folder_ / kRuntimeManifestName;
  const auto status = fs::status(manifest_path, error);
  if (error || status.type() != fs::file_type::regular) {
    return tl::unexpected(SandboxError::setup(std::string(kRuntimeMissing)));
  }
  // Paths are resolved once here, so a later change of a symbolic link in folder_ does not alter
  // the paths that still_current() looks at.
  const fs::path folder = fs::canonical(folder_, error);
  if (error) return tl::unexpected(SandboxError::execution(error.value()));

  Verified verified{.folder = folder, .files = {}};
  HeldFile manifest{.path = folder / kRuntimeManifestName, .file = {}, .identity = {}};
  manifest.file = TRY(open_for_check(manifest.path, manifest.identity));
  if (!S_ISREG(manifest.identity.st_mode)) return tl::unexpected(SandboxError::setup(std::string(kRuntimeMissing)));
  std::string bytes;
  bool too_large = false;
  const bool read = read_all(manifest.file.fd(), [&](std::string_view chunk) {
    // The sum is tested before the append, so the text never grows past 1 MiB: sixteen full reads
    // of 65536 bytes just fit, and one more byte sets the flag and ends the reading.
    too_large = bytes.size() + chunk.size() > kManifestLimit;
    if (!too_large) bytes.append(chunk);
    return !too_large;
  });
  if (!read) return tl::unexpected(SandboxError::execution(errno));
  // The digest is compared before parsing, so the JSON parser only sees bytes that match it.
  if (too_large || common::sha256_hex(bytes) != manifest_digest_) {
    return tl::unexpected(SandboxError::setup(std::string(kManifestMismatch)));
  }
  const auto parsed = [&]() -> tl::expected<nlohmann::json, SandboxError> {
    try {
      return nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& failure) {
      return tl::unexpected(SandboxError::setup(failure.what()));
    }
  }();
  if (!parsed) return tl::unexpected(parsed.error());
  verified.files.push_back(std::move(manifest));

  const auto files = parsed->is_object() ? parsed->find("files") : parsed->end();
  for (const std::string_view name : kShellPrograms) {
    const bool listed = files != parsed->end() && files->is_object();
    const auto entry = listed ? files->find(std::string(name)) : parsed->end();
    // The order of the tests matters: without a listing, entry comes from another container than
    // files->end(), and the JSON library does not allow comparing the two.
    if (!listed || entry == files->end() || !entry->is_string()) {
      return tl::unexpected(SandboxError::setup(std::string(kIncompleteManifest)));
    }
    HeldFile program{.path = folder / name, .file = {}, .identity = {}};
    // The identity is noted before the contents are hashed, and the hash is read through the same
    // descriptor that is kept, so the runner path leads to the file that was hashed, even if its
    // name is later given to another.
    program.file = TRY(open_for_check(program.path, program.identity));
    const auto mismatch = [&] { return SandboxError::setup(std::string(kComponentMismatch) + std::string(name)); };
    if (!S_ISREG(program.identity.st_mode)) return tl::unexpected(mismatch());
    common::Sha256 digest;
    if (!read_all(program.file.fd(), [&](std::string_view chunk) {
          digest.update(chunk);
          return true;
        })) {
      return tl::unexpected(SandboxError::execution(errno));
    }
    // This is an exact text comparison, so the manifest's digests must use the same letter case as
    // hex_of() gives.
    if (hex_of(digest.finish()) != entry->get_ref<const std::string&>()) return tl::unexpected(mismatch());
    verified.files.push_back(std::move(program));
  }
  return verified;
}

}  // namespace detail

tl::expected<VerifiedShellRuntime, SandboxError> verified_shell_runtime() {
  const auto program = platform::running_executable();
  if (!program) return tl::unexpected(SandboxError::execution(ENOENT));
  // Made once and never destroyed: the verified files stay open for the
  // life of the process, also while other threads end at exit.
  static auto* const check = new detail::ShellRuntimeCheck(
      (program->has_parent_path() ? program->parent_path() : fs::path(".")) / "ShellRuntime",
      std::string(kShellRuntimeManifestDigest));
  return check->verified();
}

// This runs the same check and drops the error's reason; a success stays cached for the launch
// that follows.
bool shell_runtime_available() { return verified_shell_runtime().has_value(); }

}  // namespace tarvo::sandbox
