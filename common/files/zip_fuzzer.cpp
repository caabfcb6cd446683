// Feeds arbitrary bytes to the ZIP reader as a package the indexer met on
// disk: the archive is opened, given the per-package budget, and every entry
// read under a per-entry limit.

#include "common/files/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = tarvo::common::ZipArchive::open_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) return 0;
  archive->limit_total(64u << 20, 256);
  for (std::size_t i = 0; i < archive->size(); ++i) (void)archive->read_entry(i, 16u << 20);
  return 0;
}
