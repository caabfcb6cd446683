/*
 * Exercises the file-backed model of the account database, together with the lookups that fall
 * through to the machine's own accounts and the helpers for SID text. The fixture tests start with
 * a store over a fresh temporary folder, add the group before the user that joins it, and then
 * read identities back by name. Calls that add entries or set a password return a plain status
 * number, while queries return a result that may hold an error.
 */
#include "platform/accounts/accounts.hpp"

#include "tests/support/temp_dir.hpp"

#include <unistd.h>

#include <array>
#include <optional>

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

class AccountModel : public ::testing::Test {
 protected:
  // Declared before the store, whose path lies inside it, so the folder is made first and
  // destroyed last.
  testing::TempDir temp;
  std::unique_ptr<AccountStore> store = make_model_account_store(temp / "accounts");
};

TEST_F(AccountModel, UsersAndGroupsKeepTheirStatusesIdentitiesAndPasswords) {
  ASSERT_TRUE(store->modelled());
  EXPECT_EQ(store->add_group("tarvo-sandbox"), kAccountStatusOk);
  EXPECT_EQ(store->add_group("tarvo-sandbox"), kGroupExistsStatus);
  EXPECT_NE(store->add_user("Ghost", "pw", "no-such-group", false), kAccountStatusOk);
  EXPECT_EQ(store->add_user("TarvoShellOffline", "first", "tarvo-sandbox", true), kAccountStatusOk);
  // The refused duplicate changes nothing: the password stays "first" and the account stays
  // disabled, although this call asked otherwise.
  EXPECT_EQ(store->add_user("TarvoShellOffline", "other", "tarvo-sandbox", false), kUserExistsStatus);

  auto info = store->query_local_user_info("TarvoShellOffline");
  // Two levels: the outer result says the lookup worked, the inner one that the account exists. An
  // unknown name gives a good result with nothing in it, as checked further down.
  ASSERT_TRUE(info && *info);
  EXPECT_TRUE((*info)->disabled);
  EXPECT_TRUE(store->verify_password("TarvoShellOffline", "first"));
  EXPECT_FALSE(store->verify_password("TarvoShellOffline", "other"));

  // A new password keeps the account locked as it was.
  EXPECT_EQ(store->set_password("TarvoShellOffline", "second"), kAccountStatusOk);
  EXPECT_TRUE(store->verify_password("TarvoShellOffline", "second"));
  EXPECT_TRUE((*store->query_local_user_info("TarvoShellOffline"))->disabled);
  ASSERT_TRUE(store->set_disabled("TarvoShellOffline", false));
  EXPECT_FALSE((*store->query_local_user_info("TarvoShellOffline"))->disabled);

  EXPECT_EQ(*store->resolve_account_sid("TarvoShellOffline"), "S-1-22-1-" + std::to_string((*info)->uid));
  EXPECT_TRUE(store->resolve_account_sid("tarvo-sandbox")->starts_with("S-1-22-2-"));
  EXPECT_EQ(*store->resolve_account_sid("Users"), "S-1-5-32-545");
  // Names the model does not hold come from the machine's database.
  EXPECT_EQ(*store->resolve_account_sid("root"), "S-1-22-1-0");
  EXPECT_FALSE(store->resolve_account_sid("no-such-account-anywhere"));
  EXPECT_FALSE(*store->query_local_user_info("no-such-account-anywhere"));
  EXPECT_EQ(store->set_password("no-such-account-anywhere", "x"), 2221);

  // The state is the file's: a second store over it sees the same.
  auto again = make_model_account_store(temp / "accounts");
  EXPECT_TRUE(again->verify_password("TarvoShellOffline", "second"));
  EXPECT_EQ(store->add_group_member(*store->users_group_name(), "TarvoShellOffline"), kAccountStatusOk);
}

// The runner names the requesting user "<host>\\<user>"; only this
// machine's qualifier names a local account.
TEST_F(AccountModel, NamesQualifiedWithThisHostAreLocalAccounts) {
  ASSERT_EQ(store->add_group("tarvo-sandbox"), kAccountStatusOk);
  ASSERT_EQ(store->add_user("TarvoShellOffline", "pw", "tarvo-sandbox", false), kAccountStatusOk);
  const std::string offline = *store->resolve_account_sid("TarvoShellOffline");
  std::array<char, 256> host{};
  // One byte less than the array holds leaves a final zero, so the name is terminated even when it
  // is cut.
  ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
  const std::string here(host.data());
  // Upper case in ASCII only, to show that the host qualifier matches whatever its case.
  std::string shouted = here;
  for (char& c : shouted) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  struct Case {
    std::string name;
    std::optional<std::string> sid;
  } cases[] = {{here + "\\root", "S-1-22-1-0"},
               {shouted + "\\root", "S-1-22-1-0"},
               {".\\root", "S-1-22-1-0"},
               {here + "\\TarvoShellOffline", offline},
               {"another-" + here + "\\root", std::nullopt},
               {"\\root", std::nullopt},
               {here + "\\", std::nullopt}};
  for (const auto& c : cases) {
    auto sid = store->resolve_account_sid(c.name);
    EXPECT_EQ(sid ? std::optional<std::string>(*sid) : std::nullopt, c.sid) << c.name;
    auto machine = machine_account_sid(c.name);
    // Only the root rows are asked of the machine's database: TarvoShellOffline was added to the
    // model alone. On failure the error text takes the SID's place, so the mismatch prints it.
    if (c.sid == "S-1-22-1-0") {
      EXPECT_EQ(machine ? *machine : machine.error(), "S-1-22-1-0") << c.name;
    }
  }
}

TEST(AccountSids, TextFormsAreCheckedAndWellKnownNamesAreExact) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"S-1-22-1-1001", true}, {"S-1-5-32-545", true}, {"S-1-5", false},
               {"S-1-22--1", false},    {"s-1-5-18", false},     {"S-1-5-18x", false}};
  for (const auto& c : cases) EXPECT_EQ(sid_to_string(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(well_known_sid("Authenticated Users"), "S-1-5-11");
  // Well-known names must match in case too, unlike the host qualifier above.
  EXPECT_EQ(well_known_sid("users"), std::nullopt);
}

}  // namespace
}  // namespace tarvo::platform
