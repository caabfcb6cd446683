// The installation record in the registry model and the checks of a
// registered Core built on it.

#include "platform/accounts/accounts.hpp"
#include "shell-runtime/registered_core/installation_record.hpp"
#include "shell-runtime/registered_core/package_identity.hpp"
#include "shell-runtime/registered_core/registered_runtime.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Feeds raw registry values to read_installation_record, each one overwriting the last under the
// service key. A string is stored as two-byte units with a closing null unit, and those bytes are
// checked before the JSON is parsed. "cleanup" is a second name for "retiring": alone it fills
// that member, and beside it the two count as one field given twice. 4294967296 is 2^32, one past
// the largest u32.
TEST(InstallationRecord, RecordsAndStoredValuesTable) {
  testing::TempDir folder;
  platform::Registry registry(folder.path());
  const std::string base = R"("user_sid":"S-1-22-1-0","parvi_home":"/h","session_id":1)";
  struct Case {
    platform::RegistryValue value;
    std::string error;  // empty: it reads
  } cases[] = {
      {platform::registry_string("{" + base + R"(,"runtime":{"package_family":"f","accounts":[],"cleanup":"x"}})"), ""},
      {platform::registry_string("{" + base + R"(,"runtime":{"package_family":"f","accounts":[],"cleanup":"x","retiring":"y"}})"),
       "parse sandbox installation record: duplicate field `retiring`"},
      {platform::registry_string(R"({"user_sid":"S","parvi_home":"/h","session_id":4294967296})"),
       "parse sandbox installation record: invalid value: integer `4294967296`, expected u32"},
      {platform::registry_string(R"({"user_sid":"S","parvi_home":"/h"})"),
       "parse sandbox installation record: missing field `session_id`"},
      {{platform::kRegSz, platform::registry_string("{}").data + "x"}, "sandbox installation record has an invalid length"},
      {{platform::kRegSz, std::string("{\0}\0", 4)}, "sandbox installation record is not null-terminated"},
      {platform::registry_dword(7), "read protected sandbox installation record"},
  };
  // The appended "x" leaves an odd number of bytes, which two-byte units cannot add up to. The
  // four-byte literal passes its length because it contains nulls: it is "{}" in two-byte units
  // with no closing one, so its length is right and only the terminator is wanting.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine, kSandboxServiceKey, kInstallationValueName,
                                   c.value));
    auto record = read_installation_record(registry, kSandboxServiceKey);
    if (c.error.empty()) {
      // Two layers are tested, since a read can fail and a read that works can still find no
      // record.
      ASSERT_TRUE(record && *record) << (record ? "" : record.error().full());
      EXPECT_EQ((*record)->runtime->retiring, "x");
    } else {
      ASSERT_FALSE(record);
      // Compared as a prefix, so detail that follows the expected words does not fail the case.
      EXPECT_TRUE(record.error().full().starts_with(c.error)) << record.error().full();
    }
  }
}

// Covers the forms the JSON may take. Unknown members are passed over, a record may be a plain
// array of its members in order, and an account kind may be its name or an object with that name
// as key and null as value. Leaving a member out is not the same as writing null: metadata_roots
// may be absent, but null is refused. An array with one element too many is refused as well.
TEST(InstallationRecord, MembersOfTheNestedRecords) {
  const std::string base = R"("user_sid":"S","parvi_home":"/h","session_id":1)";
  auto with_runtime = [&](const std::string& runtime) { return "{" + base + R"(,"runtime":)" + runtime + "}"; };
  struct Case {
    std::string text;
    std::string error;  // empty: it reads
  } cases[] = {
      {"{" + base + R"(,"desktop_installation":null,"runtime":null,"extra":{"x":[1]}})", ""},
      {R"(["S","/h",1])", ""},
      {with_runtime(R"({"package_family":"f"})"), "missing field `accounts`"},
      {with_runtime(R"({"package_family":"f","accounts":[],"metadata_roots":null})"),
       "invalid type: unit value, expected a sequence"},
      {with_runtime(R"(["f",[],[],null,null,"x"])"), "trailing characters"},
      {with_runtime(R"({"package_family":"f","accounts":[{"account":"Offline","user_sid":"S"}]})"),
       "unknown variant `Offline`, expected `offline` or `online`"},
      {with_runtime(R"({"package_family":"f","accounts":[{"account":{"online":null},"user_sid":"S"}]})"), ""},
      {with_runtime(R"({"package_family":"f","accounts":[{"account":5,"user_sid":"S"}]})"), "expected value"},
      {with_runtime(R"({"package_family":"f","accounts":[{"account":"online"}]})"), "missing field `user_sid`"},
      {"{" + base + R"(,"desktop_installation":{"created_parvi_home":true}})", "missing field `cache_home`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = deserialize_installation_record(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(record) << record.error().message();
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().text(), c.error);
    }
  }
  // Index 6 is the {"online":null} case, so a case inserted before it shifts this index. The
  // members its JSON leaves out read as no pending clean-up and no metadata roots.
  auto account = deserialize_installation_record(cases[6].text);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->runtime->accounts.at(0).account, RuntimeAccountKind::kOnline);
  EXPECT_FALSE(account->runtime->accounts.at(0).cleanup_logon_pending);
  EXPECT_TRUE(account->runtime->metadata_roots.empty());
}

