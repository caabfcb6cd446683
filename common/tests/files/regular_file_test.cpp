/*
 * Checks that reading with a size limit yields the exact bytes of a regular file and refuses other
 * things without hanging or running on.
 */
#include "common/files/regular_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using tarvo::common::read_regular_file;
using tarvo::testing::TempDir;

// Small enough that the boundary cases are strings of 8 and 9 bytes.
constexpr std::size_t kLimit = 8;

TEST(RegularFile, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElse) {
  TempDir dir;
  // Returns the path so the table can create its files while it is being built. The temporary
  // stream closes at the end of its statement, so the bytes are written by then.
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  // A plain open for reading blocks until a writer appears, so a careless reader would hang here.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::string> bytes;  // none: refused
    bool missing = false;
  };
  const Case cases[] = {
      {"small file", write("small", "{}\n"), "{}\n"},
      {"empty file", write("empty", ""), ""},
      {"exactly the limit", write("full", std::string(kLimit, 'x')), std::string(kLimit, 'x')},
      {"one byte past the limit", write("over", std::string(kLimit + 1, 'x')), std::nullopt},
      {"FIFO without a writer", fifo, std::nullopt},
      {"link to an endless device", dir / "zero", std::nullopt},
      {"folder", dir / "folder", std::nullopt},
      {"nothing by that name", dir / "absent", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_regular_file(c.path, kLimit);
    if (c.bytes) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_FALSE(read.error().message.empty());
      // Only the absent name may report missing; refused things that exist must not.
      EXPECT_EQ(read.error().missing(), c.missing);
    }
  }
}

}  // namespace
