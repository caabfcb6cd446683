// Where the runner finds its helpers, and how it starts one: only from the
// absolute places beside it, only when the bytes match the manifest, with
// exactly the argument vector, environment and streams it chose.

#include "common/crypto/sha256.hpp"
#include "shell-runtime/launch/helper_child.hpp"
#include "shell-runtime/launch/helper_lookup.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of its statement, so the text is complete before
// the mode is set. The default mode includes the execute bit, which the helper script needs; a
// script still open for writing could not be started.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

TEST(HelperLookup, TakesTheFirstPlaceThatHoldsAFile) {
  // The first three cases remove one place at a time, so each expected result shows which place
  // comes next. The runner itself is never created: a search along the path as given does not need
  // it, and where nothing is found the canonical path cannot be resolved either.
  struct Case {
    const char* name;
    std::vector<std::string> files;    // under the fixture, made as files
    std::vector<std::string> folders;  // made as folders
    std::string runner;                // the runner's path in the fixture
    std::optional<std::string> found;
  } cases[] = {
      {"beside", {"app/bin/h", "app/parvi-resources/h", "app/bin/parvi-resources/h"}, {}, "app/bin/r", "app/bin/h"},
      {"bin sibling before own", {"app/parvi-resources/h", "app/bin/parvi-resources/h"}, {}, "app/bin/r",
       "app/parvi-resources/h"},
      {"own resources", {"app/bin/parvi-resources/h"}, {}, "app/bin/r", "app/bin/parvi-resources/h"},
      {"Bin is not bin", {"app/parvi-resources/h"}, {}, "app/Bin/r", std::nullopt},
      {"a folder of that name", {}, {"app/bin/h", "app/bin/parvi-resources/h"}, "app/bin/r", std::nullopt},
      {"nothing", {}, {}, "app/bin/r", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps files of an earlier one from being found.
    const testing::TempDir root;
    for (const auto& file : c.files) write_file(root / file, "x");
    for (const auto& folder : c.folders) fs::create_directories(root / folder);
    const auto found = find_helper_beside_executable(root / c.runner, "h");
    if (c.found) {
      EXPECT_EQ(found, root / *c.found) << c.name;
    } else {
      EXPECT_FALSE(found) << c.name;
    }
  }
  EXPECT_FALSE(find_helper_beside_executable("r", "h"));
}

// The links folder holds no helper, so the first search fails and the result comes from the
// runner's canonical path. The expected path is made canonical too, since the temporary folder may
// itself lie behind a link.
TEST(HelperLookup, ARunnerStartedThroughALinkFindsTheHelperBesideItsTarget) {
  const testing::TempDir root;
  write_file(root / "real" / "r", "runner");
  write_file(root / "real" / "h", "helper");
  fs::create_directories(root / "links");
  fs::create_symlink(root / "real" / "r", root / "links" / "r");
  EXPECT_EQ(find_helper_beside_executable(root / "links" / "r", "h"), fs::canonical(root / "real") / "h");
}

// Records its arguments, environment, process group and streams, then
// exits with 7.
constexpr const char* kRecorder = R"sh(#!/bin/sh
out="$1"; shift
streams="fd0=$(readlink /proc/$$/fd/0) fd1=$(readlink /proc/$$/fd/1) fd2=$(readlink /proc/$$/fd/2)"
{ for a in "$@"; do echo "arg=$a"; done
  echo "pgid=$(cut -d' ' -f5 /proc/$$/stat)"
  echo "$streams"
  env | sed 's/^/env=/'; } > "$out"
exit 7
)sh";

