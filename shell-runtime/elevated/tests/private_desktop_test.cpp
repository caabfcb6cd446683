// Private desktops in the modelled window station, the process-wide cache
// and the shared desktop of a sandbox account (with the account model).

#include "shell-runtime/elevated/private_desktop.hpp"
#include "shell-runtime/elevated/shared_desktop.hpp"
#include "shell-runtime/registered_core/package_identity.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvo::shell_runtime {
namespace {

TEST(PrivateDesktopName, TheShapeIsThePrefixAndOneToThirtyTwoHexDigits) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"TarvoShellDesktop-", false},
      {"TarvoShellDesktop-0", true},
      {"TarvoShellDesktop-" + std::string(32, 'f'), true},
      {"TarvoShellDesktop-" + std::string(32, 'F'), true},
      {"TarvoShellDesktop-" + std::string(33, 'a'), false},
      {"TarvoShellDesktop-12g4", false},
      {"TarvoShellDesktop-12 4", false},
      {"tarvoShellDesktop-1234", false},
      {"TarvoShellDesktop1234", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_private_desktop_name(c.name), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(open_private_desktop(c.name).error().full(), kInvalidPrivateDesktopName) << c.name;
    }
  }
}

TEST(PrivateDesktopName, DrawnNamesAreLowerCaseAndPaddedOnlyWhenAsked) {
  const unsigned __int128 small = 0xabc;
  EXPECT_EQ(private_desktop_name(small, false), "TarvoShellDesktop-abc");
  EXPECT_EQ(private_desktop_name(small, true), "TarvoShellDesktop-" + std::string(29, '0') + "abc");
  EXPECT_EQ(private_desktop_name(small, true).size(), 50u);
  EXPECT_EQ(private_desktop_name(0, false), "TarvoShellDesktop-0");
}

TEST(PrivateDesktop, ANewDesktopGrantsAllRightsToTheRunnersLogonAloneAndEndsWithItsLastHandle) {
  auto created = create_private_desktop(std::nullopt);
  ASSERT_TRUE(created) << created.error().full();
  EXPECT_TRUE(is_private_desktop_name(created->name)) << created->name;
  EXPECT_NE(created->name.substr(18, 1), "0") << "no leading zeros";
  const std::vector<DesktopGrant> expected = {{runner_logon_sid(), kDesktopAllAccess}};
  EXPECT_EQ(created->desktop.access_list(), expected);
  EXPECT_TRUE(runner_logon_sid().starts_with("S-1-5-5-"));

  auto opened = open_private_desktop(created->name);
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(opened->name, created->name);
  EXPECT_EQ(opened->startup_desktop, "Winsta0\\" + created->name);

  const std::string name = created->name;
  created->desktop.close();
  EXPECT_TRUE(open_private_desktop(name)) << "an open handle keeps it";
  opened->desktop.close();
  EXPECT_EQ(open_private_desktop(name).error().full(), "open private desktop failed: 2");
}

TEST(PrivateDesktop, OpeningNeedsTheDesktopRightsForTheRunner) {
  const std::string name = private_desktop_name(fresh_random_u128(), true);
  auto other = create_desktop_with_access(name, {{"S-1-22-1-4242", kDesktopAllAccess},
                                                 {token_user_sid().value(), 0x1FF}});
  EXPECT_EQ(open_private_desktop(name).error().full(), "open private desktop failed: 5");
}

SharedDesktopKey key_for(std::string sid, std::filesystem::path write_root) {
  ElevatedAccessPlan plan;
  plan.write_roots = {std::move(write_root)};
  plan.capability_sids = {"S-1-5-21-1-2-3-4"};
  plan.has_file_system_entries = true;
  return {std::move(sid), std::move(plan)};
}

