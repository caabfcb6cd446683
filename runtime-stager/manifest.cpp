// Loading the component manifest: the file is found through a held parent
// chain, read whole (never more than the limit and one byte), checked
// against the pinned digest before any of it is parsed, then validated.

#include "runtime-stager/manifest.hpp"

#include "common/crypto/sha256.hpp"
#include "common/try.hpp"
#include "common/text/hex.hpp"
#include "runtime-stager/manifest_document.hpp"
#include "runtime-stager/split_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace tarvo::runtime_stager {

namespace {

constexpr size_t kPathByteLimit = 2048;
constexpr size_t kSegmentByteLimit = 255;

// Names that other systems reserve for devices; the runtime is also
// unpacked there, so none of them may appear in a manifest.
bool is_reserved_device_name(std::string_view segment) {
  size_t dot = segment.find('.');
  // A leading dot leaves nothing before it to compare, so ".con" passes. Without any dot, the
  // whole name is compared.
  if (dot == 0) return false;
  std::string upper(segment.substr(0, dot));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Blanks before the extension are ignored there ("COM1 .txt" is COM1).
  while (!upper.empty() && (upper.back() == ' ' || (upper.back() >= '\t' && upper.back() <= '\r'))) upper.pop_back();
  // Exactly four characters: "com1.txt" is cut to "COM1" and refused, while "COM10" has five and
  // passes.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
      upper[3] <= '9') {
    return true;
  }
  return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
         upper == "CONOUT$";
}

bool is_valid_segment(std::string_view segment) {
  if (segment.empty() || segment.size() > kSegmentByteLimit) return false;
  if (segment == "." || segment == "..") return false;
  if (segment.back() == ' ' || segment.back() == '.') return false;
  for (unsigned char c : segment) {
    // The slash is not in this list because is_valid_manifest_path has already split the path at
    // it; that function also refuses the bytes from 128 up, which would pass here.
    if (c < 32 || c == 127 || std::strchr("\"*:<>?\\|", c) != nullptr) return false;
  }
  return !is_reserved_device_name(segment);
}

Result<std::string> read_whole(int fd, uint64_t limit) {
  std::string bytes;
  // The extra byte lets the caller tell a file that just fills the limit from one that runs past
  // it.
  bytes.resize(static_cast<size_t>(limit) + 1);
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // A signal came before any byte was read, so the same read is tried again at the same place.
      if (errno == EINTR) continue;
      return tl::unexpected(Error(platform::CheckedFsError::system(errno)));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Works in passes: the shape, the folders, the files, then the parents. Parents wait until every
// folder is in the index, so a manifest may list "a/b" before "a". The record is taken by value
// because its strings are moved into the index.
Result<ManifestIndex> index_manifest(ManifestRecord record) {
  if (record.schema != 1 || record.component != kManifestComponent || record.platform != kManifestPlatform ||
      record.architecture != kManifestArchitecture || record.files.empty() ||
      record.directories.size() + record.files.size() > kManifestEntryLimit) {
    return fail(kUnsupportedShape);
  }
  ManifestIndex index;
  std::unordered_set<std::string> keys;
  for (auto& directory : record.directories) {
    // Folders and files share one set of lowered keys, so "Bin" clashes with "bin" whether either
    // is a folder or a file. On a file system that ignores case the two would be one entry.
    if (!is_valid_manifest_path(directory) || !keys.insert(manifest_key(directory)).second) {
      return fail(kBadManifestDirectory);
    }
    index.directories.insert(std::move(directory));
  }
  uint64_t total = 0;
  for (auto& file : record.files) {
    if (!is_valid_manifest_path(file.path) || !is_digest_text(file.sha256) || keys.contains(manifest_key(file.path))) {
      return fail(kBadManifestFile);
    }
    // total never exceeds the limit, so this subtraction cannot wrap. Adding first could: a total
    // of 1 and a size of 2^64 - 1 would sum to 0 and pass.
    if (file.size > kComponentByteLimit - total) return fail(kComponentTooLarge);
    total += file.size;
    // Has to run before the emplace below, which moves the path out.
    keys.insert(manifest_key(file.path));
    index.files.emplace(std::move(file.path), ManifestFile{file.size, std::move(file.sha256)});
  }
  // Only the folder right above: every listed folder is itself checked, so
  // the folders above that follow, and each path costs one look-up.
  auto parents_listed = [&index](const std::string& path) {
    // "bin/lib/a" looks up "bin/lib"; a path without a slash lies directly in the runtime folder
    // and needs no listed parent. The look-up is exact in case, so "Bin/a" is refused when only
    // "bin" is listed.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || index.directories.contains(path.substr(0, slash));
  };
  for (const auto& directory : index.directories) {
    if (!parents_listed(directory)) return fail(kMissingParentDirectory);
  }
  for (const auto& [path, file] : index.files) {
    if (!parents_listed(path)) return fail(kMissingParentDirectory);
  }
  return index;
}

}  // namespace

std::string hex_digest(std::span<const uint8_t> bytes) { return common::hex_encode(bytes); }

bool is_digest_text(std::string_view text) {
  // Upper-case digits are refused below, so a digest has a single written form and can be compared
  // as text.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string manifest_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool is_valid_manifest_path(std::string_view path) {
  if (path.size() > kPathByteLimit) return false;
  for (unsigned char c : path) {
    // manifest_key lowers ASCII letters only; keeping other bytes out means no two accepted paths
    // can differ just by the case of a letter it does not know.
    if (c >= 128) return false;
  }
  // Checks the names between slashes one by one: "a/b" gives "a", then "b" from position 2. An
  // empty path, a leading or trailing slash and "a//b" each produce an empty name, which
  // is_valid_segment refuses, so accepted paths are relative.
  for (size_t start = 0;;) {
    size_t end = path.find('/', start);
    if (!is_valid_segment(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<ManifestIndex> load_manifest(std::string_view manifest_path, std::string_view pinned_digest) {
  SplitPath split = split_path(manifest_path);
  if (!split.parent) return fail(kInvalidManifestPath);
  auto chain = TRY(platform::open_parent_chain(*split.parent));
  if (!split.name) return fail(kInvalidManifestName);
  auto file = TRY(platform::open_plain_file(chain.fd(), *split.name));
  auto status = TRY(platform::open_status(file.fd()));
  // Refuses a large file before the read buffer is allocated. The file can still grow after this
  // look, so the bytes really read are counted again below.
  if (status.size > kManifestByteLimit) return fail(kManifestTooLarge);
  auto bytes = TRY(read_whole(file.fd(), kManifestByteLimit));
  file.reset();
  // More than the limit means the text may be cut short, so it is refused as a mismatch without
  // being hashed.
  if (bytes.size() > kManifestByteLimit) return fail(kManifestDigestMismatch);
  if (common::sha256_hex(std::string_view(bytes)) != pinned_digest) return fail(kManifestDigestMismatch);
  return parse_manifest(bytes);
}

Result<ManifestIndex> parse_manifest(std::string_view bytes) {
  auto record = read_manifest_document(bytes);
  // The reader gives no reason, so every fault of syntax or fields ends in this one text; the
  // faults index_manifest finds keep their own.
  if (!record) return fail(kInvalidManifest);
  return index_manifest(std::move(*record));
}

}  // namespace tarvo::runtime_stager
