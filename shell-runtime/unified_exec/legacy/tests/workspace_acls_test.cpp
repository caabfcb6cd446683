// The access entries a restricted-token run sets before its command
// starts, read back from the sandbox home's access model.

#include "shell-runtime/unified_exec/legacy/workspace_acls.hpp"

#include "common/json/json_tree.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::shell_runtime {

using protocol::FileSystemPolicy;
using protocol::ManagedProfile;
using protocol::read_permission_profile;
namespace {

namespace fs = std::filesystem;

// Applies the access entries of a run to real folders without starting a command, then reads them
// back. The tests name writable roots and a working folder; the roots give both the policy and the
// capability identifiers, and apply_workspace_acls places the entries through access_. The same
// access_ serves the reading, so a test sees what was placed. sid_of and explicit_entries then
// narrow the result to one root's identifier and to entries set directly on a path.
class WorkspaceAcls : public ::testing::Test {
 protected:
  // Goes through the real profile reader instead of filling the policy by hand. The root read
  // entry is always first, so each writable path can add its own leading comma: two paths give
  // three entries.
  FileSystemPolicy policy(const std::vector<fs::path>& writable) const {
    std::string entries = R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"})";
    for (const auto& path : writable) {
      entries += R"(,{"path":{"type":"path","path":")" + path.string() + R"("},"access":"write"})";
    }
    auto tree = common::parse_json_tree(R"({"type":"managed","file_system":{"type":"restricted","entries":[)" +
                                        entries + R"(]},"network":"restricted"})");
    EXPECT_TRUE(tree);
    auto read = read_permission_profile(*tree);
    EXPECT_TRUE(read);
    return std::get<ManagedProfile>(*read).file_system;
  }

  // Applies the entries of a run from `cwd` writing `writable`.
  RunCapabilities apply(const std::vector<fs::path>& writable, const fs::path& cwd) {
    auto sids = writable_root_capability_sids(home_, cwd, writable);
    EXPECT_TRUE(sids);
    // The roots' identifiers are the only capabilities given here; the second member stays empty.
    RunCapabilities capabilities{*sids, std::nullopt};
    const FileSystemPolicy file_system = policy(writable);
    // The empty braces are the extra deny-write paths. A test that needs some has to call
    // apply_workspace_acls itself.
    auto applied = apply_workspace_acls(
        WorkspaceAclRequest{file_system, cwd, env_, {}, capabilities}, *access_);
    EXPECT_TRUE(applied) << applied.error().full();
    return capabilities;
  }

  std::string sid_of(const RunCapabilities& capabilities, const fs::path& root) const {
    for (const auto& entry : capabilities.writable_roots) {
      // Compares canonical keys, so two spellings of one folder still match. A root without an
      // identifier gives an empty string, which callers have to check for before they rely on it.
      if (canonical_path_key(entry.root) == canonical_path_key(root)) return entry.sid;
    }
    return {};
  }

  // The explicit entries `sid` has on `path`.
  std::vector<platform::AclEntry> explicit_entries(const fs::path& path, const std::string& sid) const {
    auto dacl = access_->read_path_dacl(path);
    EXPECT_TRUE(dacl) << dacl.error();
    std::vector<platform::AclEntry> out;
    for (const auto& entry : *dacl) {
      // Entries handed down from a parent folder carry the inherited flag and are left out.
      // Otherwise a grant on an outer root would look as if it had been placed on each folder
      // below it.
      if (entry.sid == sid && (entry.flags & platform::kInherited) == 0) out.push_back(entry);
    }
    return out;
  }

  testing::TempDir base_;
  fs::path home_ = base_.path() / "parvi";
  fs::path work_ = base_.path() / "work";
  EnvMap env_ = {{"HOME", (base_.path() / "user").string()}};
  // Built from home_, so it must stay below it in the declaration order.
  std::unique_ptr<platform::PathAccess> access_ = platform::path_access_for(home_);
};

TEST_F(WorkspaceAcls, ANestedRootGrantsItsOwnIdentifier) {
  fs::create_directories(work_ / "sub");
  const auto capabilities = apply({work_, work_ / "sub"}, work_);
  const std::string outer = sid_of(capabilities, work_);
  const std::string inner = sid_of(capabilities, work_ / "sub");
  ASSERT_FALSE(outer.empty());
  ASSERT_FALSE(inner.empty());
  EXPECT_NE(outer, inner);
  const platform::AclEntry grant_inner{inner, false, kPerRootGrantMask, platform::kInheritable};
  // Compares the whole list, so a second or duplicate entry for this identifier would fail as
  // well.
  EXPECT_EQ(explicit_entries(work_ / "sub", inner), std::vector{grant_inner});
  // The outer grant may reach the nested folder by inheritance, but must not be placed there a
  // second time.
  EXPECT_TRUE(explicit_entries(work_ / "sub", outer).empty());
  const platform::AclEntry grant_outer{outer, false, kPerRootGrantMask, platform::kInheritable};
  EXPECT_EQ(explicit_entries(work_, outer), std::vector{grant_outer});
}

TEST_F(WorkspaceAcls, ProtectedFoldersAreDeniedOnlyInAWorkingFolderThatIsTheRoot) {
  struct Case {
    fs::path cwd;
    fs::path folder;
    bool denied;
  };
  // The first five cases work from the root itself. In the last one the root is still work_ but
  // the working folder lies deeper, so .agents there gets no deny entry although it is inside the
  // writable root.
  const std::vector<Case> cases = {
      {work_, work_ / ".agents", true},
      {work_, work_ / ".git", true},
      {work_, work_ / ".tarvo", true},
      {work_, work_ / ".aws", true},
      {work_, work_ / ".parvi", true},
      {work_ / "inner", work_ / "inner" / ".agents", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + " from " + c.cwd.string());
    // Made before the entries are applied, so each case is about a protected folder that already
    // exists.
    fs::create_directories(c.folder);
    const auto capabilities = apply({work_}, c.cwd);
    const auto entries = explicit_entries(c.folder, sid_of(capabilities, work_));
    const bool denied = std::any_of(entries.begin(), entries.end(), [](const platform::AclEntry& entry) {
      // The entry must deny all the bits of kDenyWriteMask; a partial denial would not count as
      // protection.
      return entry.deny && (entry.mask & platform::kDenyWriteMask) == platform::kDenyWriteMask;
    });
    EXPECT_EQ(denied, c.denied);
  }
}

TEST_F(WorkspaceAcls, AMissingExtraDenyWritePathIsMadeAndDenied) {
  fs::create_directories(work_);
  auto sids = writable_root_capability_sids(home_, work_, {work_});
  ASSERT_TRUE(sids);
  RunCapabilities capabilities{*sids, std::nullopt};
  const FileSystemPolicy file_system = policy({work_});
  // Neither "a" nor "b" exists yet, so the call has to make the parent as well as the folder it
  // denies.
  auto applied = apply_workspace_acls(
      WorkspaceAclRequest{file_system, work_, env_, {work_ / "a" / "b"}, capabilities}, *access_);
  ASSERT_TRUE(applied) << applied.error().full();
  EXPECT_TRUE(fs::is_directory(work_ / "a" / "b"));
  // The result lists the path too, so a caller can learn from it that this folder was handled.
  EXPECT_NE(std::find(applied->begin(), applied->end(), work_ / "a" / "b"), applied->end());
  const auto entries = explicit_entries(work_ / "a" / "b", sid_of(capabilities, work_));
  // Exactly one explicit entry may stand there for the root's identifier: the denial, with no
  // separate grant beside it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].deny);
}

}  // namespace
}  // namespace tarvo::shell_runtime
