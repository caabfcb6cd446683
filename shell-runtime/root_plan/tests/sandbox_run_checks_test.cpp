/*
 * Exercises the steps a command passes before an elevated sandbox run. A permission profile first
 * has to yield a managed, restricted policy, that policy then has to grant read on the filesystem
 * root, and prepare_elevated_run turns a request, root overrides and SID strings into a plan or an
 * error. The table test chains the first two steps, handing the policy from one to the other,
 * while the ElevatedRun fixture builds real folders in a temporary directory for the plan tests.
 * Refusals are compared by their full message, so a change of wording fails here too.
 */
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"

#include "protocol/tests/entries.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {

using protocol::DisabledProfile;
using protocol::ExternalProfile;
using protocol::FileSystemAccess;
using protocol::FileSystemPolicy;
using protocol::ManagedProfile;
using protocol::NetworkAccess;
using protocol::SpecialPathKind;
using protocol::TaggedPermissionProfile;
namespace {

namespace fs = std::filesystem;
using protocol::test_entries::glob_entry;
using protocol::test_entries::path_entry;
using protocol::test_entries::policy_of;
using protocol::test_entries::special_entry;

TEST(SandboxRunChecks, OnlyManagedRestrictedProfilesAndRootReadPass) {
  const fs::path cwd = "/";
  struct Case {
    const char* name;
    TaggedPermissionProfile profile;
    // An empty optional means that the step is expected to succeed. A row with a profile_error
    // stops after the first step, so its root_error is not looked at.
    std::optional<std::string_view> profile_error;
    std::optional<std::string_view> root_error;
  };
  FileSystemPolicy unrestricted;
  unrestricted.unrestricted = true;
  const std::vector<Case> cases = {
      {"disabled", DisabledProfile{}, kOnlyManagedProfiles, {}},
      {"external", ExternalProfile{}, kOnlyManagedProfiles, {}},
      {"unrestricted", ManagedProfile{unrestricted, NetworkAccess::kEnabled}, kOnlyRestrictedFileSystem, {}},
      {"root read", ManagedProfile{policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead)}), {}},
       {}, {}},
      {"root write, no deny pattern",
       ManagedProfile{policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kWrite)}), {}}, {}, {}},
      {"root denied",
       ManagedProfile{policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kDeny),
                                 path_entry("/tmp", FileSystemAccess::kWrite)}),
                      {}},
       {}, kElevatedNeedsRootRead},
      {"no root entry", ManagedProfile{policy_of({path_entry("/tmp", FileSystemAccess::kWrite)}), {}}, {},
       kElevatedNeedsRootRead},
      {"root read, glob denies it",
       ManagedProfile{policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead),
                                 glob_entry("/**", FileSystemAccess::kDeny)}),
                      {}},
       {}, kElevatedNeedsRootRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = require_managed_restricted_profile(c.profile, {fs::path("/tmp")});
    if (c.profile_error) {
      ASSERT_FALSE(policy);
      EXPECT_EQ(policy.error().full(), *c.profile_error);
      continue;
    }
    ASSERT_TRUE(policy) << policy.error().full();
    auto root = require_root_read_for_elevated(policy->file_system, cwd);
    if (c.root_error) {
      ASSERT_FALSE(root);
      EXPECT_EQ(root.error().full(), *c.root_error);
    } else {
      EXPECT_TRUE(root) << root.error().full();
    }
  }
}

class ElevatedRun : public ::testing::Test {
 protected:
  // Grants read on root, which the elevated run requires, and write on cwd_, which the plan test
  // expects back as the one write root.
  ElevatedRunRequest request() const {
    const auto policy = policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead),
                                   path_entry(cwd_, FileSystemAccess::kWrite)});
    return {{policy, NetworkAccess::kRestricted}, cwd_, {}, parvi_};
  }

  testing::TempDir dir_;
  // Members initialise in declaration order, so dir_ must stay before root_, and root_ before the
  // members built from it. The canonical form keeps expected paths equal to resolved ones when the
  // temporary directory is reached through a symlink.
  fs::path root_ = fs::canonical(dir_.path());
  testing::ScopedEnv home_{"HOME", (root_ / "home").string()};
  fs::path cwd_ = root_ / "work";
  fs::path parvi_ = root_ / "parvi";
  void SetUp() override {
    fs::create_directories(root_ / "home");
    fs::create_directories(cwd_ / ".git");
    fs::create_directories(root_ / "secret");
  }
};

