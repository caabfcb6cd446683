#include "platform/acl/path_acl.hpp"

#include "platform/sid/sid.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

const std::string kGroup = "S-1-22-2-54321";
const std::string kOther = "S-1-22-2-54322";
const std::string kCapability = "S-1-5-21-11-22-33-44";

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// What getfacl shows of `path` and below, numeric, without the comment
// lines that name the file's owner.
std::string facl(const fs::path& path, bool recursive = false) {
  std::vector<std::string> argv = {"/usr/bin/getfacl", "-n", "-p"};
  if (recursive) argv.push_back("-R");
  argv.push_back(path.string());
  return testing::run_program(argv, {}).output;
}

bool shows(const fs::path& path, const std::string& line) {
  return facl(path).find("\n" + line + "\n") != std::string::npos;
}

TEST(PathAcl, OneEntryMustCarryTheRightsAndUnwantedRightsAreReplaced) {
  testing::TempDir temp;
  PathAccess access(temp / "store.json", false);
  fs::create_directories(temp / "root" / "child");

  // Read in one entry, execute in another: still missing.
  ASSERT_TRUE(access.ensure_allow_aces(temp / "root", {kGroup}, 0x120089, 0, AccessMode::Set, kInheritable));
  ASSERT_TRUE(access.ensure_allow_aces(temp / "root", {kOther}, kReadExecuteMask, 0, AccessMode::Set, kInheritable));
  EXPECT_EQ(*access.ensure_allow_aces(temp / "root" / "child", {kGroup}, 0x1200A0, 0, AccessMode::Grant,
                                      kInheritable),
            true);
  auto dacl = access.read_path_dacl(temp / "root" / "child");
  ASSERT_TRUE(dacl);
  EXPECT_FALSE(dacl_has_allow_ace(*dacl, {kGroup}, kReadExecuteMask, true, false));
  EXPECT_TRUE(dacl_has_allow_ace(*dacl, {kGroup}, 0x1200A0, true, true));
  // The other group's inherited entry holds all of it: nothing to write.
  EXPECT_TRUE(dacl_has_allow_ace(*dacl, {kOther}, kReadExecuteMask, true, false));
  EXPECT_FALSE(dacl_has_allow_ace(*dacl, {kOther}, kReadExecuteMask, true, true));
  EXPECT_EQ(*access.ensure_allow_aces(temp / "root" / "child", {kOther}, kReadExecuteMask, 0, AccessMode::Set,
                                      kInheritable),
            false);

  // Full rights with delete-child are replaced by exactly the modify mask.
  ASSERT_TRUE(access.ensure_allow_aces(temp / "root", {kCapability}, 0x1F01FF, 0, AccessMode::Set, kInheritable));
  EXPECT_EQ(*access.ensure_allow_aces(temp / "root", {kCapability}, kModifyMask, kDeleteChildMask, AccessMode::Set,
                                      kInheritable),
            true);
  dacl = access.read_path_dacl(temp / "root");
  ASSERT_TRUE(dacl);
  EXPECT_TRUE(dacl_has_allow_ace(*dacl, {kCapability}, kModifyMask, true, true));
  EXPECT_FALSE(dacl_has_allow_ace(*dacl, {kCapability}, kDeleteChildMask, false, true));
  EXPECT_EQ(*access.ensure_allow_aces(temp / "root", {kCapability}, kModifyMask, kDeleteChildMask, AccessMode::Set,
                                      kInheritable),
            false);
}

