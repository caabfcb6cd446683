// The setup program's guarded file access: folders opened without following
// a link anywhere on their path, and files replaced whole through a random
// temporary name in the held folder.

#include "shell-runtime/setup/run/safe_files.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::read_file;

// Looks for the "sandbox-" prefix that unique_output_name gives, whatever the extension. The
// folder ".sandbox" would not match, because of its leading dot.
bool has_temporary(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("sandbox-")) return true;
  }
  return false;
}

TEST(SetupSafeFiles, PathsMustBeAbsoluteAndPlain) {
  const std::pair<std::string, std::string> cases[] = {
      {"dir", "directory path must be absolute: dir"},
      {"/a/../b", "directory path cannot contain relative or nested prefix components"},
      {"/a/./b", "directory path cannot contain relative or nested prefix components"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(validate_directory_path(path).error().full(), text) << path;
  // Doubled and trailing slashes pass; the "." and ".." components in the cases above do not.
  EXPECT_TRUE(validate_directory_path("/a//b/").has_value());
  // 42 is 0x2a, padded with zeros to sixteen hex digits.
  EXPECT_EQ(unique_output_name(42, ".tmp"), "sandbox-000000000000002a.tmp");
  EXPECT_EQ(write_file_atomic("/", "x").error().full(), "output must have a parent directory");
}

TEST(SetupSafeFiles, ReplacesWholeAndNeverThroughALink) {
  tarvo::testing::TempDir dir;
  // Resolved first, because a link in the temporary folder's own path would make the good writes
  // below fail as well.
  const fs::path folder = fs::canonical(dir.path()) / "home" / ".sandbox";
  fs::create_directories(folder);
  const fs::path target = folder / "setup_error.json";
  std::ofstream(target) << "old";
  ASSERT_TRUE(write_file_atomic(target, "new bytes").has_value());
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_FALSE(has_temporary(folder));
  // Empty content is a valid replacement: the file stays, with no bytes in it.
  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target), "");

  // A link on the way: refused before anything is written.
  fs::create_directory_symlink(folder, fs::canonical(dir.path()) / "linked");
  // The link is a parent folder here, not the file itself, so the error names the folder that
  // could not be opened.
  const fs::path through = fs::canonical(dir.path()) / "linked" / "setup_error.json";
  EXPECT_EQ(write_file_atomic(through, "x").error().full(),
            "open directory " + through.parent_path().string() + ": path contains a reparse point");
  // Through the link this is the same file, so its unchanged content shows that "x" did not arrive
  // by that road.
  EXPECT_EQ(read_file(target), "");

  // A folder where the file should be: the rename fails, nothing is left.
  fs::create_directory(folder / "taken");
  auto failed = write_file_atomic(folder / "taken", "x");
  ASSERT_FALSE(failed.has_value());
  // Only the start is compared, since the system's own reason follows the path.
  EXPECT_TRUE(failed.error().full().starts_with("replace output " + (folder / "taken").string() + ": ")) << failed.error().full();
  EXPECT_FALSE(has_temporary(folder));
}

TEST(SetupSafeFiles, CreatesOnlyTheLastFolder) {
  tarvo::testing::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  auto made = open_directory_no_reparse(home / ".sandbox-secrets", true);
  ASSERT_TRUE(made.has_value()) << made.error().full();
  struct stat info {};
  ASSERT_EQ(::stat((home / ".sandbox-secrets").c_str(), &info), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode must be 0700 with
  // none of them set.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Two levels are missing here. Creation covers the last component alone, so the call must fail
  // at "missing" and not make it on the way.
  auto deeper = open_directory_no_reparse(home / "missing" / "child", true);
  ASSERT_FALSE(deeper.has_value());
  EXPECT_TRUE(deeper.error().full().starts_with("open directory " + (home / "missing" / "child").string() + ": "));
  EXPECT_FALSE(fs::exists(home / "missing"));
}

}  // namespace
}  // namespace tarvo::shell_runtime
