/*
 * Runs the root access plan and its helpers on real folders in a temporary directory and compares
 * the path lists they return. The fixture builds a home folder, points HOME at it and wraps each
 * policy in a context with the working folder and the Parvi home. The first tests pass that
 * context, or its parts, to the plan functions. The later tests need no fixture and call the
 * helpers directly, several with paths that are only text. Most list comparisons are exact, so
 * order, spelling and repeated paths count.
 */
#include "shell-runtime/root_plan/root_access_plan.hpp"

#include "platform/files/paths.hpp"
#include "protocol/tests/entries.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/root_plan/path_filters.hpp"
#include "shell-runtime/root_plan/permission_entries.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarvo::shell_runtime {

using protocol::DisabledProfile;
using protocol::EntryPath;
using protocol::FileSystemAccess;
using protocol::FileSystemPolicy;
using protocol::MissingPathBehavior;
using protocol::SpecialPathKind;
namespace {

namespace fs = std::filesystem;
using protocol::test_entries::path_entry;
using protocol::test_entries::policy_of;
using protocol::test_entries::special_entry;

// Orders by canonical key, not by the path as spelled, which is the order the plan's read roots
// are expected in.
bool key_less(const fs::path& a, const fs::path& b) { return canonical_path_key(a) < canonical_path_key(b); }

// std::is_sorted accepts equal neighbours, so the second half is what rejects duplicates. In a
// sorted list equal keys stand next to each other, so comparing neighbours finds them all,
// including two spellings that share one key. An empty list passes.
bool sorted_by_key(const PathList& paths) {
  return std::is_sorted(paths.begin(), paths.end(), key_less) &&
         std::adjacent_find(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
           return canonical_path_key(a) == canonical_path_key(b);
         }) == paths.end();
}

// Compares paths as spelled, not by key, so a test must name a path exactly as the plan returns
// it.
bool contains(const PathList& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A user's home with an SSH configuration whose included file names a key
// in ~/keys, secret folders, ordinary folders and the Parvi home inside it.
class RootPlan : public ::testing::Test {
 protected:
  // The chain the scan has to follow: the relative Include is joined onto .ssh and matches
  // config.d/keys.conf, which names ~/keys/id_ed25519. That makes ~/keys a withheld folder
  // although its name is not special.
  void SetUp() override {
    testing::write_file(home_ / ".ssh/config", "Host *\n  Include config.d/*\n");
    testing::write_file(home_ / ".ssh/config.d/keys.conf", "IdentityFile ~/keys/id_ed25519\n");
    testing::write_file(home_ / "keys/id_ed25519", "key");
    // .SSH and KEYS differ from .ssh and keys only in case. Where the file system keeps case they
    // are separate folders, and a filter that compared names exactly would let them through.
    for (const char* folder : {".aws", ".SSH", ".config/app", "KEYS", "Documents", "projects/app/.git", "notes"}) {
      fs::create_directories(home_ / folder);
    }
    // An ordinary file directly in the home: when the home is replaced by its entries, files
    // become roots as well as folders.
    testing::write_file(home_ / ".bashrc", "");
    parvi_ = home_ / ".parvi";
    // .sandbox-bin is not created here, yet plans are expected to list it as a read root.
    fs::create_directories(parvi_ / ".sandbox-secrets/x");
    fs::create_directories(parvi_ / "work");
    cwd_ = home_ / "projects/app";
  }

  // Usable only after SetUp, since cwd_ and parvi_ are empty until then.
  RootPlanContext context(FileSystemPolicy policy) const { return {std::move(policy), cwd_, {}, parvi_}; }

  // Nothing at or below ~, ~/.ssh, ~/.aws, ~/keys (or its other-case twin)
  // or a secret folder.
  void expect_nothing_withheld(const PathList& roots) const {
    // The home needs its own check because it is above the withheld folders, not within one. A
    // root higher up, such as "/", passes both checks, so a test must rule it out itself.
    for (const auto& root : roots) {
      EXPECT_NE(root, home_);
      for (const char* withheld : {".ssh", ".SSH", ".aws", "keys", "KEYS", ".config"}) {
        EXPECT_FALSE(platform::path_is_within(root, home_ / withheld)) << root;
      }
    }
  }

  // The order of these members matters: home_ is built from dir_ and home_env_ from home_, and
  // members are initialised in the order declared. HOME is therefore set before SetUp writes any
  // file.
  testing::TempDir dir_;
  // Only the temporary folder is made canonical, because the home does not exist yet and
  // fs::canonical fails on a missing path. Without this step, a temporary folder reached through a
  // link would break the exact comparisons.
  fs::path home_ = fs::canonical(dir_.path()) / "home";
  testing::ScopedEnv home_env_{"HOME", home_.string()};
  fs::path parvi_;
  fs::path cwd_;
};

TEST_F(RootPlan, FullReadOfAProfileWriteRootWithholdsSecretsAndSshDependencies) {
  const auto policy = policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead),
                                 path_entry(home_, FileSystemAccess::kWrite)});
  const auto plan = compute_root_access_plan(context(policy), {}, false);

  // ~ itself became its entries, minus what must stay closed.
  const PathList expected_write = {home_ / ".bashrc", home_ / "Documents", home_ / "notes", home_ / "projects"};
  EXPECT_EQ(plan.write_roots, expected_write);
  expect_nothing_withheld(plan.write_roots);
  expect_nothing_withheld(plan.read_roots);
  EXPECT_TRUE(sorted_by_key(plan.read_roots));
  EXPECT_TRUE(contains(plan.read_roots, parvi_ / ".sandbox-bin"));
  // Reading "/" is granted as separate system folders, never as "/" itself, which would take in
  // the withheld folders too.
  EXPECT_TRUE(contains(plan.read_roots, "/usr"));
  EXPECT_FALSE(contains(plan.read_roots, "/"));
  for (const auto& root : plan.write_roots) EXPECT_FALSE(contains(plan.read_roots, root)) << root;
  // The Parvi home was one of the profile's entries: never writable.
  EXPECT_FALSE(contains(plan.write_roots, parvi_));
}

