#pragma once

// Folders of one run for this process and everything it starts. A test
// program gives itself a home, XDG folders and a runtime folder of its own
// before any test runs, so that no program a test starts (LibreOffice, a
// web process, a toolkit reading its settings) writes in the home of
// whoever runs the tests. Made before any thread starts: the variables are
// read once and kept by the libraries.

#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvo::testing {

// Names the home a test program made, so that a child of it that is a test
// program too (a death test's child, a program run again with a filter)
// keeps its parent's folders rather than making its own.
inline constexpr const char* kTestHomeVariable = "TARVO_TEST_HOME";

class PrivateHome {
 public:
  PrivateHome() {
    for (const char* name : {"home", "data", "cache", "config", "state", "runtime"}) {
      std::filesystem::create_directories(folder_ / name);
      ::chmod((folder_ / name).c_str(), 0700);
    }
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    ::setenv(kTestHomeVariable, (folder_ / "home").c_str(), 1);
  }

  // Whether this process already runs in the home a parent test program
  // made for it.
  static bool inherited() {
    const char* made = std::getenv(kTestHomeVariable);
    const char* home = std::getenv("HOME");
    return made != nullptr && home != nullptr && std::string(made) == home;
  }

  const TempDir& folder() const { return folder_; }

 private:
  TempDir folder_;
};

// The home above, with the toolkit's settings in memory and no
// accessibility bridge: for test programs that open windows of their own.
class ProcessHome : public PrivateHome {
 public:
  ProcessHome() {
    // Settings in memory: no dconf database or its shared file anywhere.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
};

}  // namespace tarvo::testing
