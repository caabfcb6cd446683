#pragma once

// Gives the heap's free pages back to the system after a burst of work (a
// scan, the first paint): the allocator keeps what was freed for the next
// allocation, and a long-running program would otherwise stay as large as
// its largest burst.

namespace tarvo::platform {

void return_free_heap();

// Bounds what the allocator keeps free between bursts: a few heaps (arenas)
// that every thread shares, instead of one more for each thread that finds
// the others busy, each giving the free memory at its end back as soon as it
// passes a fixed size. A burst on many threads (a scan's workers and
// readers) otherwise leaves a few megabytes behind in each of dozens of
// heaps, which no trim hands back. Called once at the program's start,
// before any thread exists.
void bound_kept_heap();

}  // namespace tarvo::platform
