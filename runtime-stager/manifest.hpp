#pragma once

// The component manifest: the exact folders and files of the document
// runtime with each file's size and SHA-256, trusted only when the file's
// own digest equals the one pinned on the command line.

#include "runtime-stager/error.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::runtime_stager {

inline constexpr uint64_t kManifestByteLimit = 33'554'432;
inline constexpr size_t kManifestEntryLimit = 100'000;
inline constexpr uint64_t kComponentByteLimit = 17'179'869'184;

inline constexpr std::string_view kInvalidManifestPath = "invalid manifest path";
inline constexpr std::string_view kInvalidManifestName = "invalid manifest name";
inline constexpr std::string_view kManifestTooLarge = "manifest too large";
inline constexpr std::string_view kManifestDigestMismatch = "manifest digest mismatch";
inline constexpr std::string_view kInvalidManifest = "invalid component manifest";
inline constexpr std::string_view kUnsupportedShape = "unsupported manifest shape";
inline constexpr std::string_view kBadManifestDirectory = "invalid or duplicate manifest directory";
inline constexpr std::string_view kBadManifestFile = "invalid or duplicate manifest file";
inline constexpr std::string_view kComponentTooLarge = "component too large";
inline constexpr std::string_view kMissingParentDirectory = "missing exact manifest parent directory";

// The values this build installs; a manifest for another system is refused.
inline constexpr std::string_view kManifestComponent = "tarvo-document-runtime";
inline constexpr std::string_view kManifestPlatform = "linux";
inline constexpr std::string_view kManifestArchitecture = TARVO_STAGER_ARCHITECTURE;

struct ManifestFile {
  uint64_t size;
  std::string sha256;
};

// Paths exactly as written, case included, in byte order.
struct ManifestIndex {
  std::set<std::string> directories;
  std::map<std::string, ManifestFile> files;
};

Result<ManifestIndex> load_manifest(std::string_view manifest_path, std::string_view pinned_digest);
// The checks of load_manifest after the digest: the text of a trusted
// manifest read and validated.
Result<ManifestIndex> parse_manifest(std::string_view bytes);

// Each byte as two lower-case hexadecimal digits.
std::string hex_digest(std::span<const uint8_t> bytes);
// 64 characters of 0-9 and a-f.
bool is_digest_text(std::string_view text);
bool is_valid_manifest_path(std::string_view path);
// ASCII A-Z lowered, every other byte kept.
std::string manifest_key(std::string_view path);

}  // namespace tarvo::runtime_stager