TEST(PathAcl, RootOnlyMergesAndOnlyTheSidsOwnDenyHoldsItOff) {
  testing::TempDir temp;
  PathAccess access(temp / "store.json", false);
  fs::create_directories(temp / "profile" / "sub");
  ASSERT_TRUE(access.ensure_allow_aces(temp / "profile", {kGroup}, kReadAttributesMask, 0, AccessMode::Set, 0));
  // Asked to set, root-only still merges: read attributes stays.
  ASSERT_TRUE(access.ensure_allow_aces(temp / "profile", {kGroup}, 0x20, 0, AccessMode::Set, 0));
  auto dacl = access.read_path_dacl(temp / "profile");
  ASSERT_TRUE(dacl);
  EXPECT_TRUE(dacl_has_allow_ace(*dacl, {kGroup}, kTraverseMask, true, true));
  // A root-only entry does not reach the folder below.
  EXPECT_TRUE(access.read_path_dacl(temp / "profile" / "sub")->empty());

  ASSERT_TRUE(access.add_deny_ace(temp / "profile" / "sub", kOther, kDenyAllMask));
  EXPECT_EQ(*access.add_deny_ace(temp / "profile" / "sub", kOther, kDenyAllMask), false);
  EXPECT_EQ(*access.ensure_allow_aces(temp / "profile" / "sub", {kOther}, kReadExecuteMask, 0, AccessMode::Grant,
                                      kInheritable),
            false);
  EXPECT_EQ(*access.ensure_allow_aces(temp / "profile" / "sub", {kGroup}, kReadExecuteMask, 0, AccessMode::Grant,
                                      kInheritable),
            true);
  // root is in group 0: that group's deny holds root off too.
  fs::create_directories(temp / "profile" / "root-only");
  ASSERT_TRUE(access.add_deny_ace(temp / "profile" / "root-only", "S-1-22-2-0", kDenyAllMask));
  EXPECT_EQ(*access.ensure_allow_aces(temp / "profile" / "root-only", {"S-1-22-1-0"}, kReadExecuteMask, 0,
                                      AccessMode::Grant, kInheritable),
            false);
  EXPECT_EQ(*access.revoke_sid_aces(temp / "profile" / "sub", kOther), true);
  EXPECT_EQ(*access.revoke_sid_aces(temp / "profile" / "sub", kOther), false);
  EXPECT_FALSE(access.ensure_allow_aces(temp / "missing", {kGroup}, kReadExecuteMask, 0, AccessMode::Set, 0));
}

TEST(PathAcl, AStoreOfOneRecordPerEntryIsReadAndEntriesAreKeptInRunsInTheirOrder) {
  testing::TempDir temp;
  fs::create_directories(temp / "folder");
  const std::string key = fs::canonical(temp / "folder").string();
  const std::string second = "S-1-5-21-11-22-33-45";
  // As stores written before entries were kept in runs hold them.
  std::ofstream(temp / "store.json") << "{\"" << key << "\": ["
      << "{\"sid\": \"" << kGroup << "\", \"deny\": false, \"mask\": " << kReadExecuteMask << ", \"flags\": 3},"
      << "{\"sid\": \"" << kCapability << "\", \"deny\": true, \"mask\": " << kDenyWriteMask << ", \"flags\": 3}]}";
  PathAccess access(temp / "store.json", false);
  auto added = access.add_deny_aces(temp / "folder", {kCapability, second}, kDenyWriteMask);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, std::vector<std::string>{second});
  const std::vector<AclEntry> expected = {{kGroup, false, kReadExecuteMask, kInheritable},
                                          {kCapability, true, kDenyWriteMask, kInheritable},
                                          {second, true, kDenyWriteMask, kInheritable}};
  EXPECT_EQ(*access.read_path_dacl(temp / "folder"), expected);
  // The two denies differ in their identifier alone: one record.
  std::ifstream written(temp / "store.json");
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 3) << text;

  // An entry taken from the middle of a run leaves the others, in order.
  const std::string third = "S-1-5-21-11-22-33-46";
  ASSERT_TRUE(access.add_deny_ace(temp / "folder", third, kDenyWriteMask));
  EXPECT_EQ(*access.revoke_sid_aces(temp / "folder", second), true);
  const std::vector<AclEntry> left = {{kGroup, false, kReadExecuteMask, kInheritable},
                                      {kCapability, true, kDenyWriteMask, kInheritable},
                                      {third, true, kDenyWriteMask, kInheritable}};
  EXPECT_EQ(*access.read_path_dacl(temp / "folder"), left);
  EXPECT_EQ(*PathAccess(temp / "store.json", false).read_path_dacl(temp / "folder"), left);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A batch parses only the records its checks look at until it changes
