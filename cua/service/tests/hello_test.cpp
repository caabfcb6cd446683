// The key intake, the hello and the request loop of the real service, seen
// from its parent.

#include "cua/service/tests/service_client.hpp"

#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "platform/process/process_identity.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

namespace tarvo::cua::service::testing {
namespace {

constexpr const char* kFailed = "Linux Computer Use service failed: ";

// A frame around any body, well-formed JSON or not.
std::string raw_frame(const std::string& body) {
  std::string frame(4, '\0');
  const auto length = static_cast<std::uint32_t>(body.size());
  for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return frame + body;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

std::string read_environ(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every connection runs an input guardian, which needs a display.
class CuaServiceHello : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tarvo::test::start_process_display(); }
};

TEST_F(CuaServiceHello, KeyIntake) {
  struct Case {
    std::optional<std::string> key;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "Missing private service authentication"},
      {std::string(63, 'a'), "Computer Use IPC secret has invalid length"},
      {"zz" + std::string(62, 'a'), "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ServiceConnection service(c.key);
    // Nothing is read before the key is checked: the service ends with its
    // input still open.
    const ServiceEnd end = service.wait_end();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(end.error, kFailed + c.error + "\n");
  }
}

TEST_F(CuaServiceHello, KeyIsNotReadableFromProcEnviron) {
  ServiceConnection service(test_key_text(), {{"TARVO_CUA_PROBE", "still-here"}});
  ASSERT_TRUE(service.hello());
  const std::string environ = read_environ(service.pid());
  EXPECT_NE(environ.find("TARVO_CUA_PROBE=still-here"), std::string::npos) << "the block was readable";
  EXPECT_EQ(environ.find("TARVO_CUA_IPC_SECRET"), std::string::npos);
  EXPECT_EQ(environ.find(test_key_text()), std::string::npos);
  EXPECT_EQ(service.finish().exit_code, 0);
}

TEST_F(CuaServiceHello, RefusedHellosGetNoReply) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::string right = hello_proof(test_key(), pid, "nonce-1");
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> adjust;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"upper-case proof", [&](auto& h) { h["params"]["proof"] = upper; }, "native CUA authentication failed"},
      {"another process's pid",
       [&](auto& h) {
         h["params"]["pid"] = 1;
         h["params"]["proof"] = hello_proof(test_key(), 1, "nonce-1");
       },
       "authenticated PID is not service parent"},
      {"pid as text", [&](auto& h) { h["params"]["pid"] = std::to_string(pid); }, "invalid authenticated PID"},
      {"deadline now", [&](auto& h) { h["deadlineUnixMilliseconds"] = now_millis(); }, "native CUA authentication failed"},
      {"first method ping", [&](auto& h) { h["method"] = "ping"; }, "native CUA authentication failed"},
      {"id 1", [&](auto& h) { h["id"] = 1; }, "invalid JSON-RPC version or request ID"},
      {"no nonce", [&](auto& h) { h["params"].erase("nonce"); }, "missing authentication nonce"},
      {"proof a number", [&](auto& h) { h["params"]["proof"] = 5; }, "missing authentication proof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceConnection service;
    nlohmann::json hello = service.hello_request();
    c.adjust(hello);
    ASSERT_TRUE(service.send(hello));
    EXPECT_FALSE(service.read_reply().has_value());
    const ServiceEnd end = service.finish();
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(end.error, kFailed + c.error + "\n");
  }
}

TEST_F(CuaServiceHello, ReplyAndRequestSequence) {
  ServiceConnection service;
  ASSERT_TRUE(service.send(service.hello_request()));
  auto hello = service.read_reply();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->dump(), nlohmann::json({{"clientApiVersion", "TarvoComputerUseRPC-1"},
                                           {"id", 0},
                                           {"jsonrpc", "2.0"},
                                           {"result", {{"clientApiVersion", "TarvoComputerUseRPC-1"},
                                                       {"servicePid", service.pid()}}}})
                               .dump());

  // A failed method is answered and the next id is served; a repeated id
  // ends the service after the replies already given.
  auto first = service.call("listApps");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["id"], 1);
  EXPECT_TRUE((*first)["result"].is_array());
  auto second = service.call("ping");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["error"], (nlohmann::json{{"code", -32000}, {"message", "app must be a string"}}));
  nlohmann::json repeated = service.request("listApps");
  repeated["id"] = 2;
  ASSERT_TRUE(service.send(repeated));
  EXPECT_FALSE(service.read_reply().has_value());
  const ServiceEnd end = service.finish();
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.error, std::string(kFailed) + "invalid JSON-RPC version or request ID\n");
}

TEST_F(CuaServiceHello, UnreadableFramesAfterTheHelloEndNormally) {
  const std::string nested = std::string(129, '[') + std::string(129, ']');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"zero-length frame", std::string(4, '\0')},
      {"body nested 129 deep", raw_frame(nested)},
      {"closed input", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceConnection service;
    ASSERT_TRUE(service.hello());
    // The guardian starts right after the hello reply.
    std::vector<pid_t> guardians;
    ASSERT_TRUE(wait_until([&] { return !(guardians = children_of(service.pid())).empty(); }));
    ASSERT_EQ(guardians.size(), 1u);
    ASSERT_TRUE(service.send_bytes(c.bytes));
    const ServiceEnd end = service.finish();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.error, "");
    EXPECT_EQ(platform::read_process_state(guardians.front()).presence, platform::ProcessPresence::kGone)
        << "the guardian ends with the connection";
  }
}

// A reply can only outgrow a request through what the service adds: here
// the catalogue, thousands of desktop entries with long names for hard links
// of one program.
TEST_F(CuaServiceHello, ReplyBeyondTheFrameLimitEndsTheServiceWithoutAFrame) {
  tarvo::testing::TempDir dir;
  const auto applications = dir / "data" / "applications";
  const auto programs = dir / "programs";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(programs);
  std::filesystem::create_directories(dir / "none");
  const auto original = programs / "original";
  std::filesystem::copy_file("/bin/true", original);
  const std::string long_name(200, 'n');
  const int count = 11000;  // about 9.3 MB of records
  for (int i = 0; i < count; ++i) {
    const auto link = programs / (long_name + std::to_string(i));
    std::filesystem::create_hard_link(original, link);
    std::ofstream(applications / ("app" + std::to_string(i) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=App\nExec=" << link.string() << "\n";
  }
  ServiceConnection service(test_key_text(), {{"XDG_DATA_HOME", (dir / "data").string()},
                                              {"XDG_DATA_DIRS", (dir / "none").string()},
});
  ASSERT_TRUE(service.hello());
  ASSERT_TRUE(service.send(service.request("listApps")));
  EXPECT_FALSE(service.read_reply().has_value()) << "no frame, not even a part of one";
  const ServiceEnd end = service.finish();
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.error, std::string(kFailed) + "Native Linux frame exceeds bounds\n");
}

}  // namespace
}  // namespace tarvo::cua::service::testing