TEST_F(ElevatedRun, PlanHoldsEachCapabilityIdentifierOnceInByteOrder) {
  RootOverrides roots;
  // SetUp creates "secret" but not "gone". The plan must hold both, so a path that does not exist
  // yet still keeps its denial.
  roots.deny_read_paths = PathList{root_ / "secret", root_ / "gone"};
  // The first and last strings are equal, so three inputs give two entries. Byte order puts
  // "S-1-5-21-10-..." before "S-1-5-21-9-..." because '1' sorts before '9'; numeric order would be
  // the reverse.
  const std::vector<std::string> sids = {"S-1-5-21-9-2-3-4", "S-1-5-21-10-2-3-4", "S-1-5-21-9-2-3-4"};
  auto plan = prepare_elevated_run(request(), roots, sids, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().full();
  EXPECT_EQ(plan->capability_sids, (std::set<std::string>{"S-1-5-21-10-2-3-4", "S-1-5-21-9-2-3-4"}));
  // The overrides are also an output: read_roots was unset before the call and is filled in by it.
  EXPECT_TRUE(roots.read_roots.has_value());
  EXPECT_EQ(plan->write_roots, std::set<fs::path>{cwd_});
  EXPECT_FALSE(plan->read_roots.contains(cwd_));
  EXPECT_TRUE(plan->read_roots.contains(parvi_ / ".sandbox-bin"));
  EXPECT_EQ(plan->deny_read_paths, (std::set<fs::path>{root_ / "gone", root_ / "secret"}));
  EXPECT_TRUE(plan->deny_write_paths.contains(cwd_ / ".git"));
  EXPECT_TRUE(plan->has_file_system_entries);
  EXPECT_FALSE(plan->network_enabled);
}

TEST_F(ElevatedRun, RefusesBadIdentifiersAndADeniedRoot) {
  RootOverrides roots;
  auto bad_sid = prepare_elevated_run(request(), roots, {"S-1-5-21-1-2-3-4", "not-a-sid"}, std::nullopt);
  ASSERT_FALSE(bad_sid);
  EXPECT_EQ(bad_sid.error().full(), "invalid SID string: not-a-sid");
  auto bad_proxy = prepare_elevated_run(request(), roots, {}, std::string("S-1-x"));
  ASSERT_FALSE(bad_proxy);
  EXPECT_EQ(bad_proxy.error().full(), "invalid SID string: S-1-x");
  // Root is spelled literally, through ".." and through a symlink, so comparing the text with "/"
  // would miss two of the three. The message quotes the path as passed, not as resolved.
  fs::create_directory_symlink("/", root_ / "top");
  for (const fs::path& denied : {fs::path("/"), fs::path("/usr/.."), root_ / "top"}) {
    // An acceptable path comes first, so the check has to look past the first entry.
    roots.deny_read_paths = PathList{root_ / "secret", denied};
    auto root = prepare_elevated_run(request(), roots, {}, std::nullopt);
    ASSERT_FALSE(root) << denied;
    EXPECT_EQ(root.error().full(), "refusing to apply a deny-read ACE to filesystem root " + denied.string());
  }
}

TEST(CanonicalPathStartsWith, ComparesWholeComponents) {
  EXPECT_TRUE(canonical_path_starts_with("/work", "/work/a"));
  EXPECT_TRUE(canonical_path_starts_with("/work", "/work"));
  // As text "/work" is a prefix of "/workspace", but the components "work" and "workspace" differ,
  // so a sibling folder does not count as inside.
  EXPECT_FALSE(canonical_path_starts_with("/work", "/workspace"));
}

}  // namespace
}  // namespace tarvo::shell_runtime
