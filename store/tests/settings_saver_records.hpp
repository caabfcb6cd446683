#pragma once

// The records the settings saver program writes in turn, shared with the
// test that checks every read sees one of them whole. Large enough that a
// kill can land in the middle of writing one.

#include "store/settings.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::store {

inline std::vector<PersistedSettings> saver_records() {
  std::vector<PersistedSettings> records(3);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].extra_extensions = std::string(16 * 1024 << i, static_cast<char>('a' + i));
    records[i].embedding_dim = static_cast<std::uint32_t>(i);
  }
  return records;
}

}  // namespace tarvo::store
