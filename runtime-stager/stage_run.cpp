#include "runtime-stager/stage_run.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "runtime-stager/operations.hpp"
#include "runtime-stager/split_path.hpp"
#include "runtime-stager/tree_walk.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvo::runtime_stager {

namespace {

constexpr std::array<uint8_t, 4> kElfMagic = {0x7f, 'E', 'L', 'F'};
constexpr size_t kNonceBytes = 16;

tl::unexpected<Error> system_error(int error_number) {
  return tl::unexpected(Error(platform::CheckedFsError::system(error_number)));
}

// Reads up to `size` bytes; fewer only at the end of the file.
Result<size_t> read_some(int fd, uint8_t* into, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::read(fd, into + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

Result<void> write_all(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

Result<std::string> draw_nonce() {
  std::array<uint8_t, kNonceBytes> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(kNoNonce);
    }
    filled += static_cast<size_t>(got);
  }
  return hex_digest(bytes);
}

}  // namespace

Result<platform::OwnedFd> seal_verified_payload(int payload, uint64_t size, std::string_view pinned_digest) {
  std::vector<uint8_t> buffer(kHashBufferBytes);
  size_t header = TRY(read_some(payload, buffer.data(), kElfMagic.size()));
  if (header < kElfMagic.size()) return fail(kShortRead);
  if (std::memcmp(buffer.data(), kElfMagic.data(), kElfMagic.size()) != 0) return fail(kPayloadNotExecutable);

  int memory = ::memfd_create("tarvo-runtime-payload", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) return system_error(errno);
  platform::OwnedFd copy(memory);
  common::Sha256 digest;
  uint64_t count = header;
  digest.update(std::span<const uint8_t>(buffer.data(), header));
  TRY(write_all(copy.fd(), buffer.data(), header));
  for (;;) {
    size_t got = TRY(read_some(payload, buffer.data(), buffer.size()));
    if (got == 0) break;
    count += got;
    if (count > size) return fail(kPayloadChangedLength);
    digest.update(std::span<const uint8_t>(buffer.data(), got));
    TRY(write_all(copy.fd(), buffer.data(), got));
  }
  if (count != size || hex_digest(digest.finish()) != pinned_digest) return fail(kPayloadDigestMismatch);
  if (::fcntl(copy.fd(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return system_error(errno);
  }
  // A program is not started from a descriptor that can write to it.
  std::string self = "/proc/self/fd/" + std::to_string(copy.fd());
  int read_only = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (read_only < 0) return system_error(errno);
  return platform::OwnedFd(read_only);
}

Result<void> run_stage(const ComponentLayout& layout, std::string_view manifest_path, std::string_view payload_path,
                       std::string_view payload_digest, std::chrono::milliseconds deadline) {
  if (TRY(platform::slot_state(layout.parent.fd(), layout.pending)) == platform::SlotState::plain_directory) {
    return fail(kPendingMustRecover);
  }
  auto stage = TRY(platform::open_plain_directory(layout.parent.fd(), layout.stage));
  {
    auto listing = TRY(platform::FolderListing::open(stage.fd()));
    if (TRY(listing.next())) return fail(kStageNotEmpty);
  }
  std::string stage_path = layout.path_of(layout.stage);
  // The payload writes into the stage by its path: it must be the held
  // folder, on the parent's own file system, so the commit's renames work.
  if (TRY(platform::open_status(stage.fd())).device != layout.parent.device()) return fail(kStageNotCanonical);

  SplitPath payload_split = split_path(payload_path);
  if (!payload_split.name || !common::is_valid_utf8(*payload_split.name) || *payload_split.name != kPayloadName ||
      !is_digest_text(payload_digest)) {
    return fail(kBadPayloadNameOrDigest);
  }
  if (!payload_split.parent) return fail(kNoPayloadParent);
  auto payload_folder = TRY(platform::open_parent_chain(*payload_split.parent));
  SplitPath manifest_split = split_path(manifest_path);
  if (!manifest_split.parent) return fail(kNoManifestParent);
  std::optional<platform::HeldChain> manifest_folder = TRY(platform::open_parent_chain(*manifest_split.parent));
  if (manifest_folder->canonical() != payload_folder.canonical()) return fail(kPayloadNotBesideManifest);

  auto payload = TRY(platform::open_plain_file(payload_folder.fd(), std::string(kPayloadName)));
  uint64_t size = TRY(platform::open_status(payload.fd())).size;
  if (size < kPayloadMinBytes || size > kPayloadMaxBytes) return fail(kPayloadSizeOutOfBounds);
  auto program = TRY(seal_verified_payload(payload.fd(), size, payload_digest));
  manifest_folder.reset();

  std::string nonce = TRY(draw_nonce());
  std::string marker = std::string(kMarkerPrefix) + nonce;
  TRY(platform::create_empty_file(stage.fd(), marker));
  TRY(run_payload({program.fd(), payload_folder.fd(), stage_path, nonce}, deadline));
  auto left = platform::entry_status(stage.fd(), marker);
  if (left || left.error().os_error != ENOENT) return fail(kMarkerNotConsumed);
  return {};
}

}  // namespace tarvo::runtime_stager
