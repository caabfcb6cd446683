#include "common/loading/deferred_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace tarvo::common {
namespace {

// A function found through a library opened on first use is the library's
// own: zlib's crc32 gives the published check value of "123456789".
TEST(DeferredLibrary, CallsTheLibrarysOwnFunction) {
  static DeferredLibrary zlib("libz.so.1");
  const auto checksum = deferred_function<decltype(::crc32)>(zlib, "crc32");
  const char* text = "123456789";
  EXPECT_EQ(checksum(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text))), 0xCBF43926u);
  const auto version = deferred_function<decltype(::zlibVersion)>(zlib, "zlibVersion");
  EXPECT_STREQ(version(), zlibVersion());
}

// What cannot be found ends the program with the name of what is missing,
// as a missing library ends a program at its start.
TEST(DeferredLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProgramSayingWhich) {
  static DeferredLibrary missing("libtarvo-not-installed.so.0");
  EXPECT_DEATH(missing.function("anything"), "cannot load the library from libtarvo-not-installed.so.0");
  static DeferredLibrary zlib("libz.so.1");
  EXPECT_DEATH(zlib.function("tarvo_no_such_function"), "cannot load tarvo_no_such_function from libz.so.1");
}

}  // namespace
}  // namespace tarvo::common