// Takes one registry through the states of the lookup, in order. With no keys there is no record
// and no error. A registered-Core key that holds no value still lets the service's record through.
// Once that key has a value it decides alone: its null runtime is an error, and the service's
// record, still present, is not used instead.
TEST(InstallationRecord, TheRegisteredCoresKeyComesFirstAndMustCarryItsRuntime) {
  testing::TempDir folder;
  platform::Registry registry(folder.path());
  EXPECT_EQ(load_installation_record(registry).value(), std::nullopt);
  ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine, kSandboxServiceKey, kInstallationValueName,
                                 platform::registry_string(R"({"user_sid":"S","parvi_home":"/s","session_id":2})")));
  ASSERT_TRUE(registry.create_key(platform::RegistryHive::kLocalMachine, kRegisteredCoreKey));
  auto service = load_installation_record(registry);
  ASSERT_TRUE(service && *service);
  EXPECT_EQ((*service)->parvi_home, "/s");
  ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine, kRegisteredCoreKey, kInstallationValueName,
                                 platform::registry_string(R"({"user_sid":"S","parvi_home":"/c","session_id":2,"runtime":null})")));
  auto refused = load_installation_record(registry);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "Core installation record is missing runtime state");
}

// The starting point for readiness: it passes each check, so a test can spoil one member at a
// time. The accounts are filled by position, so this depends on the member order of their type.
RuntimeRegistration ready_runtime() {
  RuntimeRegistration runtime;
  runtime.package_family = "Tarvo_0123456789abc";
  runtime.accounts = {{false, RuntimeAccountKind::kOffline, "S-1-22-1-900", "/opt/a/parvi-core-command-runner"},
                      {false, RuntimeAccountKind::kOnline, "S-1-22-1-901", "/opt/b/parvi-core-command-runner"}};
  runtime.ready_package = "Tarvo_1.0_x64__0123456789abc";
  return runtime;
}

// Each change works on a fresh ready registration, so a false answer can come only from the
// condition it spoils. The last case differs from the package asked for in its first letter alone,
// t for T, which shows that package names are compared with their letter case.
TEST(RegisteredRuntime, ReadinessForThePackage) {
  struct Case {
    const char* what;
    void (*change)(RuntimeRegistration&);
    bool ready;
  } cases[] = {
      {"complete", [](RuntimeRegistration&) {}, true},
      {"retiring", [](RuntimeRegistration& r) { r.retiring = "x"; }, false},
      {"one account", [](RuntimeRegistration& r) { r.accounts.pop_back(); }, false},
      {"same kind twice", [](RuntimeRegistration& r) { r.accounts[1].account = RuntimeAccountKind::kOffline; }, false},
      {"pending clean-up", [](RuntimeRegistration& r) { r.accounts[1].cleanup_logon_pending = true; }, false},
      {"no alias", [](RuntimeRegistration& r) { r.accounts[0].alias_path.reset(); }, false},
      {"another package", [](RuntimeRegistration& r) { r.ready_package = "tarvo_1.0_x64__0123456789abc"; }, false},
  };
  for (const auto& c : cases) {
    RuntimeRegistration runtime = ready_runtime();
    c.change(runtime);
    EXPECT_EQ(runtime_ready_for_package(runtime, "Tarvo_1.0_x64__0123456789abc"), c.ready) << c.what;
  }
  // A default record has no runtime at all, which is reported as an error and not as a runtime
  // that is not ready.
  EXPECT_EQ(installation_runtime(InstallationRecord{}).error().full(), "registered runtime ownership is missing");
}