TEST_F(RootPlan, GivenListsAreFilteredTheSameWay) {
  fs::create_directories(dir_ / "outside/a");
  fs::create_directories(dir_ / "outside/denied/inner");
  RootOverrides overrides;
  // Only two of the seven survive. The Parvi home, its .sandbox-bin and its .sandbox-secrets are
  // closed to writing while its work folder is not; keys is an SSH dependency, and the last path
  // does not exist.
  overrides.write_roots = PathList{parvi_, parvi_ / ".sandbox-bin", parvi_ / ".sandbox-secrets/x", parvi_ / "work",
                                   home_ / "keys", home_ / "Documents", dir_ / "missing"};
  // Documents is dropped here because it is already a write root, and .SSH because it is withheld.
  // The Parvi home is closed only to writing, so it returns among the entries of the home.
  overrides.read_roots = PathList{dir_ / "outside/a", dir_ / "outside/denied/inner", dir_ / "outside",
                                  home_ / "Documents", home_ / ".SSH", home_};
  overrides.deny_read_paths = PathList{dir_ / "outside/denied"};
  const auto plan = compute_root_access_plan(context(policy_of({})), overrides, false);

  EXPECT_EQ(plan.write_roots, (PathList{parvi_ / "work", home_ / "Documents"}));
  const fs::path outside = fs::canonical(dir_ / "outside");
  // The folder holding a deny-read path stays; the one inside it goes, and
  // the profile given whole became its entries.
  const PathList expected_read = {outside,         outside / "a",   home_ / ".bashrc",   parvi_,
                                  parvi_ / ".sandbox-bin", home_ / "notes", home_ / "projects"};
  // Sorted with the same key order as the plan, so the list above may be written in any order:
  // "outside" comes first there but sorts after everything under "home".
  PathList sorted_expected = expected_read;
  std::stable_sort(sorted_expected.begin(), sorted_expected.end(), key_less);
  EXPECT_EQ(plan.read_roots, sorted_expected);
}

