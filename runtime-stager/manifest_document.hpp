#pragma once

// The manifest's JSON read event by event, so that a repeated or unknown
// field is seen (a tree of values would keep only one of two equal keys).
// Both written forms are read: objects with named fields, or arrays of the
// field values in their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::runtime_stager {

struct ManifestEntryRecord {
  std::string path;
  uint64_t size = 0;
  std::string sha256;
};

struct ManifestRecord {
  uint32_t schema = 0;
  std::string component;
  std::string platform;
  std::string architecture;
  std::vector<std::string> directories;
  std::vector<ManifestEntryRecord> files;
};

// nullopt for a syntax error, text after the value, a wrong type, or a
// missing, repeated or unknown field.
std::optional<ManifestRecord> read_manifest_document(std::string_view bytes);

}  // namespace tarvo::runtime_stager
