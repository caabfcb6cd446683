#include "platform/process/free_heap.hpp"

#include <malloc.h>

namespace tarvo::platform {
namespace {

// Small allocations come from each thread's own cache, so with two heaps
// the threads rarely wait on a heap's lock: a first scan of 25,000 files
// takes as long as with a heap for each thread.
constexpr int kHeapArenas = 2;

}  // namespace

// glibc's malloc_trim releases the free pages inside every arena's free
// lists and the top of the main heap. The top of any other arena shrinks
// only as memory is freed into it, and only once it is larger than a
// threshold that grows with the largest blocks freed; so what each arena
// keeps is bounded, and their number (bound_heap_arenas) bounds the rest.
void return_free_heap() { malloc_trim(0); }

void bound_heap_arenas() { mallopt(M_ARENA_MAX, kHeapArenas); }

}  // namespace tarvo::platform
