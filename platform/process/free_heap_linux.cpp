#include "platform/process/free_heap.hpp"

#include <malloc.h>

namespace tarvo::platform {

// glibc's malloc_trim releases the free pages inside every arena, not only
// the top of the main heap, which is where a worker thread's burst lies.
void return_free_heap() { malloc_trim(0); }

}  // namespace tarvo::platform
