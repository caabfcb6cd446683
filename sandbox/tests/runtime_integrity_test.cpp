/*
 * Exercises the check that decides whether a ShellRuntime folder may be used, against real files
 * on disk. The fixture places a folder under a temporary directory, a test spoils or swaps
 * something in it, and a ShellRuntimeCheck made from the folder and a manifest digest answers
 * through verified(). The digest is fixed when the check is made, so edits before and after that
 * moment test different things. Some tests keep one check across changes, to see when it keeps its
 * open files and when it looks again. The last goes through the free functions, which take no
 * folder.
 */
#include "sandbox/runtime_integrity_check.hpp"

#include "common/crypto/sha256.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <thread>

namespace tarvo::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissing =
    "sandbox setup: Shell sandbox runtime (the ShellRuntime folder beside the program) is missing. Reinstall Tarvo; unrestricted execution is disabled.";
// This and kIncomplete are compared only as the start of a message; kMissing and kRuntimeFailed
// are also compared whole, so they must hold the full text.
constexpr std::string_view kMismatch = "sandbox setup: Shell sandbox manifest does not match this Tarvo build. Reinstall Tarvo";
constexpr std::string_view kIncomplete = "sandbox setup: incomplete Shell manifest";
constexpr std::string_view kRuntimeFailed = "sandbox setup: Shell component integrity check failed: tarvo-shell-runtime";

// A test's own copy of the built ShellRuntime folder: programs linked to
// the build's, except those a test changes, which become copies first so the
// build's files stay as they are.
class ShellRuntimeCopy : public ::testing::Test {
 public:
  void SetUp() override { testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, folder_); }

  fs::path manifest() const { return folder_ / "runtime-manifest.json"; }
  // Hashes the manifest as it stands at the call, so a test that edits it first gets the digest of
  // the edited text.
  std::string digest() const { return common::sha256_hex(testing::read_file(manifest())); }

  // Replaces the link by a private copy with the same bytes.
  void own_copy(std::string_view name) {
    const fs::path path = folder_ / name;
    const std::string bytes = testing::read_file(path);
    // Removed before the write, so that the bytes go to a new file and not through the link into
    // the build's own. The new file does not take over the old one's mode, hence the explicit
    // 0755.
    fs::remove(path);
    testing::write_file(path, bytes);
    fs::permissions(path, fs::perms(0755));
  }
  // Every file a private copy: a hard link that another test makes to the
  // build's files changes their change time, which counts as a change for
  // a check that compares what it holds with what the paths name.
  void own_all() {
    for (const char* name : {"runtime-manifest.json", "tarvo-shell-runtime", "tarvo-shell-setup", "tarvo-command-runner"}) {
      own_copy(name);
    }
  }
  // Flips one byte of a program in place.
  void flip_byte(std::string_view name) {
    const fs::path path = folder_ / name;
    // Opened without truncation, so inode and size stay the same and only one byte differs. The
    // program must be a private copy by now, or the write would reach the build's file through the
    // link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t middle = static_cast<off_t>(fs::file_size(path) / 2);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, middle), 1);
    // XOR with the same value undoes itself: 0x41 becomes 0x1b, and a second call turns 0x1b back
    // into 0x41. The repair test relies on this.
    byte = static_cast<char>(byte ^ 0x5a);
    ASSERT_EQ(::pwrite(fd, &byte, 1, middle), 1);
    ::close(fd);
  }
  void rewrite_manifest(const std::function<std::string(std::string)>& change) {
    const std::string text = change(testing::read_file(manifest()));
    // Breaks the link first, as own_copy does, so the build's manifest keeps its text.
    fs::remove(manifest());
    testing::write_file(manifest(), text);
  }

  testing::TempDir base_;
  // Initialised from base_, so it has to stay declared after it.
  fs::path folder_ = base_ / "ShellRuntime";
};