TEST_F(RootPlan, RegisteredCoreHasNoHelperFolderAmongTheReadRoots) {
  fs::remove_all(parvi_ / ".sandbox-bin");
  const auto policy = policy_of({path_entry(cwd_, FileSystemAccess::kWrite)});
  // The plan for the registered core runs first, and the disk is checked before the plain plan, so
  // nothing the plain plan does to the folder can affect that check.
  const auto core = compute_root_access_plan(context(policy), {}, true);
  EXPECT_FALSE(contains(core.read_roots, parvi_ / ".sandbox-bin"));
  EXPECT_FALSE(fs::exists(parvi_ / ".sandbox-bin"));
  const auto plain = compute_root_access_plan(context(policy), {}, false);
  EXPECT_TRUE(contains(plain.read_roots, parvi_ / ".sandbox-bin"));
  EXPECT_EQ(plain.write_roots, PathList{cwd_});
  EXPECT_FALSE(contains(plain.read_roots, cwd_)) << "a write root is not a read root too";
}

TEST_F(RootPlan, RestrictedRuleAddsSystemFoldersOnlyForMinimal) {
  const auto notes = policy_of({path_entry(home_ / "notes", FileSystemAccess::kRead)});
  // The exact list shows that the working folder is not added when the policy does not grant it.
  // With the minimal entry only membership is checked, as the system folders depend on the
  // machine.
  EXPECT_EQ(compute_read_roots(cwd_, notes, {}, parvi_, false), (PathList{parvi_ / ".sandbox-bin", home_ / "notes"}));
  auto minimal = notes;
  minimal.entries.push_back(special_entry(SpecialPathKind::kMinimal, FileSystemAccess::kRead));
  const auto roots = compute_read_roots(cwd_, minimal, {}, parvi_, false);
  EXPECT_TRUE(contains(roots, "/usr"));
  EXPECT_TRUE(contains(roots, home_ / "notes"));
}

TEST_F(RootPlan, DenyWritePathsKeepGivenMissingPathsAndAddProtectedSubpaths) {
  const auto policy = policy_of({path_entry(cwd_, FileSystemAccess::kWrite)});
  // A missing path is kept here, whereas a missing write root is dropped from the plan.
  const auto paths = compute_deny_write_paths(context(policy), PathList{dir_ / "not-there"});
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), dir_ / "not-there");
  EXPECT_TRUE(contains(paths, cwd_ / ".git"));
  const auto sets = root_sets_for_cwd(policy, cwd_, {});
  EXPECT_EQ(sets.writable_roots, std::set<fs::path>{cwd_});
  EXPECT_TRUE(sets.read_only_subpaths.contains(cwd_ / ".git"));
}

TEST(RootOverrides, AnEmptyWriteListIsGivenAnEmptyDenyListIsNot) {
  const auto absolute = [](const char* text) { return *platform::AbsolutePathBuf::from_absolute(text); };
  // The values go by position: after the level come the read roots (absent), the write roots
  // (present but empty), the deny-read paths (empty) and the deny-write paths. An empty write list
  // means no write roots, so it must not turn into an absent one.
  const WindowsSandboxWrapperRequest request{"/h",  absolute("/w"), {}, {}, DisabledProfile{},
                                             WindowsSandboxLevel::kElevated, std::nullopt, std::vector<std::string>{},
                                             {},    {absolute("/w/keep")}, false, false, false, std::nullopt, "", {}};
  const auto overrides = root_overrides_of(request);
  EXPECT_EQ(overrides.write_roots, PathList{});
  EXPECT_EQ(overrides.read_roots, std::nullopt);
  EXPECT_EQ(overrides.deny_read_paths, std::nullopt);
  EXPECT_EQ(overrides.deny_write_paths, PathList{"/w/keep"});
}

// Each path that exists comes back in its canonical form, in the order
// given; a missing path and a link to nothing are left out.
TEST(RootPlanPaths, ExistingCanonicalPathsResolveLinksAndLeaveOutWhatIsMissing) {
  testing::TempDir temp;
  const fs::path base = fs::canonical(temp.path());
  fs::create_directories(base / "real" / "inner");
  fs::create_directory_symlink(base / "real", base / "link");
  fs::create_directory_symlink(base / "nowhere", base / "dangling");
  const PathList given = {base / "link" / "inner", base / "missing", base / "real" / "." / "inner",
                          base / "dangling", base / "real"};
  // real/inner appears twice because two of the given spellings lead to it: repeated results are
  // not merged.
  const PathList expected = {base / "real" / "inner", base / "real" / "inner", base / "real"};
  EXPECT_EQ(existing_canonical_paths(given), expected);
}