// something; then the whole store is parsed and written back. Every record
// the batch did not change is kept as it was, a grant of a checked root
// that was taken from the store is given again, and a store with a record
// that does not parse is never written over.
TEST(PathAcl, ABatchKeepsTheRecordsItDidNotChangeAndGivesBackAGrantThatWasTaken) {
  using nlohmann::json;
  testing::TempDir temp;
  const fs::path store = temp / "store.json";
  std::vector<fs::path> roots;
  const auto grant = [](PathAccess& access, const fs::path& root) {
    return access.ensure_allow_aces(root, {kGroup, kCapability}, kModifyMask, kDeleteChildMask, AccessMode::Set,
                                    kInheritable);
  };
  {
    PathAccess access(store, false);
    for (int i = 0; i < 8; ++i) {
      roots.push_back(temp / ("root-" + std::to_string(i)));
      fs::create_directories(roots.back());
      ASSERT_TRUE(grant(access, roots.back()));
    }
  }
  const fs::path fresh = temp / "fresh";
  fs::create_directories(fresh);
  const std::string granted = read_text(store);
  const auto key = [](const fs::path& path) { return fs::canonical(path).string(); };
  struct Case {
    const char* name;
    std::function<void(json&)> taken;     // what the store lost before the batch
    std::function<bool(PathAccess&)> run;  // the batch's work; whether it changed something
    std::function<void(json&)> expected;  // the store as granted, changed so
  } const cases[] = {
      {"a check of a granted root", [](json&) {}, [&](PathAccess& a) { return *grant(a, roots[0]); },
       [](json&) {}},
      {"a grant taken from the checked root", [&](json& s) { s.erase(key(roots[2])); },
       [&](PathAccess& a) { return *grant(a, roots[2]); }, [](json&) {}},
      {"a grant taken from another root", [&](json& s) { s.erase(key(roots[3])); },
       [&](PathAccess& a) { return *grant(a, roots[2]); }, [&](json& s) { s.erase(key(roots[3])); }},
      {"a new root beside them", [](json&) {}, [&](PathAccess& a) { return *grant(a, fresh); },
       [&](json& s) {
         s[key(fresh)] = json::array({json{{"deny", false}, {"flags", kInheritable}, {"mask", kModifyMask},
                                           {"sids", json::array({kGroup, kCapability})}}});
       }},
      {"a revoke of one root", [](json&) {}, [&](PathAccess& a) { return *a.revoke_sid_aces(roots[1], kGroup); },
       [&](json& s) { s[key(roots[1])][0]["sids"] = json::array({kCapability}); }},
      {"a deny on one root", [](json&) {},
       [&](PathAccess& a) { return !a.add_deny_aces(roots[4], {kOther}, kDenyWriteMask)->empty(); },
       [&](json& s) {
         s[key(roots[4])].push_back(json{{"deny", true}, {"flags", kInheritable}, {"mask", kDenyWriteMask},
                                         {"sids", json::array({kOther})}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json before = json::parse(granted);
    c.taken(before);
    const std::string text = before.dump(2);
    std::ofstream(store, std::ios::binary | std::ios::trunc) << text;
    json expected = json::parse(granted);
    c.expected(expected);
    PathAccess access(store, false);
    ASSERT_TRUE(access.begin_batch());
    const bool changed = c.run(access);
    ASSERT_TRUE(access.end_batch());
    EXPECT_EQ(changed, expected != before);
    EXPECT_EQ(json::parse(read_text(store)), expected);
    if (!changed) {
      EXPECT_EQ(read_text(store), text);
    }
  }

  // One record that does not parse, for a lone surrogate that only its
  // parse meets: a batch that only checks another root does not meet it,
  // one that changes the store fails and writes nothing.
  const auto record = granted.find("\"" + key(roots[5]) + "\"");
  ASSERT_NE(record, std::string::npos);
  const auto deny = granted.find("\"deny\": false", record);
  ASSERT_NE(deny, std::string::npos);
  std::string damaged = granted;
  damaged.replace(deny, 13, "\"deny\": \"\\ud800\"");
  std::ofstream(store, std::ios::binary | std::ios::trunc) << damaged;
  PathAccess checking(store, false);
  ASSERT_TRUE(checking.begin_batch());
  EXPECT_EQ(grant(checking, roots[0]), false);
  ASSERT_TRUE(checking.end_batch());
  PathAccess changing(store, false);
  ASSERT_TRUE(changing.begin_batch());
  const auto failed = grant(changing, fresh);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the path ACL store " + store.string() + " is damaged");
  ASSERT_TRUE(changing.end_batch());
  EXPECT_EQ(read_text(store), damaged);
  EXPECT_FALSE(PathAccess(store, false).read_path_dacl(roots[0]));

  // A store whose text is broken is damaged as a whole: no batch begins on
  // it, and it stays as written.
  std::string broken = granted;
  broken.replace(deny, 13, "\"deny\": fals");
  std::ofstream(store, std::ios::binary | std::ios::trunc) << broken;
  PathAccess on_broken(store, false);
  const auto begun = on_broken.begin_batch();
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error(), "the path ACL store " + store.string() + " is damaged");
  EXPECT_EQ(read_text(store), broken);
}

class PosixPathAcl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "POSIX ACLs of other principals need root";
  }
};

TEST_F(PosixPathAcl, GrantsBecomeNamedEntriesOnTheTreeAndDeniesTakeRightsAway) {
  testing::TempDir temp;
  PathAccess access(temp / "store.json", true);
  const fs::path w = temp / "w";
  fs::create_directories(w / ".git" / "objects");
  touch(w / "file");
  touch(w / ".git" / "config");
  touch(w / "secret.txt");
  fs::create_directories(temp / "outside");
  fs::create_directory_symlink(temp / "outside", w / "link");
  const std::string outside_before = facl(temp / "outside");

  ASSERT_TRUE(access.ensure_allow_aces(w, {kGroup, kCapability}, kModifyMask, kDeleteChildMask, AccessMode::Set,
                                       kInheritable));
  EXPECT_TRUE(shows(w, "group:54321:rwx"));
  EXPECT_TRUE(shows(w, "default:group:54321:rwx"));
  EXPECT_TRUE(shows(w / "file", "group:54321:rwx"));
  // Repository metadata is never given the right to write.
  EXPECT_TRUE(shows(w / ".git" / "objects", "default:group:54321:r-x"));
  EXPECT_EQ(facl(temp / "outside"), outside_before);

  ASSERT_TRUE(access.add_deny_ace(w / ".git", kCapability, kDenyWriteMask));
  EXPECT_TRUE(shows(w / ".git", "group:54321:r-x"));
  EXPECT_TRUE(shows(w / ".git", "default:group:54321:r-x"));
  EXPECT_TRUE(shows(w / ".git" / "config", "group:54321:r-x"));
  EXPECT_TRUE(shows(w / "file", "group:54321:rwx"));

  ASSERT_TRUE(access.add_deny_ace(w / "secret.txt", kGroup, kDenyAllMask));
  EXPECT_TRUE(shows(w / "secret.txt", "group:54321:---"));

  // Nothing left to do: the whole tree reads the same afterwards.
  const std::string before = facl(w, true);
  EXPECT_EQ(*access.ensure_allow_aces(w, {kGroup, kCapability}, kModifyMask, kDeleteChildMask, AccessMode::Set,
                                      kInheritable),
            false);
  EXPECT_EQ(*access.add_deny_ace(w / ".git", kCapability, kDenyWriteMask), false);
  EXPECT_EQ(facl(w, true), before);

  ASSERT_TRUE(access.revoke_sid_aces(w / "secret.txt", kGroup));
  EXPECT_TRUE(shows(w / "secret.txt", "group:54321:rwx"));
  ASSERT_TRUE(access.revoke_sid_aces(w / ".git", kCapability));
  EXPECT_TRUE(shows(w / ".git" / "config", "group:54321:r-x"));
  EXPECT_TRUE(shows(w / "file", "group:54321:rwx"));
}

TEST_F(PosixPathAcl, AGrantNeverGivesWriteOnRepositoryMetadataAtAnyDepth) {
  // A repository deep in the root, a bare one, a worktree's pointer file,
  // and the user's own folders named like parts of git's layout.
  testing::TempDir temp;
  PathAccess access(temp / "store.json", true);
  const fs::path w = temp / "w";
  fs::create_directories(w / "a" / "b" / "proj" / ".git" / "hooks");
  fs::create_directories(w / "a" / "b" / "proj" / ".git" / "objects");
  fs::create_directories(w / "a" / "b" / "proj" / ".git" / "refs");
  touch(w / "a" / "b" / "proj" / ".git" / "config");
  std::ofstream(w / "a" / "b" / "proj" / ".git" / "HEAD") << "ref: refs/heads/main\n";
  touch(w / "a" / "b" / "proj" / "main.c");
  fs::create_directories(w / "store.git" / "objects");
  fs::create_directories(w / "store.git" / "refs");
  std::ofstream(w / "store.git" / "HEAD") << "ref: refs/heads/main\n";
  touch(w / "store.git" / "config");
  touch(w / "store.git" / "notes.txt");
  fs::create_directories(w / "wt");
  std::ofstream(w / "wt" / ".git") << "gitdir: ../a/b/proj/.git\n";
  fs::create_directories(w / "mine" / "refs");
  touch(w / "mine" / "config");
  ASSERT_TRUE(access.ensure_allow_aces(w, {kGroup}, kModifyMask, kDeleteChildMask, AccessMode::Set, kInheritable));
  for (const fs::path& metadata :
       {w / "a" / "b" / "proj" / ".git", w / "a" / "b" / "proj" / ".git" / "config", w / "a" / "b" / "proj" / ".git" / "hooks",
        w / "store.git" / "config", w / "store.git" / "objects", w / "store.git" / "HEAD", w / "wt" / ".git"}) {
    EXPECT_TRUE(shows(metadata, "group:54321:r-x")) << metadata << "\n" << facl(metadata);
  }
  EXPECT_TRUE(shows(w / "a" / "b" / "proj" / ".git" / "hooks", "default:group:54321:r-x"));
  for (const fs::path& own : {w / "a" / "b" / "proj" / "main.c", w / "a" / "b" / "proj", w / "store.git" / "notes.txt",
                              w / "store.git", w / "mine" / "refs", w / "mine" / "config"}) {
    EXPECT_TRUE(shows(own, "group:54321:rwx")) << own << "\n" << facl(own);
  }
}

TEST_F(PosixPathAcl, ABatchOfDeniesAddsEachMissingOneOnceAndTakesTheirRightsOnTheTree) {
  testing::TempDir temp;
  PathAccess access(temp / "store.json", true);
  const fs::path w = temp / "w";
  fs::create_directories(w / "a" / "b");
  touch(w / "a" / "f");
  ASSERT_TRUE(access.ensure_allow_aces(w, {kGroup, kCapability}, kModifyMask, kDeleteChildMask, AccessMode::Set,
                                       kInheritable));
  // A group of this machine and a capability in one batch, the capability
  // twice: the group granted through the capability loses write below, by
  // the capability's deny alone.
  const auto added = access.add_deny_aces(w / "a", {kOther, kCapability, kCapability}, kDenyWriteMask);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (std::vector<std::string>{kOther, kCapability}));
  for (const auto& item : {w / "a", w / "a" / "b", w / "a" / "f"}) EXPECT_TRUE(shows(item, "group:54321:r-x")) << item;
  EXPECT_TRUE(shows(w / "a", "default:group:54321:r-x"));
  EXPECT_TRUE(shows(w, "group:54321:rwx"));

  const std::string before = facl(w, true);
  const auto again = access.add_deny_aces(w / "a", {kCapability, kOther}, kDenyWriteMask);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(facl(w, true), before);
  ASSERT_TRUE(access.revoke_sid_aces(w / "a", kCapability));
  EXPECT_TRUE(shows(w / "a" / "f", "group:54321:rwx"));
}