TEST_F(ShellRuntimeCopy, AnIntactFolderIsVerifiedAndTheRunnerStartsFromTheHeldFile) {
  own_all();
  detail::ShellRuntimeCheck check(folder_, digest());
  const auto verified = check.verified();
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->folder, fs::canonical(folder_));
  ASSERT_TRUE(verified->runner_exec_path.starts_with("/proc/self/fd/")) << verified->runner_exec_path;
  // Follows the descriptor's link and compares device and inode, so it proves the same file and
  // not merely equal contents.
  EXPECT_TRUE(fs::equivalent(verified->runner_exec_path, folder_ / "tarvo-shell-runtime"));
  // Held, not reopened: a second use answers the same descriptor.
  EXPECT_EQ(check.verified()->runner_exec_path, verified->runner_exec_path);
}

TEST_F(ShellRuntimeCopy, EachBrokenInstallationIsRefusedWithItsOwnText) {
  struct Case {
    std::string name;
    std::function<void(ShellRuntimeCopy&)> spoil;
    std::string error;
    // The digest the check expects: by default the one of the spoiled
    // manifest, so that only the named fault is left.
    bool build_digest_of_original = false;
  };
  // Captures by value because the returned function outlives the arguments. In the patterns below,
  // the one that drops a program takes the comma on either side, which leaves valid JSON only if
  // the entry is first or last; the other turns {"files":{"a":"x"}} into {"a":"x"}.
  const auto replace = [](std::string from, std::string to) {
    return [from, to](std::string text) { return std::regex_replace(text, std::regex(from), to); };
  };
  const Case cases[] = {
      {"a program with one byte changed",
       [](ShellRuntimeCopy& t) {
         t.own_copy("tarvo-shell-runtime");
         t.flip_byte("tarvo-shell-runtime");
       },
       std::string(kRuntimeFailed), false},
      {"a digest written in upper case",
       [&](ShellRuntimeCopy& t) {
         t.rewrite_manifest([](std::string text) {
           // Points just past the quote that opens the digest; a SHA-256 in hex is 64 characters,
           // so the loop stays within it. The value is still the same number, yet it must be
           // refused: digests are compared as lower-case text.
           const auto at = text.find("\"tarvo-shell-runtime\":\"") + std::string("\"tarvo-shell-runtime\":\"").size();
           for (std::size_t i = at; i < at + 64; ++i) text[i] = static_cast<char>(std::toupper(text[i]));
           return text;
         });
       },
       std::string(kRuntimeFailed), false},
      {"a manifest that is not this build's",
       [](ShellRuntimeCopy& t) { t.rewrite_manifest([](std::string text) { return text + " "; }); }, std::string(kMismatch),
       true},
      {"a program missing from the manifest",
       [&](ShellRuntimeCopy& t) { t.rewrite_manifest(replace(",?\"tarvo-command-runner\":\"[0-9a-f]{64}\",?", "")); },
       std::string(kIncomplete), false},
      {"the programs listed outside \"files\"",
       [&](ShellRuntimeCopy& t) { t.rewrite_manifest(replace("^\\{\"files\":\\{(.*)\\}\\}", "{$1}")); },
       std::string(kIncomplete), false},
      {"a manifest that is not JSON",
       [](ShellRuntimeCopy& t) { t.rewrite_manifest([](std::string text) { return text.substr(0, 20); }); },
       "sandbox setup: [json.exception.parse_error.101] parse error at line 1, column 21", false},
      {"a folder in the manifest's place",
       [](ShellRuntimeCopy& t) {
         // The file has to go first, since a folder cannot be created over it. A path that exists
         // but is no file must count as missing.
         fs::remove(t.manifest());
         fs::create_directory(t.manifest());
       },
       std::string(kMissing), false},
      {"no ShellRuntime folder", [](ShellRuntimeCopy& t) { fs::remove_all(t.folder_); }, std::string(kMissing), true},
      {"a program that is gone", [](ShellRuntimeCopy& t) { fs::remove(t.folder_ / "tarvo-shell-setup"); },
       "execution: No such file or directory (os error 2)", false},
  };
  // Taken before any case spoils the folder; the placed manifest is the same in each round.
  const std::string original = digest();
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, folder_);
    c.spoil(*this);
    // Made after the spoiling, so digest() normally accepts the spoiled manifest and lets the
    // check reach the later fault. With the folder gone there is no manifest to hash, so that case
    // needs the original digest, as does the one that tests the mismatch itself.
    detail::ShellRuntimeCheck check(folder_, c.build_digest_of_original ? original : digest());
    const auto verified = check.verified();
    ASSERT_FALSE(verified) << c.name;
    EXPECT_TRUE(verified.error().message().starts_with(c.error)) << c.name << ": " << verified.error().message();
  }
}