// The record carries the running user's SID but names folder/other as its home, while the launch
// asks for a separate temporary folder. Its runtime lists no accounts, yet that is not what gets
// reported: the home is compared before readiness.
TEST(RegisteredRuntime, ALaunchForAnotherHomeIsRefused) {
  testing::TempDir folder;
  testing::TempDir home;
  platform::Registry registry(folder.path());
  auto accounts = platform::make_model_account_store(folder / "accounts");
  const std::string record = R"({"user_sid":")" + token_user_sid().value() + R"(","parvi_home":")" +
                             (folder / "other").string() + R"(","session_id":1,"runtime":{"package_family":"f","accounts":[]}})";
  ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine, kRegisteredCoreKey, kInstallationValueName,
                                 platform::registry_string(record)));
  // Asked before an identity is set. The record names the wrong home as well, so the error shows
  // that the package identity is checked earlier.
  auto unpackaged = validate_registered_core_launch("TarvoShellOffline", home.path(), registry, *accounts);
  ASSERT_FALSE(unpackaged);
  EXPECT_EQ(unpackaged.error().full(), "registered Core launch requires an installed app");
  set_package_identity(PackageIdentity{"Tarvo_0123456789abc", "Tarvo_1.0_x64__0123456789abc", folder.path()});
  struct Case {
    const char* account;
    const char* error;
  } cases[] = {{"tarvoshelloffline", "registered Core setup belongs to another Parvi home"},
               {"TarvoShellOffline1", "app runtime registration requires a managed sandbox account"}};
  // Both cases meet the same record with the wrong home. The lower-case name gets as far as the
  // home check, so account names match whatever their case; the name with a 1 added is turned away
  // before it.
  for (const auto& c : cases) {
    auto refused = validate_registered_core_launch(c.account, home.path(), registry, *accounts);
    ASSERT_FALSE(refused) << c.account;
    EXPECT_EQ(refused.error().full(), c.error);
  }
  // The identity is held outside this test and would outlive it. The started-runner test begins by
  // expecting none, so a test that sets one clears it at its end.
  set_package_identity(std::nullopt);
}

// The alias is judged by its text, as nothing here creates the files under /opt. It must be
// absolute and end in the exact file name, so the bare name fails and so does the one with a
// capital P. The last case has a good alias but an SID other than the one the account store gives
// for that name, and is refused as a changed account.
TEST(RegisteredRuntime, AReadyInstallationGivesTheAccountsAlias) {
  testing::TempDir folder;
  testing::TempDir home;
  platform::Registry registry(folder.path());
  auto accounts = platform::make_model_account_store(folder / "accounts");
  // The group comes first because the user is added to it. The SID the store then gives the user
  // is the one the record must repeat.
  ASSERT_EQ(accounts->add_group("tarvo-sandbox"), 0);
  ASSERT_EQ(accounts->add_user("TarvoShellOffline", "pw", "tarvo-sandbox", false), 0);
  const std::string offline_sid = accounts->resolve_account_sid("TarvoShellOffline").value();
  set_package_identity(PackageIdentity{"Tarvo_0123456789abc", "Tarvo_1.0_x64__0123456789abc", folder.path()});
  struct Case {
    std::string alias;
    std::string sid;
    std::string error;  // empty: the alias is the launch
  } cases[] = {
      {"/opt/a/parvi-core-command-runner", offline_sid, ""},
      {"parvi-core-command-runner", offline_sid, "registered Core setup contains an invalid alias"},
      {"/opt/a/Parvi-core-command-runner", offline_sid, "registered Core setup contains an invalid alias"},
      {"/opt/a/parvi-core-command-runner", "S-1-22-1-1", "managed runtime account changed; retry setup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    // The home is written in canonical form, since a temporary folder may be reached through a
    // link. The online account's alias ends in x and the first case still succeeds: the file name
    // is required only of the account being launched.
    const std::string record = R"({"user_sid":")" + token_user_sid().value() + R"(","parvi_home":")" +
                               fs::canonical(home.path()).string() +
                               R"(","session_id":1,"runtime":{"package_family":"Tarvo_0123456789abc","accounts":[)" +
                               R"({"account":"offline","user_sid":")" + c.sid + R"(","alias_path":")" + c.alias +
                               R"("},{"account":"online","user_sid":"S-1-22-1-2","alias_path":"/opt/b/x"}],)" +
                               R"("ready_package":"Tarvo_1.0_x64__0123456789abc"}})";
    ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine, kRegisteredCoreKey, kInstallationValueName,
                                   platform::registry_string(record)));
    auto launch = validate_registered_core_launch("TarvoShellOffline", home.path(), registry, *accounts);
    if (c.error.empty()) {
      ASSERT_TRUE(launch) << launch.error().full();
      EXPECT_EQ(*launch, c.alias);
    } else {
      ASSERT_FALSE(launch);
      EXPECT_EQ(launch.error().full(), c.error);
    }
  }
  set_package_identity(std::nullopt);
}

