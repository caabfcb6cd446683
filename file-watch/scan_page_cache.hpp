#pragma once

// The page cache of a scan's connection. A scan's write batches touch four
// tables, their indexes and two full-text indexes at once; in SQLite's
// default cache of 2 MB their pages push one another out before the batch
// commits, so the writer reads back from the log pages it wrote moments ago,
// and spills dirty pages into the log mid-transaction only to write them
// again at the commit. While the scan runs its connection keeps a cache of
// `kScanPageCacheBytes`; a connection already holding a larger one keeps
// its own. The connection's own size comes back when the scan ends, and with
// it the memory above that size.

#include "store/connection.hpp"

#include <cstdint>
#include <optional>

namespace tarvo::file_watch {

inline constexpr std::int64_t kScanPageCacheBytes = 16 * 1024 * 1024;

class ScanPageCache {
 public:
  // `bytes` the cache the scan keeps; a connection whose size or page size
  // cannot be read is left as it is.
  explicit ScanPageCache(store::Connection& connection, std::int64_t bytes = kScanPageCacheBytes);
  ~ScanPageCache();
  ScanPageCache(const ScanPageCache&) = delete;
  ScanPageCache& operator=(const ScanPageCache&) = delete;

 private:
  store::Connection& connection_;
  // The connection's own setting, as `PRAGMA cache_size` gave it, while the
  // scan's is in place.
  std::optional<std::int64_t> own_;
};

}  // namespace tarvo::file_watch
