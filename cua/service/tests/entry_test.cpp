// The command line of the real program: what each form prints where, and
// its exit status.

#include "cua/service/entry/command_line.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace tarvo::cua::service {
namespace {

struct ProgramRun {
  std::string out;
  std::string error;
  std::optional<int> code;
};

ProgramRun run_program(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TARVO_CUA_SERVICE);
  tarvo::testing::ChildProcess child(
      arguments, {.environment = tarvo::testing::environment_with({{"TARVO_CUA_IPC_SECRET", std::nullopt}}),
                  .capture_error = true});
  child.close_input();
  ProgramRun run;
  char byte;
  while (child.read_exact(&byte, 1)) run.out.push_back(byte);
  run.error = child.read_error_to_end().value_or("<no end>");
  if (auto status = child.wait(); status && WIFEXITED(*status)) run.code = WEXITSTATUS(*status);
  return run;
}

TEST(CuaServiceEntry, FormsOfTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string error;
    int code;
  };
  const Case cases[] = {
      {{"--version"}, "tarvo-cua-service 0.1.0 protocol=5\n", "", 0},
      {{"--version", "--bogus"}, "tarvo-cua-service 0.1.0 protocol=5\n", "", 0},
      {{}, "", "--socket is required\n", 2},
      {{"--qa-build-identity", "--bogus"}, "production\n", "", 0},
      {{"--bogus", "--qa-build-identity"}, "production\n", "", 0},
      {{"--kernel-host", "a", "b"}, "",
       "Confined Node.js kernel failed: kernel host requires node, script and private profile\n", 1},
      {{"--kernel-host", "a", "b", "c", "d"}, "",
       "Confined Node.js kernel failed: kernel host requires node, script and private profile\n", 1},
      {{"--input-guardian", "x"}, "", "", 2},
      {{"--frobnicate"}, "", "unknown argument: --frobnicate\n", 2},
      {{"--rpc", "--rpc-stdio"}, "", "stdio RPC cannot be combined with socket modes\n", 2},
      {{"--rpc-stdio", "--socket", "s"}, "", "stdio RPC cannot be combined with socket modes\n", 2},
      {{"--socket", "s"}, "", "Computer Use service failed: Computer Use service requires Unix IPC\n", 1},
      {{"--socket", "s", "--rpc"}, "", "Computer Use service failed: native Computer Use RPC requires Unix IPC\n", 1},
      // "--socket" as the last argument leaves no socket path: the service
      // runs, and stops at its missing key.
      {{"--rpc-stdio", "--socket"}, "", "Linux Computer Use service failed: Missing private service authentication\n", 1},
      // The value after "--max-image-long" is taken whatever it looks like.
      {{"--max-image-long", "--rpc-stdio"}, "", "--socket is required\n", 2},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    const ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.code, c.code);
  }
}

TEST(CuaServiceEntry, ImageLongEdgeValue) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t limit;
  };
  const Case cases[] = {
      {"2000", 2000}, {"100", 100}, {"4294967295", 4294967295u}, {"4294967296", 1280},
      {"12px", 1280}, {"-5", 1280}, {"", 1280}, {std::nullopt, 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<missing>"));
    EXPECT_EQ(parse_image_long_edge(c.text ? &*c.text : nullptr), c.limit);
  }
}

TEST(CuaServiceEntry, GuardianReportsAtOnceAndEndsWithItsInput) {
  tarvo::test::start_process_display();
  tarvo::testing::ChildProcess guardian({TARVO_CUA_SERVICE, "--input-guardian"});
  const int input = guardian.take_input();
  ASSERT_EQ(::write(input, "secret\n", 7), 7);
  unsigned char report[16];
  ASSERT_TRUE(guardian.read_exact(report, sizeof report));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(report), 16), std::string(16, '\0')) << "no input, no marker yet";
  ::close(input);
  auto status = guardian.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
}

}  // namespace
}  // namespace tarvo::cua::service
