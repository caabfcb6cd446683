#include "browser/bridge/installed_extension.hpp"

#include "common/crypto/sha256.hpp"
#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/hex.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

// The copy's sub-folder name: enough of the digest to tell versions apart.
constexpr std::size_t kCopyNameLength = 16;

std::string error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

struct FolderEntry {
  fs::path relative;
  bool folder = false;
};

// Every entry under `root`, sorted by relative path, so the digest does
// not depend on the order the file system lists them in.
tl::expected<std::vector<FolderEntry>, std::string> list_entries(const fs::path& root) {
  std::vector<FolderEntry> entries;
  std::vector<std::pair<fs::path, int>> pending = {{fs::path(), 0}};
  while (!pending.empty()) {
    auto [relative, depth] = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    for (fs::directory_iterator it(root / relative, error), end; !error && it != end; it.increment(error)) {
      const fs::path name = relative / it->path().filename();
      const auto status = it->symlink_status(error);
      if (error) break;
      if (fs::is_directory(status)) {
        if (depth + 1 >= kExtensionCopyDepth) return tl::unexpected(fmt::format("{} is nested too deep", (root / name).string()));
        entries.push_back({name, true});
        pending.emplace_back(name, depth + 1);
      } else if (fs::is_regular_file(status)) {
        entries.push_back({name, false});
      } else {
        return tl::unexpected(fmt::format("{} is neither a file nor a folder", (root / name).string()));
      }
    }
    if (error) return tl::unexpected(fmt::format("cannot list {}: {}", (root / relative).string(), error_text(error)));
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.relative < b.relative; });
  return entries;
}

// Reads each file once, charging it to one limit for the whole folder.
class BoundedReader {
 public:
  tl::expected<std::string, std::string> read(const fs::path& file) {
    auto bytes = common::read_regular_file(file, kExtensionCopyLimit - spent_);
    if (!bytes) return tl::unexpected(fmt::format("cannot read {}: {}", file.string(), bytes.error().message));
    spent_ += bytes->size();
    return std::move(*bytes);
  }

 private:
  std::uintmax_t spent_ = 0;
};

tl::expected<std::string, std::string> digest_entries(const fs::path& root, const std::vector<FolderEntry>& entries) {
  common::Sha256 digest;
  BoundedReader reader;
  for (const FolderEntry& entry : entries) {
    const std::string name = entry.relative.generic_string();
    digest.update(entry.folder ? std::string_view("d") : std::string_view("f"));
    digest.update(fmt::format("{}:{}", name.size(), name));
    if (entry.folder) continue;
    auto bytes = reader.read(root / entry.relative);
    if (!bytes) return tl::unexpected(bytes.error());
    digest.update(fmt::format("{}:", bytes->size()));
    digest.update(*bytes);
  }
  return common::hex_encode(digest.finish());
}

tl::expected<void, std::string> make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directory(folder, error);
  if (error) return tl::unexpected(fmt::format("cannot create {}: {}", folder.string(), error_text(error)));
  // Read by the browser, which runs as any user, whatever the umask.
  fs::permissions(folder, static_cast<fs::perms>(0755), error);
  if (error) return tl::unexpected(fmt::format("cannot open up {}: {}", folder.string(), error_text(error)));
  return {};
}

tl::expected<void, std::string> copy_entries(const fs::path& source, const std::vector<FolderEntry>& entries,
                                             const fs::path& target) {
  if (auto made = make_folder(target); !made) return made;
  BoundedReader reader;
  for (const FolderEntry& entry : entries) {
    const fs::path to = target / entry.relative;
    if (entry.folder) {
      if (auto made = make_folder(to); !made) return made;
      continue;
    }
    auto bytes = reader.read(source / entry.relative);
    if (!bytes) return tl::unexpected(bytes.error());
    common::AtomicWriteOptions options;
    options.mode = 0644;
    if (auto written = common::replace_file_atomically(to, *bytes, options); !written) return written;
    std::error_code error;
    fs::permissions(to, static_cast<fs::perms>(0644), error);
    if (error) return tl::unexpected(fmt::format("cannot open up {}: {}", to.string(), error_text(error)));
  }
  return {};
}

// A copy in the store that holds exactly `digest`'s content.
bool holds(const fs::path& copy, const std::string& digest) {
  auto entries = list_entries(copy);
  if (!entries) return false;
  auto found = digest_entries(copy, *entries);
  return found && *found == digest;
}

}  // namespace

fs::path installed_extension_store(const fs::path& system_root) {
  return system_root / "var/lib/tarvo-browser-extension";
}

tl::expected<std::string, std::string> extension_folder_digest(const fs::path& folder) {
  auto entries = list_entries(folder);
  if (!entries) return tl::unexpected(entries.error());
  return digest_entries(folder, *entries);
}

tl::expected<fs::path, std::string> install_extension_copy(const fs::path& store, const fs::path& source) {
  auto entries = list_entries(source);
  if (!entries) return tl::unexpected(entries.error());
  auto digest = digest_entries(source, *entries);
  if (!digest) return tl::unexpected(digest.error());
  std::error_code error;
  fs::create_directories(store, error);
  if (error) return tl::unexpected(fmt::format("cannot create {}: {}", store.string(), error_text(error)));
  fs::permissions(store, static_cast<fs::perms>(0755), error);
  if (error) return tl::unexpected(fmt::format("cannot open up {}: {}", store.string(), error_text(error)));
  const fs::path copy = store / digest->substr(0, kCopyNameLength);
  if (!holds(copy, *digest)) {
    // Made under a dot name of its own and moved in whole, so a browser
    // starting meanwhile never loads half a copy, and two installs at once
    // never write into each other's.
    static std::atomic<unsigned> attempts{0};
    const fs::path made = store / fmt::format(".{}.{}.{}", copy.filename().string(), ::getpid(), attempts.fetch_add(1));
    fs::remove_all(made, error);
    auto copied = copy_entries(source, *entries, made);
    if (copied) {
      fs::remove_all(copy, error);
      fs::rename(made, copy, error);
      // Another install put the same content in place first.
      if (error && holds(copy, *digest)) error.clear();
      if (error) copied = tl::unexpected(fmt::format("cannot place {}: {}", copy.string(), error_text(error)));
    }
    if (!copied) {
      std::error_code ignored;
      fs::remove_all(made, ignored);
      return tl::unexpected(copied.error());
    }
  }
  return copy;
}

void remove_other_extension_copies(const fs::path& store, const fs::path& kept) {
  // A dot name may be another install's copy in the making.
  std::vector<fs::path> stale;
  std::error_code error;
  for (fs::directory_iterator it(store, error), end; !error && it != end; it.increment(error)) {
    if (it->path() != kept && !it->path().filename().string().starts_with('.')) stale.push_back(it->path());
  }
  for (const fs::path& old : stale) fs::remove_all(old, error);
}

}  // namespace tarvo::browser
