// The component tree walk: depth first on an explicit stack, every folder
// it visited held open until it returns, so the tree keeps its shape until
// the caller acts on the answer.

#include "runtime-stager/tree_walk.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarvo::runtime_stager {

namespace {

// A folder found but not yet opened. `parent` is borrowed from the caller or from the walk's held
// descriptors; `relative` is the path as the manifest spells it, and is empty for the root alone.
struct PendingFolder {
  int parent;
  std::string name;
  std::string relative;
};

}  // namespace

// Reads from the descriptor's current offset. The buffer must not be empty, since a read of zero
// bytes looks like the end of the file.
Result<bool> file_matches(int fd, const ManifestFile& expected, std::vector<uint8_t>& buffer) {
  common::Sha256 digest;
  uint64_t total = 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(Error(platform::CheckedFsError::system(errno)));
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // Checked before hashing, so a file that keeps growing cannot keep the loop going.
    if (total > expected.size) return false;
    digest.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
  }
  auto sum = digest.finish();
  return total == expected.size && hex_digest(sum) == expected.sha256;
}

Result<WalkResult> walk_component_tree(const ManifestIndex& index, int parent, const std::string& name, WalkMode mode) {
  auto root_state = TRY(platform::slot_state(parent, name));
  if (root_state == platform::SlotState::absent) return WalkResult::mismatch;
  std::vector<uint8_t> buffer(kHashBufferBytes);
  // Owns the descriptors that stacked folders name as their parent. Closing one early would leave
  // those entries with a dead number, or one reused for something else.
  std::vector<platform::OwnedFd> held;
  std::vector<PendingFolder> stack{{parent, name, ""}};
  size_t entries = 0;
  size_t directories = 0;
  size_t files = 0;
  dev_t device = 0;
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    auto opened = platform::open_plain_directory(folder.parent, folder.name);
    if (!opened) {
      // The listing showed a folder here, so below the root this is reported as a forbidden entry
      // in the tree. The root keeps its own message about the slot.
      if (!folder.relative.empty() && opened.error().text == platform::kNotPlainSlot) {
        return fail(kContainsReparsePoint);
      }
      return tl::unexpected(Error(opened.error()));
    }
    int fd = opened->fd();
    held.push_back(std::move(*opened));
    // Each entry is compared with the root's device, which is how a mount of another file system
    // inside the tree is noticed.
    if (folder.relative.empty()) device = TRY(platform::open_status(fd)).device;
    if (mode == WalkMode::removal && TRY(platform::has_named_streams(fd))) return WalkResult::mismatch;

    auto listing = TRY(platform::FolderListing::open(fd));
    for (;;) {
      auto next = listing.next();
      if (next && !*next) break;
      // Counts over the whole walk, not per folder, and comes before the error check, so passing
      // the limit is a mismatch even if that read failed.
      if (++entries > kManifestEntryLimit) return WalkResult::mismatch;
      if (!next) return tl::unexpected(Error(next.error()));
      const std::string& entry = **next;
      if (!common::is_valid_utf8(entry)) return WalkResult::mismatch;
      std::string relative = folder.relative.empty() ? entry : folder.relative + "/" + entry;
      auto status = TRY(platform::entry_status(fd, entry));
      if (status.kind == platform::EntryKind::other || status.device != device) return fail(kContainsReparsePoint);
      if (status.kind == platform::EntryKind::file) {
        auto listed = index.files.find(relative);
        if (listed == index.files.end() || listed->second.size != status.size) return WalkResult::mismatch;
        auto file = TRY(platform::open_plain_file(fd, entry));
        if (mode == WalkMode::removal && TRY(platform::has_named_streams(file.fd()))) return WalkResult::mismatch;
        // Asked again of the open file, as the entry may have changed since its status was read by
        // name.
        if (TRY(platform::open_status(file.fd())).size != listed->second.size) return WalkResult::mismatch;
        if (!TRY(file_matches(file.fd(), listed->second, buffer))) return WalkResult::mismatch;
        ++files;
      } else {
        if (!index.directories.contains(relative)) return WalkResult::mismatch;
        stack.push_back({fd, entry, std::move(relative)});
        ++directories;
      }
    }
  }
  // Unlisted entries have already ended the walk, so equal counts mean nothing is missing. For
  // small_tree that is 5 folders and 5 files; without share/empty the folders come to 4. The root
  // is not counted.
  bool complete = directories == index.directories.size() && files == index.files.size();
  return complete ? WalkResult::match : WalkResult::mismatch;
}

}  // namespace tarvo::runtime_stager
