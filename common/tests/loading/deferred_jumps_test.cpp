#include "common/loading/deferred_jumps.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#if TARVO_DEFERRED_JUMPS

// Two functions of libraries this test program also links, defined here as
// jumps: every call of theirs in this program goes through the binder.
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_test_libz, "libz.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_test_libm, "libm.so.6")

asm(TARVO_DEFERRED_JUMP_MACRO
    "deferred_jump tarvo_test_libz, adler32_combine\n"
    "deferred_jump tarvo_test_libm, fma\n");

namespace tarvo::common {
namespace {

// The binder keeps the caller's integer and floating-point arguments and
// returns what the library's function returns, on the binding call and on
// the calls after it.
TEST(DeferredJumps, ArgumentsReachTheLibrarysFunction) {
  // Through pointers, so that the compiler calls the definitions here.
  auto* volatile combine = &::adler32_combine;
  auto* volatile fused = static_cast<double (*)(double, double, double)>(&::fma);
  // adler32 of "abc" and of "def" combine into adler32 of "abcdef".
  const uLong abc = 0x024d0127, def = 0x025f0130, abcdef = 0x081e0256;
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(combine(abc, def, 3), abcdef);
    EXPECT_EQ(fused(2.5, 4.0, 0.25), 10.25);
  }
}

}  // namespace
}  // namespace tarvo::common

#endif