TEST_F(PosixPathAcl, EntriesMadeOutsideAreReadBackAndTraverseIsExecuteOnly) {
  testing::TempDir temp;
  PathAccess access(temp / "store.json", true);
  fs::create_directories(temp / "shared");
  fs::permissions(temp / "shared", fs::perms(0755));
  ASSERT_EQ(testing::run_program({"/usr/bin/setfacl", "-m", "g:54322:r-x", (temp / "shared").string()}, {}).status, 0);
  auto dacl = access.read_path_dacl(temp / "shared");
  ASSERT_TRUE(dacl);
  EXPECT_TRUE(dacl_has_allow_ace(*dacl, {kOther}, kReadExecuteMask, true, true));
  EXPECT_TRUE(dacl_has_allow_ace(*dacl, {std::string(kEveryoneSid)}, kReadExecuteMask, true, false));

  // Traverse keeps what the world may do there: the named entry takes the
  // place of "other" for the group's members.
  ASSERT_TRUE(access.ensure_allow_aces(temp / "shared", {kGroup}, kTraverseMask, 0, AccessMode::Set, 0));
  EXPECT_TRUE(shows(temp / "shared", "group:54321:r-x"));
  EXPECT_EQ(facl(temp / "shared").find("default:"), std::string::npos);
  // Read attributes alone has no POSIX form and makes no entry.
  fs::create_directories(temp / "profile");
  ASSERT_TRUE(access.ensure_allow_aces(temp / "profile", {kOther}, kReadAttributesMask, 0, AccessMode::Set, 0));
  EXPECT_EQ(facl(temp / "profile").find("group:54322"), std::string::npos);
}

