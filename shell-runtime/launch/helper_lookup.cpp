/*
 * Finds a helper program near the runner and supplies the two digests by which its bytes can be
 * judged. The path search and the digests share no state: manifest_digest reports what the
 * manifest records, file_digest what a descriptor delivers, and comparing the two is left to the
 * caller. Failures come back as values, an empty optional from the search and a message naming the
 * file from the digests.
 */
#include "shell-runtime/launch/helper_lookup.hpp"

#include "common/crypto/sha256.hpp"
#include "common/files/regular_file.hpp"
#include "common/os_error.hpp"
#include "common/text/hex.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kManifestLimit = 64 << 10;

// The error_code overload returns false for a missing or unreachable path instead of throwing, so
// the search moves on to the next place.
bool counts(const fs::path& candidate) {
  std::error_code error;
  return fs::is_regular_file(candidate, error);
}

std::optional<fs::path> search_beside(const fs::path& executable, std::string_view program) {
  if (!executable.has_parent_path() || executable.parent_path() == executable) return std::nullopt;
  const fs::path folder = executable.parent_path();
  if (auto candidate = folder / program; counts(candidate)) return candidate;
  if (folder.filename() == "bin" && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto candidate = folder.parent_path() / kResourcesFolderName / program; counts(candidate)) return candidate;
  }
  if (auto candidate = folder / kResourcesFolderName / program; counts(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_helper_beside_executable(const fs::path& executable, std::string_view program) {
  // A bare name such as "r" stops here; fs::canonical below would otherwise resolve it against the
  // working folder.
  if (!executable.has_parent_path()) return std::nullopt;
  if (auto found = search_beside(executable, program)) return found;
  std::error_code error;
  const fs::path canonical = fs::canonical(executable, error);
  if (error) return std::nullopt;
  return search_beside(canonical, program);
}

tl::expected<std::string, std::string> manifest_digest(const fs::path& runner_folder, std::string_view program) {
  const fs::path path = runner_folder / kRuntimeManifestName;
  auto text = common::read_regular_file(path, kManifestLimit);
  if (!text) return tl::unexpected("read " + path.string() + ": " + text.error().message);
  // With exceptions turned off, malformed text yields a discarded value. Valid JSON that is not an
  // object, such as [], fails with the same message.
  const auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return tl::unexpected("parse " + path.string() + ": not a JSON object");
  }
  const auto files = manifest.find("files");
  const bool listed = files != manifest.end() && files->is_object();
  // The manifest.end() stand-by only gives both branches one type. The test of `listed` must come
  // first below, because `files` may not be dereferenced when it is the end iterator, and
  // iterators of different JSON values must not be compared.
  const auto entry = listed ? files->find(std::string(program)) : manifest.end();
  if (!listed || entry == files->end() || !entry->is_string()) {
    return tl::unexpected(path.string() + " has no digest for " + std::string(program));
  }
  return entry->get<std::string>();
}

tl::expected<std::string, std::string> file_digest(int fd, const fs::path& name) {
  common::Sha256 digest;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal that interrupts the read before any byte arrives is no failure; the same read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected("read " + name.string() + ": " + common::os_error_text(errno));
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  const auto bytes = digest.finish();
  return common::hex_encode(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

}  // namespace tarvo::shell_runtime
