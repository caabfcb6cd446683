#pragma once

// Gives the heap's free pages back to the system after a burst of work (a
// scan, the first paint): the allocator keeps what was freed for the next
// allocation, and a long-running program would otherwise stay as large as
// its largest burst.

namespace tarvo::platform {

void return_free_heap();

}  // namespace tarvo::platform