TEST(SharedDesktopCache, OneDesktopPerKeyAndAFailedCreationLeavesNoEntry) {
  int created = 0;
  auto make = [&]() -> tl::expected<SharedDesktopEntry, RunnerError> {
    ++created;
    return create_private_desktop(std::nullopt);
  };
  const auto first = cached_private_desktop(key_for("S-1-22-1-900", "/work/a"), make);
  ASSERT_TRUE(first);
  EXPECT_EQ(cached_private_desktop(key_for("S-1-22-1-900", "/work/a"), make).value(), *first);
  EXPECT_EQ(created, 1);
  // Still alive, held by the cache.
  EXPECT_TRUE(open_private_desktop(*first));

  struct Other {
    SharedDesktopKey key;
  };
  const Other others[] = {{key_for("S-1-22-1-901", "/work/a")}, {key_for("S-1-22-1-900", "/work/b")},
                          {key_for("S-1-22-1-900", "/work//a")}};
  for (const auto& other : others) {
    const auto name = cached_private_desktop(other.key, make);
    ASSERT_TRUE(name);
    EXPECT_NE(*name, *first);
  }
  EXPECT_EQ(created, 4);

  auto failing = []() -> tl::expected<SharedDesktopEntry, RunnerError> {
    return tl::unexpected(RunnerError("create private desktop failed: 8"));
  };
  const auto key = key_for("S-1-22-1-902", "/work/a");
  EXPECT_EQ(cached_private_desktop(key, failing).error().full(), "create private desktop failed: 8");
  EXPECT_TRUE(cached_private_desktop(key, make));
  EXPECT_EQ(created, 5);
}

TEST(SharedDesktopCache, AHolderThatFailsInsidePoisonsItForEveryLaterUse) {
  // In a child process, so that the poisoned cache stays there.
  EXPECT_EXIT(
      {
        try {
          (void)cached_private_desktop(key_for("S-1-22-1-903", "/work/a"),
                                       []() -> tl::expected<SharedDesktopEntry, RunnerError> {
                                         throw std::runtime_error("desktop creation failed inside");
                                       });
        } catch (const std::runtime_error&) {
        }
        auto later = cached_private_desktop(key_for("S-1-22-1-904", "/work/a"),
                                            [] { return create_private_desktop(std::nullopt); });
        std::exit(!later && later.error().full() == kDesktopCachePoisoned ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class SharedDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts_ = platform::make_model_account_store(folder_ / "accounts");
    ASSERT_EQ(accounts_->add_group("tarvo-sandbox"), 0);
    ASSERT_EQ(accounts_->add_user("TarvoShellOffline", "pass", "tarvo-sandbox", false), 0);
    ASSERT_EQ(accounts_->add_user("TarvoShellOnline", "pass", "tarvo-sandbox", false), 0);
  }
  ElevatedAccessPlan plan(std::filesystem::path root) const {
    ElevatedAccessPlan plan;
    plan.read_roots = {"/usr"};
    plan.write_roots = {std::move(root)};
    plan.network_enabled = false;
    plan.has_file_system_entries = true;
    return plan;
  }
  testing::TempDir folder_;
  std::unique_ptr<platform::AccountStore> accounts_;
};

TEST_F(SharedDesktop, AnAccountAndPlanShareOneDesktopWithTwoGrants) {
  const SandboxUserRecord offline{"TarvoShellOffline", "pass"};
  const SandboxUserRecord online{"TarvoShellOnline", "pass"};
  const std::string root = (folder_ / "work").string();
  const auto first = shared_private_desktop(offline, plan(root), std::nullopt, *accounts_);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->size(), 50u);
  EXPECT_TRUE(is_private_desktop_name(*first));
  EXPECT_EQ(shared_private_desktop(offline, plan(root), std::nullopt, *accounts_).value(), *first);
  EXPECT_NE(shared_private_desktop(online, plan(root), std::nullopt, *accounts_).value(), *first);
  EXPECT_NE(shared_private_desktop(offline, plan(root + "2"), std::nullopt, *accounts_).value(), *first);

  auto opened = open_private_desktop(*first);
  ASSERT_TRUE(opened) << opened.error().full();
  const std::vector<DesktopGrant> expected = {{token_user_sid().value(), kDesktopAllAccess},
                                              {accounts_->resolve_account_sid("TarvoShellOffline").value(),
                                               kDesktopOpenAccess}};
  EXPECT_EQ(opened->desktop.access_list(), expected);
}

TEST_F(SharedDesktop, AnAccountWithoutAnIdentifierGetsNoDesktop) {
  const auto none = shared_private_desktop({"TarvoShellNobody", "pass"}, plan("/work"), std::nullopt, *accounts_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full(), "no account named TarvoShellNobody");
}

}  // namespace
}  // namespace tarvo::shell_runtime
