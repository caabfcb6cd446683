// Launching the stand-in service: the command line and environment it is
// given, the key gone from its /proc environment after the hello, and the
// launches that must fail without leaving a service behind.

#include "cua/client/service/service_launch.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "platform/session/program_path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using testing::StandinHome;

CancelFlag flag(bool set) { return std::make_shared<std::atomic<bool>>(set); }

std::string read_environ(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CuaServiceLaunch, TheLongestEdgeIsAtLeast256) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "256"}, {255, "256"}, {256, "256"}, {257, "257"}, {1280, "1280"}};
  for (const auto& [edge, argument] : cases) {
    SCOPED_TRACE(edge);
    StandinHome home;
    auto client = spawn_cua_service(flag(false), edge);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(home.seen()["arguments"], json({"--rpc-stdio", "--max-image-long", argument}));
    EXPECT_EQ((*client)->next_id(), 1u);
  }
}

TEST(CuaServiceLaunch, TheServiceSeesOnlyTheSetVariablesOfTheList) {
  StandinHome home;
  tarvo::testing::ScopedEnv display("DISPLAY", ":57");
  tarvo::testing::ScopedEnv lang("LANG", std::nullopt);
  tarvo::testing::ScopedEnv state("XDG_STATE_HOME", "");
  tarvo::testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  tarvo::testing::ScopedEnv other("TARVO_CUA_PROBE", "x");
  std::set<std::string> expected = {"TARVO_CUA_IPC_SECRET"};
  for (const std::string_view name : kCuaServiceEnvironment) {
    if (std::getenv(std::string(name).c_str()) != nullptr) expected.insert(std::string(name));
  }
  ASSERT_TRUE(expected.contains("DISPLAY") && expected.contains("XDG_STATE_HOME") && !expected.contains("LANG"));
  // The desktop entries name their programs by bare names on PATH.
  ASSERT_TRUE(expected.contains("PATH"));

  auto client = spawn_cua_service(flag(false), 1280);
  ASSERT_TRUE(client) << client.error();
  const json names = home.seen()["environment"];
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  const std::string environ = read_environ((*client)->service_pid());
  EXPECT_NE(environ.find("DISPLAY=:57"), std::string::npos) << "the block was readable";
  EXPECT_NE(environ.find(std::string(1, '\0') + "PATH=/usr/bin:/bin" + std::string(1, '\0')), std::string::npos);
  EXPECT_EQ(environ.find("TARVO_CUA_IPC_SECRET"), std::string::npos);
}

TEST(CuaServiceLaunch, AFailedHandshakeLeavesNoService) {
  struct Case {
    const char* name;
    json hello;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another pid", {{"servicePid_offset", 1}}, "Native Linux helper handshake mismatch"},
      {"an error answer", {{"error", {{"code", -32000}, {"message", "hello refused"}}}}, "hello refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinHome home;
    home.script({{"hello", c.hello}});
    auto client = spawn_cua_service(flag(false), 1280);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), c.error);
    const json seen = home.seen();
    ASSERT_TRUE(seen.contains("pid"));
    EXPECT_FALSE(testing::process_exists(seen["pid"].get<int>()));
  }
}

TEST(CuaServiceLaunch, ASetStopFlagEndsTheLaunchWithNoService) {
  StandinHome home;
  auto client = spawn_cua_service(flag(true), 1280);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "native CUA cancelled");
  // The stand-in may have been stopped before it recorded anything.
  const json seen = home.seen();
  if (seen.contains("pid")) {
    EXPECT_FALSE(testing::process_exists(seen["pid"].get<int>()));
  }
}

TEST(CuaServiceLaunch, OnlyARegularFileIsTheService) {
  StandinHome home;
  {
    testing::HelperAside aside;
    EXPECT_EQ(spawn_cua_service(flag(false), 1280).error(), kCuaServiceMissing);
    std::filesystem::create_directories(aside.folder() / "Helpers" / "tarvo-cua-service");
    std::filesystem::create_directories(aside.folder() / "tarvo-cua-service");
    EXPECT_EQ(spawn_cua_service(flag(false), 1280).error(), kCuaServiceMissing);
    std::filesystem::remove_all(aside.folder() / "Helpers" / "tarvo-cua-service");
    std::filesystem::remove_all(aside.folder() / "tarvo-cua-service");
    std::filesystem::create_symlink(aside.real(), aside.folder() / "Helpers" / "tarvo-cua-service");
    std::filesystem::create_symlink(aside.real(), aside.folder() / "tarvo-cua-service");
    EXPECT_EQ(spawn_cua_service(flag(false), 1280).error(), kCuaServiceMissing);
    std::filesystem::remove(aside.folder() / "tarvo-cua-service");
    std::filesystem::copy_file(aside.real(), aside.folder() / "tarvo-cua-service");
    auto beside = spawn_cua_service(flag(false), 1280);
    EXPECT_TRUE(beside) << beside.error();
  }
  EXPECT_TRUE(spawn_cua_service(flag(false), 1280));
}

}  // namespace
}  // namespace tarvo::cua_client
