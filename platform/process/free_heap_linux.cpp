#include "platform/process/free_heap.hpp"

#include <malloc.h>

namespace tarvo::platform {
namespace {

// Four heaps: a first scan of 25,000 documents on fifteen threads took
// 0.9-1.2 times as long as with glibc's own setup and kept a quarter of the
// memory; with two it was about a fifth slower. Small allocations come from
// each thread's own cache anyway.
constexpr int kHeapArenas = 4;
// The free memory a heap keeps at its end. Left to itself, glibc raises this
// to twice the largest block it ever unmapped (up to 64 MiB), and keeps that
// much in every heap.
constexpr int kKeptAtHeapEnd = 256 * 1024;
// Fixing the threshold above fixes this one too, at 128 KiB unless set: a
// file's text of up to a few megabytes stays on the heap rather than being
// mapped and unmapped for each file.
constexpr int kMappedAbove = 4 * 1024 * 1024;

}  // namespace

// glibc's malloc_trim releases the free pages inside every arena's free
// lists and the top of the main heap; the top of any other arena shrinks
// only as memory is freed into it (bound_kept_heap bounds it). glibc sets
// its heap up at the first call into it, and marks it set up before it is:
// where nothing else has called it yet (a sanitizer's allocator stands in
// for malloc), two first trims at once walked lists not yet made. The first
// trim runs alone.
void return_free_heap() {
  static const bool set_up = (malloc_trim(0), true);
  (void)set_up;
  malloc_trim(0);
}

void bound_kept_heap() {
  mallopt(M_ARENA_MAX, kHeapArenas);
  mallopt(M_TRIM_THRESHOLD, kKeptAtHeapEnd);
  mallopt(M_MMAP_THRESHOLD, kMappedAbove);
}

}  // namespace tarvo::platform