TEST_F(ShellRuntimeCopy, ARepairedInstallationPassesAtTheNextUse) {
  own_copy("tarvo-shell-runtime");
  detail::ShellRuntimeCheck check(folder_, digest());
  flip_byte("tarvo-shell-runtime");
  const auto broken = check.verified();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), kRuntimeFailed);
  flip_byte("tarvo-shell-runtime");
  // The same check object is asked again: a refusal must not be remembered once the bytes are
  // right.
  const auto repaired = check.verified();
  EXPECT_TRUE(repaired) << repaired.error().message();
}

TEST_F(ShellRuntimeCopy, AProgramChangedAfterTheCheckIsFoundBeforeItsNextUse) {
  own_all();
  detail::ShellRuntimeCheck check(folder_, digest());
  const auto first = check.verified();
  ASSERT_TRUE(first) << first.error().message();

  // Replaced by an identical file: checked again, and the new file is held.
  const fs::path runner = folder_ / "tarvo-command-runner";
  const std::string bytes = testing::read_file(runner);
  testing::write_file(base_ / "replacement", bytes);
  // The rename puts a different inode under the name while the contents stay equal.
  fs::rename(base_ / "replacement", runner);
  const auto second = check.verified();
  ASSERT_TRUE(second) << second.error().message();
  // The path names tarvo-shell-runtime, though tarvo-command-runner was the one replaced: one
  // changed program makes the check open the others afresh too.
  EXPECT_NE(second->runner_exec_path, first->runner_exec_path);

  // Rewritten in place, same inode and size: refused.
  flip_byte("tarvo-shell-runtime");
  // Comparing inode and size alone would miss this change.
  const auto third = check.verified();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), kRuntimeFailed);
}

TEST_F(ShellRuntimeCopy, CallersArrivingTogetherShareOneCheck) {
  own_all();
  detail::ShellRuntimeCheck check(folder_, digest());
  // Both start as errors, so a thread that stored nothing fails the assertions below.
  tl::expected<VerifiedShellRuntime, SandboxError> results[2] = {tl::unexpected(SandboxError::unsupported()),
                                                                 tl::unexpected(SandboxError::unsupported())};
  {
    // Each thread writes its own element, and both are joined at the closing brace, before the
    // results are read.
    std::jthread first([&] { results[0] = check.verified(); });
    std::jthread second([&] { results[1] = check.verified(); });
  }
  ASSERT_TRUE(results[0]) << results[0].error().message();
  ASSERT_TRUE(results[1]) << results[1].error().message();
  // Two checks would each have opened the files afresh.
  EXPECT_EQ(results[0]->runner_exec_path, results[1]->runner_exec_path);
}

TEST(ShellRuntime, TheProgramsOwnFolderIsTheOneChecked) {
  // No ShellRuntime folder stands beside the test program.
  ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "ShellRuntime"));
  // Depends on the assertion above: with a folder beside the test program, the answer would vary
  // with the build.
  const auto verified = verified_shell_runtime();
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), kMissing);
  EXPECT_FALSE(shell_runtime_available());
}

}  // namespace
}  // namespace tarvo::sandbox