// The two programs are copies with the same bytes, so only their place can tell them apart. In the
// second case the launch path is the packaged one but the process runs the other copy. In the
// third, process and launch path agree, yet both lie outside the package. Sleeping for 60 seconds
// keeps the processes alive while they are examined.
TEST(RegisteredRuntime, TheStartedRunnerMustBeThePackagesOwnProgram) {
  testing::TempDir staged;
  testing::TempDir elsewhere;
  const fs::path packaged = staged / "app" / "resources" / "tarvo-command-runner";
  const fs::path copy = elsewhere / "tarvo-command-runner";
  fs::create_directories(packaged.parent_path());
  fs::copy_file("/bin/sleep", packaged);
  fs::copy_file("/bin/sleep", copy);
  testing::ChildProcess from_package({packaged.string(), "60"});
  testing::ChildProcess from_copy({copy.string(), "60"});
  ASSERT_TRUE(from_package.started() && from_copy.started());

  auto without = verify_registered_runner(from_package.pid(), packaged);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().full(), "registered Core runner has no package identity");
  set_package_identity(PackageIdentity{"Tarvo_0123456789abc", "Tarvo_1.0_x64__0123456789abc", staged.path()});
  struct Case {
    pid_t runner;
    fs::path launch;
    std::string error;  // empty: verified
  } cases[] = {
      {from_package.pid(), packaged, ""},
      {from_copy.pid(), packaged, "registered alias selected a different runner image"},
      {from_copy.pid(), copy, "registered alias selected a different package identity"},
  };
  for (const auto& c : cases) {
    auto verified = verify_registered_runner(c.runner, c.launch);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().full();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().full(), c.error);
    }
  }
  set_package_identity(std::nullopt);
}

// A family is a name of up to 50 characters, an underscore and an ending of 13. The accepted name
// has 48 + 2 = 50, hyphen and dot included, and the refused one 51. An ending of 12, a space, a
// second underscore or no underscore is refused too. An unset variable is no error and gives no
// family.
TEST(PackageIdentity, TheServicesFamilyFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string error;  // empty: accepted as it is
  } cases[] = {
      {std::nullopt, ""},
      {std::string(48, 'a') + "-." + "_0123456789abc", ""},
      {std::string(51, 'a') + "_0123456789abc", "invalid service package family"},
      {"a b_0123456789abc", "invalid service package family"},
      {"name_0123456789ab", "invalid service package family"},
      {"name", "invalid service package family"},
      {"na_me_0123456789abc", "invalid service package family"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv family("PARVI_WINDOWS_SANDBOX_PACKAGE_FAMILY", c.value);
    auto found = sandbox_package_family();
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error().full();
      EXPECT_EQ(*found, c.value);
    } else {
      // The cases that expect an error all have a value, so it can be printed here.
      ASSERT_FALSE(found) << *c.value;
      EXPECT_EQ(found.error().full(), c.error);
    }
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
