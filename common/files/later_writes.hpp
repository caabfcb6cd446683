#pragma once

// Durable writes that need not hold up the caller: a record whose loss on a
// crash is acceptable for a moment but not at a clean exit, such as a turn's
// timing summary written after the turn's answer has gone out.
//
//   write_durably_later([file, text] { (void)replace_file_atomically(file, text); });
//   ...
//   wait_for_later_writes();   // before a program leaves by _exit
//
// One writer thread runs the writes in the order they were handed over. A
// process that returns from main or calls exit() waits for every write handed
// over before; one that leaves by _exit() must call wait_for_later_writes()
// first. A write that cannot be handed over (no thread could be started) runs
// at once on the caller's thread.

#include <chrono>
#include <functional>

namespace tarvo::common {

void write_durably_later(std::function<void()> write);

// The same for a write that gathers what is handed over after it: it starts
// no sooner than `delay` after it was handed over, unless something waits for
// the later writes (wait_for_later_writes, a process leaving) or a write
// that may not wait as long is handed over after it, which starts it at
// once. The writes after it wait for it, in order.
void write_durably_after(std::chrono::milliseconds delay, std::function<void()> write);

// Returns once every write handed over before the call has run.
void wait_for_later_writes();

}  // namespace tarvo::common
