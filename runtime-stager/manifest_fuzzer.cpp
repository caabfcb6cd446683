// The component manifest from outside, checked by property: whatever the
// text, the parse ends with an index whose every path is safe to create
// under the runtime folder, or with one of the documented refusals; it is
// deterministic and its time grows with the manifest, not faster.
//
// The first byte picks the form: even, the rest is the manifest text as it
// is; odd, the rest is lines that make a manifest (so most inputs get past
// the JSON shape): "d<path>" a folder, "f<size><digest><path>" a file, where
// <size> and <digest> are one byte each choosing from the tables below.

#include "common/fuzzing/processor_time.hpp"
#include "runtime-stager/manifest.hpp"
#include "runtime-stager/manifest_document.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

using tarvo::runtime_stager::kComponentByteLimit;
using tarvo::runtime_stager::ManifestIndex;

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view detail) {
  std::fprintf(stderr, "manifest fuzzer: %s\n  text: %.*s\n  detail: %.*s\n", what,
               static_cast<int>(std::min<size_t>(text.size(), 400)), text.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

constexpr std::array<uint64_t, 12> kSizes = {0,
                                             1,
                                             4096,
                                             kComponentByteLimit,
                                             kComponentByteLimit - 1,
                                             kComponentByteLimit / 2,
                                             kComponentByteLimit / 2 + 1,
                                             uint64_t{1} << 63,
                                             (uint64_t{1} << 63) + 1,
                                             ~uint64_t{0},
                                             ~uint64_t{0} - kComponentByteLimit + 1,
                                             uint64_t{1} << 32};

const std::array<std::string, 6> kDigests = {
    std::string(64, 'a'),
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
    "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
    std::string(63, 'a'),
    std::string(65, 'a'),
    std::string(63, 'a') + "g",
};

// A JSON string of the bytes: quotes, backslashes and control characters
// escaped, every other byte as it is (bytes that are not UTF-8 stay so).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string manifest_text(const std::vector<std::string>& directories,
                          const std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>>& files) {
  std::string out = "{\"schema\":1,\"component\":\"";
  out += tarvo::runtime_stager::kManifestComponent;
  out += "\",\"platform\":\"";
  out += tarvo::runtime_stager::kManifestPlatform;
  out += "\",\"architecture\":\"";
  out += tarvo::runtime_stager::kManifestArchitecture;
  out += "\",\"directories\":[";
  for (size_t i = 0; i < directories.size(); ++i) out += (i ? "," : "") + json_string(directories[i]);
  out += "],\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    out += i ? "," : "";
    out += "{\"path\":" + json_string(files[i].first) + ",\"size\":" + std::to_string(files[i].second.first) +
           ",\"sha256\":" + json_string(files[i].second.second) + "}";
  }
  return out + "]}";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A name another system reads as a device, whatever follows its first dot
// and whatever blanks stand before it: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-9, LPT0-9, in any case.
bool reference_device_name(std::string_view segment) {
  std::string base = ascii_lower(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* name : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (base == name) return true;
  }
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9';
}

// Relative, lexically normal, printable ASCII without the characters any
// system reserves, names of at most 255 bytes, the whole at most 2048.
void check_path(std::string_view text, const std::string& path) {
  if (path.empty() || path.size() > 2048) fail("an accepted path of a bad length", text, path);
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view segment =
        std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > 255) {
      fail("an accepted path with an empty, dot or over-long name", text, path);
    }
    for (unsigned char c : segment) {
      if (c < 0x20 || c >= 0x7f || std::string_view("\"*:<>?\\|").find(static_cast<char>(c)) != std::string::npos) {
        fail("an accepted path with a reserved or control byte", text, path);
      }
    }
    if (segment.back() == '.' || segment.back() == ' ') fail("an accepted name ending in a dot or blank", text, path);
    if (reference_device_name(segment)) fail("an accepted device name", text, path);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void check_index(std::string_view text, const ManifestIndex& index) {
  std::set<std::string> keys;
  unsigned __int128 total = 0;
  for (const std::string& directory : index.directories) {
    check_path(text, directory);
    if (!keys.insert(ascii_lower(directory)).second) fail("two folders differ only in case", text, directory);
  }
  for (const auto& [path, file] : index.files) {
    check_path(text, path);
    if (!keys.insert(ascii_lower(path)).second) fail("a file twins a folder or another file", text, path);
    if (file.sha256.size() != 64 ||
        !std::all_of(file.sha256.begin(), file.sha256.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      fail("an accepted digest that is not 64 lower-case hexadecimal digits", text, file.sha256);
    }
    total += file.size;
  }
  if (total > kComponentByteLimit) fail("accepted sizes sum beyond the component limit", text, "");
  if (index.files.empty()) fail("an accepted manifest without files", text, "");
  const auto check_parents = [&](const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (!index.directories.contains(path.substr(0, slash))) fail("a parent folder is not listed", text, path);
    }
  };
  for (const std::string& directory : index.directories) check_parents(directory);
  for (const auto& [path, file] : index.files) check_parents(path);
}

bool documented_refusal(std::string_view message) {
  using namespace tarvo::runtime_stager;
  for (std::string_view known : {kInvalidManifest, kUnsupportedShape, kBadManifestDirectory, kBadManifestFile,
                                 kComponentTooLarge, kMissingParentDirectory}) {
    if (message == known) return true;
  }
  return false;
}

void check(std::string_view text) {
  const auto parsed = tarvo::runtime_stager::parse_manifest(text);
  const auto again = tarvo::runtime_stager::parse_manifest(text);
  if (parsed.has_value() != again.has_value()) fail("not deterministic", text, "");
  if (!parsed) {
    if (!documented_refusal(parsed.error().message())) fail("an undocumented refusal", text, parsed.error().message());
    if (again.error().message() != parsed.error().message()) fail("not deterministic", text, "");
    return;
  }
  if (parsed->directories != again->directories || parsed->files.size() != again->files.size()) {
    fail("not deterministic", text, "");
  }
  check_index(text, *parsed);
  // Nothing listed is dropped: a repeated path is refused, never merged.
  const auto record = tarvo::runtime_stager::read_manifest_document(text);
  if (!record) fail("accepted text the reader refuses", text, "");
  if (record->directories.size() != parsed->directories.size() || record->files.size() != parsed->files.size()) {
    fail("an accepted manifest lost entries", text, "");
  }
}

std::string from_lines(std::string_view rest) {
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> files;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (line[0] == 'f' && line.size() >= 3) {
      const uint64_t size = kSizes[static_cast<unsigned char>(line[1]) % kSizes.size()];
      const std::string& digest = kDigests[static_cast<unsigned char>(line[2]) % kDigests.size()];
      files.push_back({std::string(line.substr(3)), {size, digest}});
    } else {
      directories.emplace_back(line.substr(1));
    }
  }
  return manifest_text(directories, files);
}