// `levels` folders "d" nested in `top`, made and removed by renames at the
// top, so that no call names a path longer than the system takes.
class NestedFolders {
 public:
  NestedFolders(const fs::path& top, std::size_t levels) : top_(top) {
    for (std::size_t level = 0; level < levels; ++level) {
      if (::mkdir((top_ / "n").c_str(), 0755) != 0) break;
      if (level > 0 && ::rename((top_ / "d").c_str(), (top_ / "n" / "d").c_str()) != 0) break;
      if (::rename((top_ / "n").c_str(), (top_ / "d").c_str()) != 0) break;
      ++made_;
    }
  }
  ~NestedFolders() {
    while (::rename((top_ / "d" / "d").c_str(), (top_ / "x").c_str()) == 0) {
      if (::rmdir((top_ / "d").c_str()) != 0 || ::rename((top_ / "x").c_str(), (top_ / "d").c_str()) != 0) return;
    }
    ::rmdir((top_ / "d").c_str());
  }
  NestedFolders(const NestedFolders&) = delete;
  NestedFolders& operator=(const NestedFolders&) = delete;

  std::size_t made() const { return made_; }

 private:
  fs::path top_;
  std::size_t made_ = 0;
};

// An inheritable grant is written down the tree to 256 folders below the
// item; a deeper tree fails the grant with its reason, however deep it goes
// (4096 levels: deeper than any path names, which the descriptors reach).
TEST_F(PosixPathAcl, AnInheritableGrantWalksFoldersToItsDepthAndRefusesDeeperOnes) {
  struct Case {
    std::size_t levels;
    bool granted;
  };
  for (const Case& c : {Case{256, true}, Case{257, false}, Case{4096, false}}) {
    SCOPED_TRACE(c.levels);
    testing::TempDir temp;
    PathAccess access(temp / "store.json", true);
    const fs::path w = temp / "w";
    fs::create_directories(w);
    const NestedFolders nested(w, c.levels);
    ASSERT_EQ(nested.made(), c.levels);
    const auto granted =
        access.ensure_allow_aces(w, {kGroup}, kModifyMask, kDeleteChildMask, AccessMode::Set, kInheritable);
    if (!c.granted) {
      ASSERT_FALSE(granted);
      EXPECT_NE(granted.error().find(": more than 256 folders deep"), std::string::npos) << granted.error();
      continue;
    }
    ASSERT_TRUE(granted) << granted.error();
    fs::path deepest = w;
    for (std::size_t level = 0; level < c.levels; ++level) deepest /= "d";
    EXPECT_TRUE(shows(deepest, "default:group:54321:rwx"));
  }
}

