#include "file-watch/scan_page_cache.hpp"

#include <fmt/format.h>

namespace tarvo::file_watch {
namespace {

// What a `cache_size` setting holds: a negative setting counts kibibytes, a
// positive one pages.
std::int64_t cache_bytes(std::int64_t setting, std::int64_t page_size) {
  return setting < 0 ? -setting * 1024 : setting * page_size;
}

}  // namespace

ScanPageCache::ScanPageCache(store::Connection& connection, std::int64_t bytes) : connection_(connection) {
  const auto own = connection_.pragma_number("cache_size");
  const auto page_size = connection_.pragma_number("page_size");
  if (!own || !page_size || cache_bytes(*own, *page_size) >= bytes) return;
  if (connection_.execute(fmt::format("PRAGMA cache_size = {}", -(bytes / 1024)))) own_ = *own;
}

ScanPageCache::~ScanPageCache() {
  if (own_) (void)connection_.execute(fmt::format("PRAGMA cache_size = {}", *own_));
}

}  // namespace tarvo::file_watch
