#pragma once

// A stand-in for a stalled network mount: while a StalledRealpath lives,
// realpath() or open() of a path under its folder waits until release()
// (or the object's end); every other path resolves as the C library
// resolves it. The test program's own realpath() and open() take the C
// library's place for the whole program, so the code under test resolves
// through them unchanged.
//
//   StalledRealpath stall(folder);
//   auto added = rig.send("add_root", {...});
//   ASSERT_TRUE(stall.wait_until_entered());
//   ...                                    // the resolve is stuck here
//   stall.release();

#include <filesystem>

namespace tarvo::desktop::testing {

class StalledRealpath {
 public:
  explicit StalledRealpath(const std::filesystem::path& folder);
  ~StalledRealpath();
  StalledRealpath(const StalledRealpath&) = delete;
  StalledRealpath& operator=(const StalledRealpath&) = delete;

  // Whether a resolve under the folder has begun waiting, within the
  // tests' patience.
  bool wait_until_entered();
  void release();
};

}  // namespace tarvo::desktop::testing