// A chain of `depth` folders "n/n/..." and `count` files in the deepest.
std::string deep_manifest(size_t depth, size_t count, std::string_view name) {
  std::vector<std::string> directories;
  std::string path;
  for (size_t i = 0; i < depth; ++i) {
    path += (i ? "/" : "") + std::string(name);
    directories.push_back(path);
  }
  std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> files;
  for (size_t i = 0; i < count; ++i) files.push_back({path + "/f" + std::to_string(i), {1, std::string(64, 'a')}});
  return manifest_text(directories, files);
}

void check_scaling(const std::string& little, const std::string& large, const char* what) {
  if (!tarvo::runtime_stager::parse_manifest(large)) fail("a scaling manifest is refused", what, "");
  const double little_time = processor_seconds_of([&] { (void)tarvo::runtime_stager::parse_manifest(little); }, 2);
  const double large_time = processor_seconds_of([&] { (void)tarvo::runtime_stager::parse_manifest(large); }, 2);
  const double ratio = static_cast<double>(large.size()) / static_cast<double>(little.size());
  if (large_time > 3 * ratio * little_time + 0.05) {
    fail("parsing grows faster than the manifest", what,
         std::to_string(little_time) + " s, then " + std::to_string(large_time) + " s");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Deep paths: eight times the depth with as many entries.
  check_scaling(deep_manifest(64, 2000, "n"), deep_manifest(512, 2000, "n"), "deep paths");
  check_scaling(deep_manifest(16, 1000, "long-folder-name-of-some-length"),
                deep_manifest(16, 8000, "long-folder-name-of-some-length"), "many files");
  // The entry limit itself.
  check_scaling(deep_manifest(4, 12'496, "d"), deep_manifest(4, 99'996, "d"), "a hundred thousand entries");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    check(rest);
  } else {
    check(from_lines(rest));
  }
  return 0;
}
