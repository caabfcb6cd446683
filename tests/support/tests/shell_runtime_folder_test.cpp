// A test's copy of the ShellRuntime folder: placed whole when the build
// finished it, refused when a program in it is newer than its manifest (the
// build was still writing that program, which the manifest does not name).

#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(ShellRuntimeFolder, APlacedProgramNewerThanItsManifestIsRefused) {
  struct Case {
    const char* name;
    std::chrono::seconds program_age;  // before the manifest's time; negative is after
    bool placed;
  };
  const Case cases[] = {
      {"built before the manifest", std::chrono::seconds(5), true},
      {"built with the manifest", std::chrono::seconds(0), true},
      {"still being written after the manifest", std::chrono::seconds(-5), false},
  };
  for (const auto& c : cases) {
    const TempDir base;
    const fs::path built = base / "ShellRuntime", folder = base / "placed";
    fs::create_directories(built);
    std::ofstream(built / "runtime-manifest.json") << "{\"files\":{}}\n";
    std::ofstream(built / "tarvo-shell-setup") << "program";
    const auto listed = fs::last_write_time(built / "runtime-manifest.json");
    fs::last_write_time(built / "tarvo-shell-setup", listed - c.program_age);
    if (c.placed) {
      EXPECT_NO_THROW(place_shell_runtime(built, folder)) << c.name;
      EXPECT_TRUE(fs::equivalent(folder / "tarvo-shell-setup", built / "tarvo-shell-setup")) << c.name;
    } else {
      try {
        place_shell_runtime(built, folder);
        ADD_FAILURE() << c.name << ": placed";
      } catch (const std::runtime_error& refused) {
        EXPECT_NE(std::string(refused.what()).find((folder / "tarvo-shell-setup").string() + " is newer than"),
                  std::string::npos)
            << c.name << ": " << refused.what();
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::testing