TEST(PermissionEntries, TemporaryFolderEntriesComeFromTheCommandsEnvironment) {
  using protocol::test_entries::path_entry;
  FileSystemPolicy policy = policy_of({
      path_entry("/w", FileSystemAccess::kRead),
      special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kDeny),
      special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kWrite),
  });
  policy.entries[1].missing_path_behavior = MissingPathBehavior::kSkip;
  // One entry becomes two, so three entries become four. TMPDIR normalises to /t/d and TEMP is
  // /t/d already, and the repeat is kept. TMP is skipped as relative, and lowercase "temp" does
  // not count. Both new entries stand where the old one was and inherit its access and
  // missing-path behavior.
  expand_permission_entries(policy, {{"TMPDIR", "/t/x/../d"}, {"TMP", "relative"}, {"TEMP", "/t/d"}, {"temp", "/u"}});
  ASSERT_EQ(policy.entries.size(), 4u);
  EXPECT_EQ(policy.entries[0], path_entry("/w", FileSystemAccess::kRead));
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(policy.entries[i].path, EntryPath(platform::path_uri_from_path("/t/d")));
    EXPECT_EQ(policy.entries[i].access, FileSystemAccess::kDeny);
    EXPECT_EQ(policy.entries[i].missing_path_behavior, MissingPathBehavior::kSkip);
  }
  EXPECT_EQ(policy.entries[3], special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kWrite));

  // With no temporary folder variable set, the entry is removed, not left unexpanded.
  FileSystemPolicy no_temp = policy_of({special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kWrite)});
  expand_permission_entries(no_temp, {{"PATH", "/usr/bin"}});
  EXPECT_TRUE(no_temp.entries.empty());
}

TEST(PathFilters, ComponentsAndFoldersAsTheRulesSeeThem) {
  const auto outside_secrets = [](const fs::path& profile, const fs::path& path) {
    return key_outside_profile_secret_dirs(canonical_path_key(profile), canonical_path_key(path));
  };
  // Only the first component below the profile is compared, as a whole name and ignoring case. So
  // .SSH is caught, while .sshx, projects/.aws and a .aws outside the profile are not.
  EXPECT_FALSE(outside_secrets("/h/u", "/h/u/.ssh/id"));
  EXPECT_FALSE(outside_secrets("/h/u", "/h/u/.SSH"));
  EXPECT_TRUE(outside_secrets("/h/u", "/h/u/.sshx"));
  EXPECT_TRUE(outside_secrets("/h/u", "/h/u"));
  EXPECT_TRUE(outside_secrets("/h/u", "/h/u/projects/.aws"));
  EXPECT_TRUE(outside_secrets("/h/u", "/.aws"));

  const auto keys = SandboxHomeKeys::of("/h");
  const auto outside_sandbox_folders = [&](const fs::path& path) {
    return key_outside_sandbox_home_folders(canonical_path_key(path), keys);
  };
  // The sandbox home itself is refused although ordinary folders in it, such as work, are
  // accepted. Names must match whole: .sandboxes is not one of the reserved folders.
  EXPECT_FALSE(outside_sandbox_folders("/h"));
  EXPECT_FALSE(outside_sandbox_folders("/h/.sandbox-bin/x"));
  EXPECT_TRUE(outside_sandbox_folders("/h/.sandboxes"));
  EXPECT_TRUE(outside_sandbox_folders("/h/work"));

  // Keys keep case here: /users/A and /users/a are two folders.
  EXPECT_FALSE(root_not_excluded("/users/a/b", {}, {"/users/a"}));
  // The third argument also excludes what lies below its paths, but only at a component boundary:
  // /users/ab merely shares its first letters with /users/a.
  EXPECT_TRUE(root_not_excluded("/users/ab", {}, {"/users/a"}));
  EXPECT_TRUE(root_not_excluded("/users/A/b", {}, {"/users/a"}));
  EXPECT_FALSE(root_not_excluded("/w", {"/w"}, {}));

  // A trailing slash on the base makes no difference. The base itself has no component under it,
  // and /h/uu is not under /h/u.
  EXPECT_EQ(first_component_under("/h/u/a/b", "/h/u/"), "a");
  EXPECT_EQ(first_component_under("/h/u", "/h/u"), std::nullopt);
  EXPECT_EQ(first_component_under("/h/uu/a", "/h/u"), std::nullopt);
}

}  // namespace
}  // namespace tarvo::shell_runtime