// Every test starts with a helper whose bytes match the manifest, because the script and its
// digest come from the same string. The folder is declared first since the two paths are built
// from it.
class VerifiedHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(helper_, kRecorder);
    write_manifest(common::sha256_hex(std::string_view(kRecorder)));
  }
  void write_manifest(const std::string& digest) {
    // The extra entry makes the lookup choose by name instead of taking the only digest there is.
    write_file(root_ / "runtime-manifest.json", R"({"files":{"recorder":")" + digest + R"(","other":"00"}})", fs::perms::owner_read | fs::perms::owner_write);
  }
  HelperLaunch launch() const {
    // The script takes the first argument as its output file. The other two, one with a space and
    // one empty, would be split or lost if the arguments passed through a shell unquoted.
    return {.program = helper_, .arguments = {output_.string(), "two words", ""},
            .removed_variables = {"TARVO_TEST_GONE"}, .added_variables = {{"TARVO_TEST_ADDED", "a=b"}}};
  }

  testing::TempDir root_;
  fs::path helper_ = root_ / "recorder";
  fs::path output_ = root_ / "out";
};

TEST_F(VerifiedHelper, RunsWithItsArgumentsEnvironmentStreamsAndTheRunnersGroup) {
  // Both variables are set in the runner's own environment: one must be removed for the helper,
  // the other inherited.
  const testing::ScopedEnv gone("TARVO_TEST_GONE", "1");
  const testing::ScopedEnv kept("TARVO_TEST_KEPT", "yes");
  const auto code = run_verified_helper(launch(), root_.path());
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  const std::string out = testing::read_file(output_);
  EXPECT_NE(out.find("arg=two words\narg=\n"), std::string::npos) << out;
  // The script reads its process group from its stat entry; equality with the test's group shows
  // that the helper was not moved to a new one.
  EXPECT_NE(out.find("pgid=" + std::to_string(::getpgrp()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("fd0=/dev/null fd1=/dev/null fd2=/dev/null\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env=TARVO_TEST_KEPT=yes\n"), std::string::npos);
  // The added value contains an equals sign itself, and must arrive whole.
  EXPECT_NE(out.find("env=TARVO_TEST_ADDED=a=b\n"), std::string::npos);
  EXPECT_EQ(out.find("TARVO_TEST_GONE"), std::string::npos);
}

TEST_F(VerifiedHelper, StartsNothingThatIsMissingChangedOrUnlisted) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& helper)> spoil;
    std::string error_part;
  } cases[] = {
      {"one byte changed",
       [](const fs::path&, const fs::path& helper) {
         std::string text = kRecorder;
         // The script ends in "7" and a newline, so the second byte from the end is the exit code.
         // The result has the same length and would still run, which leaves the digest as the only
         // thing that can stop it.
         text[text.size() - 2] = '8';
         write_file(helper, text);
       },
       "does not match runtime-manifest.json"},
      {"missing", [](const fs::path&, const fs::path& helper) { fs::remove(helper); }, "open "},
      {"unlisted", [](const fs::path& root, const fs::path&) { write_file(root / "runtime-manifest.json", "{}"); }, "has no digest for recorder"},
      {"listed outside \"files\"",
       [](const fs::path& root, const fs::path&) {
         // The digest is correct but sits at the top level, so only its place in the manifest can
         // cause the refusal.
         write_file(root / "runtime-manifest.json", R"({"recorder":")" + common::sha256_hex(std::string_view(kRecorder)) + R"("})");
       },
       "has no digest for recorder"},
      {"no manifest", [](const fs::path& root, const fs::path&) { fs::remove(root / "runtime-manifest.json"); }, "read "},
      {"a folder", [](const fs::path&, const fs::path& helper) {
         fs::remove(helper);
         fs::create_directory(helper);
       }, "is not a regular file"},
  };
  for (const auto& c : cases) {
    // Called again by hand, since all cases share one fixture: it restores the helper and the
    // manifest that the previous case spoiled.
    SetUp();
    fs::remove(output_);
    c.spoil(root_.path(), helper_);
    const auto code = run_verified_helper(launch(), root_.path());
    ASSERT_FALSE(code) << c.name;
    EXPECT_NE(code.error().find(c.error_part), std::string::npos) << c.name << ": " << code.error();
    // The script creates this file as it runs, so its absence shows that the helper was never
    // started and not merely reported as failed.
    EXPECT_FALSE(fs::exists(output_)) << c.name;
    // The folder case leaves a directory under the helper's name, which a later SetUp could not
    // write over. Removing a path that is already gone is no error.
    fs::remove_all(helper_);
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
