/*
 * Keeps one atomic counter for the whole process, starting at zero, which threads may read and
 * raise concurrently.
 */
#include "file-watch/index_generation.hpp"

#include <atomic>

namespace tarvo::file_watch {
namespace {

std::atomic<std::uint64_t> index_generation_counter{0};

}  // namespace

std::uint64_t current_index_generation() {
  return index_generation_counter.load();
}

std::uint64_t increment_index_generation() {
  // fetch_add returns the value before the addition, so one is added to it.
  return index_generation_counter.fetch_add(1) + 1;
}

}  // namespace tarvo::file_watch
