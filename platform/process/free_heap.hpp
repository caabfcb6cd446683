#pragma once

// Gives the heap's free pages back to the system after a burst of work (a
// scan, the first paint): the allocator keeps what was freed for the next
// allocation, and a long-running program would otherwise stay as large as
// its largest burst.

namespace tarvo::platform {

void return_free_heap();

// Keeps the allocator to a few heaps (arenas) that every thread shares,
// instead of one more for each thread that finds the others busy. A burst
// on many threads (a scan's workers and readers) otherwise leaves some free
// memory behind in each of dozens of heaps, which no trim hands back. Called
// once at the program's start, before any thread exists.
void bound_heap_arenas();

}  // namespace tarvo::platform