// Whether an account of uid 54399 in the group 54321 can run `argv`.
bool member_can(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=54399", "--regid=54399", "--groups=54321", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return testing::run_program(command, {}).status == 0;
}

TEST_F(PosixPathAcl, TraverseGrantsTakeNothingAwayAndTheirRemovalRestoresTheFolder) {
  struct Case {
    unsigned mode;
    bool member_lists;  // before and after: the world's read stays
  };
  for (const Case& c : {Case{0700, false}, Case{0755, true}, Case{0711, false}, Case{0750, false}}) {
    SCOPED_TRACE(c.mode);
    testing::TempDir temp;
    testing::TempDir state;
    fs::permissions(temp.path(), fs::perms(0755));
    PathAccess access(state / "store.json", true);
    const fs::path home = temp / "home";
    fs::create_directories(home / "work");
    fs::permissions(home, fs::perms(c.mode));
    fs::permissions(home / "work", fs::perms(0755));
    const std::string before = facl(home);

    ASSERT_TRUE(access.ensure_allow_aces(home, {kGroup}, kTraverseMask, 0, AccessMode::Set, 0));
    EXPECT_TRUE(member_can({"/usr/bin/stat", (home / "work").string()}));
    EXPECT_EQ(member_can({"/bin/ls", home.string()}), c.member_lists);
    // The owning group gets nothing it did not have.
    EXPECT_EQ(fs::status(home).permissions() & fs::perms::group_write, fs::perms::none);

    // A chmod masks the entry: the grant reads back as missing and is made
    // again.
    ::chmod(home.c_str(), 0700);
    EXPECT_FALSE(member_can({"/usr/bin/stat", (home / "work").string()}));
    EXPECT_EQ(*access.ensure_allow_aces(home, {kGroup}, kTraverseMask, 0, AccessMode::Set, 0), true);
    EXPECT_TRUE(member_can({"/usr/bin/stat", (home / "work").string()}));
    ::chmod(home.c_str(), c.mode);
    ASSERT_TRUE(access.ensure_allow_aces(home, {kGroup}, kTraverseMask, 0, AccessMode::Set, 0));

    ASSERT_TRUE(access.revoke_item_allow_aces(home, kGroup, kTraverseMask | kReadAttributesMask));
    EXPECT_EQ(facl(home), before);
  }
}

}  // namespace
}  // namespace tarvo::platform
