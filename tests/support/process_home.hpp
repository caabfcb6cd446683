#pragma once

// Folders of one run for this process and everything it starts: web pages
// keep their storage and caches under the XDG folders, and the toolkit its
// settings, so a test program that opens windows gives them folders of its
// own instead of the home of whoever runs the tests. Made before any thread
// starts (the variables are read once and kept by the libraries).

#include "tests/support/temp_dir.hpp"

#include <cstdlib>

namespace tarvo::testing {

class ProcessHome {
 public:
  ProcessHome() {
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    // Settings in memory: no dconf database or its shared file anywhere.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }

  const TempDir& folder() const { return folder_; }

 private:
  TempDir folder_;
};

}  // namespace tarvo::testing
