#pragma once

// C libraries that report a failure by longjmp (libpng, libjpeg) jump back
// into the frame that called setjmp; what that frame's locals hold after
// the jump is unspecified where they changed after setjmp, and an
// optimising compiler keeps them in registers.
//
//   std::string failure;
//   if (!common::run_under_jump(errors.jump, [&] { read_rows(info, rows); })) failure = errors.message;

#include <csetjmp>

namespace tarvo::common {

namespace detail {

template <class Work>
[[gnu::noinline]] void run_apart(Work& work) {
  work();
}

}  // namespace detail

// Runs `work` with `jump` set: true when it returned, false when the
// library jumped back. setjmp is called in a frame that holds no object of
// its own, and `work` runs in a frame of its own, so everything the work
// changes lives in the caller's objects, which it reaches by reference.
// The library must not jump to `jump` after this returns.
template <class Work>
[[gnu::noinline]] bool run_under_jump(std::jmp_buf& jump, Work&& work) {
  if (setjmp(jump) != 0) return false;
  detail::run_apart(work);
  return true;
}

}  // namespace tarvo::common
