/*
 * Checks that command names, table rows and bodies line up one to one. Stub bodies replace the
 * real ones, so a test sees which body the dispatcher ran and on which thread without doing the
 * command's work. The fixture supplies the state and shell and carries each call to its answer.
 * Other tests hold the real bodies against the table, and probe the name lookup and the dispatcher
 * with names that are almost right.
 */
#include "desktop/commands/command_table.hpp"

#include "desktop/commands/dispatcher.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using testing::Answer;
using testing::DispatchFixture;
using testing::json_string;

// The least arguments that decode for `command`: every required parameter
// with a value of its kind, every optional one left out.
nlohmann::json valid_arguments(const CommandSpec& command) {
  nlohmann::json args = nlohmann::json::object();
  for (const auto& arg : command.args) {
    const std::string key(arg.key);
    switch (arg.kind) {
      case ArgKind::kText: args[key] = "text"; break;
      case ArgKind::kInteger:
      case ArgKind::kUnsigned:
      case ArgKind::kI32:
      case ArgKind::kU32: args[key] = 1; break;
      case ArgKind::kNumber: args[key] = 1.5; break;
      case ArgKind::kBoolean: args[key] = true; break;
      case ArgKind::kAnyJson: args[key] = {{"any", "value"}}; break;
      // Takes the first listed choice, so a choice row must list at least one.
      case ArgKind::kChoice: args[key] = arg.choices.front(); break;
      case ArgKind::kRecord:
        // The runtime configuration takes an empty object; the glass request
        // its nine members in order.
        args[key] = key == "cfg" ? nlohmann::json::object()
                                 : nlohmann::json::parse(R"([0, 0, 100, 50, 100, 50, false, false, []])");
        break;
      // A new required kind needs its own case: here its key would be silently left out of the
      // arguments.
      default: break;  // optional
    }
  }
  return args;
}

TEST(CommandTable, EveryNameReachesItsOwnEntry) {
  DispatchFixture fixture;
  struct Call {
    std::string body;
    bool on_event_loop = false;
  };
  // Bodies may run off the test's thread, so the call list is shared and needs the lock.
  std::mutex mutex;
  std::vector<Call> calls;
  CommandBodies bodies;
  for (const auto& command : command_table()) {
    // The name is captured by value because the body outlives this loop step; the mutex and the
    // list are captured by reference and outlive the dispatcher.
    bodies.add(command.name, [&, body = std::string(command.name)](CommandContext& context, const CommandArgs&) -> CommandResult {
      std::lock_guard lock(mutex);
      calls.push_back({body, context.shell.on_event_loop_thread()});
      return body;
    });
  }
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));

  std::set<std::string_view> seen;
  std::size_t sync_count = 0;
  for (const auto& command : command_table()) {
    SCOPED_TRACE(std::string(command.name));
    EXPECT_TRUE(seen.insert(command.name).second);
    const auto answer = fixture.call(dispatcher, std::string(command.name), valid_arguments(command));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Answer{true, json_string(command.name)}));
    // Taken only after the answer has arrived and released at the end of each round. Held across
    // the next call, it would block the stub body, which takes the same lock.
    std::lock_guard lock(mutex);
    // One more distinct name must mean exactly one more body run, so a command that ran twice or
    // not at all stops the test here.
    ASSERT_EQ(calls.size(), seen.size());
    EXPECT_EQ(calls.back().body, command.name);
    EXPECT_EQ(calls.back().on_event_loop, command.mode == CommandMode::kSync);
    if (command.mode == CommandMode::kSync) ++sync_count;
  }
  EXPECT_EQ(seen.size(), kCommandCount);
  // Changes whenever a row is added, removed or moved between modes with a different number of
  // sync commands.
  EXPECT_EQ(sync_count, 18u);
}

TEST(CommandTable, EveryCommandHasABody) {
  const CommandBodies bodies = command_bodies();
  for (const auto& command : command_table()) EXPECT_NE(bodies.find(command.name), nullptr) << command.name;
  // With a body found for every row, equal sizes also rule out a body whose name has no row.
  EXPECT_EQ(bodies.size(), command_table().size());
}

TEST(CommandTable, SelectsOnlyTheExactName) {
  struct Case {
    std::string name;
    bool found;
  };
  // The misses differ by case, spaces, length or a single byte. The name with a NUL is built with
  // an explicit length of 8; without it the string would end at 7 bytes and equal "version".
  const Case cases[] = {
      {"version", true},
      {"ask", true},
      {"computer_use_request_permissions", true},  // the longest, 32 bytes
      {"Version", false},
      {" version", false},
      {"version ", false},
      {"versio", false},
      {"version2", false},
      {"ve", false},
      {"", false},
      {std::string("version\0", 8), false},
      {"computer_use_request_permissions_", false},   // 33 bytes
      {"computer_use_request_permission", false},     // 31 bytes
      {"computer_use_clear_app_approvalx", false},    // 32 bytes, one byte off
      {"chat_list_conversations_page_x", false},      // 30 bytes
      {"plugin:dialog|open", false},
  };
  for (const auto& c : cases) {
    const auto* found = find_command(c.name);
    EXPECT_EQ(found != nullptr, c.found) << '"' << c.name << '"';
    // A non-null result is not enough: a lookup that lands on a neighbouring row must fail too.
    if (found != nullptr) {
      EXPECT_EQ(found->name, c.name);
    }
  }
}

TEST(CommandTable, UnknownNameIsRejectedAsNotFound) {
  DispatchFixture fixture;
  std::atomic<int> calls = 0;
  CommandBodies bodies;
  bodies.add("version", [&](CommandContext&, const CommandArgs&) -> CommandResult {
    ++calls;
    return "0.1.13";
  });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));

  for (const std::string& name : {std::string("Version"), std::string("versio"), std::string("ab"), std::string(33, 'a')}) {
    const auto answer = fixture.call(dispatcher, name, nlohmann::json::object());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Answer{false, json_string("Command " + name + " not found")}));
  }
  EXPECT_EQ(calls, 0);

  // The reply fails the test if it is ever called, since a declined invocation must not also be
  // answered.
  Invocation unknown{.command = "Version", .reply = Reply([](bool, std::string) { FAIL() << "answered"; })};
  // std::move is only a cast here, so the invocation stays usable as long as the dispatcher takes
  // nothing out of it before returning false.
  EXPECT_FALSE(dispatcher.dispatch_ipc_command(std::move(unknown)));
  // Declined invocations are left to the shell, whole.
  EXPECT_EQ(unknown.command, "Version");
}

}  // namespace
}  // namespace tarvo::desktop
