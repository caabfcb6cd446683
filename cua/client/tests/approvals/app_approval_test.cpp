// The approval digest against the reference b3sum: the same key for an id in
// any ASCII case and a path through a link, another for another file.

#include "cua/client/approvals/app_approval.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::cua_client {
namespace {

// What b3sum prints for `text`, after "v2.".
std::string reference_digest(const tarvo::testing::TempDir& dir, const std::string& text) {
  const auto input = dir / "identity-key";
  std::ofstream(input, std::ios::binary) << text;
  auto run = platform::run_child_process({.program = "/usr/bin/b3sum",
                                          .arguments = {"--no-names", input.string()},
                                          .environment = {}});
  EXPECT_TRUE(run && run->succeeded());
  return run ? "v2." + run->stdout_bytes.substr(0, 64) : "";
}

TEST(AppApprovalDigest, FollowsTheIdentityKey) {
  tarvo::testing::TempDir dir;
  const auto program = dir / "Foo.exe";
  std::ofstream(program) << "program";
  std::filesystem::create_symlink(program, dir / "through-link");
  const std::string real = std::filesystem::canonical(program).string();

  const std::string linked = app_approval_digest({.id = "Foo.EXE", .path = (dir / "through-link").string()});
  EXPECT_EQ(linked, reference_digest(dir, "foo.exe|" + real));
  EXPECT_EQ(app_approval_digest({.id = "foo.exe", .path = real}), linked);
  EXPECT_EQ(app_approval_digest({.id = "Foo.EXE"}), reference_digest(dir, "foo.exe|"));
  EXPECT_NE(app_approval_digest({.id = "Foo.EXE", .path = (dir / "other").string()}), linked);
  // Only ASCII letters lose their case.
  EXPECT_NE(app_approval_digest({.id = "ÄPP"}), app_approval_digest({.id = "äpp"}));

  ASSERT_EQ(linked.size(), 67u);
  EXPECT_TRUE(linked.starts_with("v2."));
  EXPECT_EQ(linked.find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

}  // namespace
}  // namespace tarvo::cua_client
