// The client's calls through a real child: the stand-in service answers each
// request as the test's script says, and the client's frames, limits and
// envelope checks decide what the caller gets and whether the link stays
// open.

#include "common/json/json_writer.hpp"
#include "cua/client/service/service_client.hpp"
#include "cua/client/service/service_launch.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/request.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using testing::StandinHome;

constexpr std::size_t kLimit = cua::kFrameBodyLimit;

CancelFlag clear_flag() { return std::make_shared<std::atomic<bool>>(false); }

std::unique_ptr<CuaServiceClient> launch(const CancelFlag& cancel = clear_flag()) {
  auto client = spawn_cua_service(cancel, 1280);
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : nullptr;
}

// Params whose request body, as the client writes it for call `id`, is
// `size` bytes long (the deadline has 13 digits until the year 2286).
json params_of_body_size(std::uint64_t id, std::size_t size) {
  const json bare = cua::write_request({.jsonrpc = "2.0", .id = id, .method = "listApps",
                                        .params = {{"pad", ""}}, .client_api_version = "TarvoComputerUseRPC-1",
                                        .turn_metadata = nullptr, .deadline_unix_milliseconds = 1'000'000'000'000});
  return {{"pad", std::string(size - common::write_json(bare).size(), 'p')}};
}

std::string body_with_result(const std::string& result, const std::string& tail) {
  return R"({"clientApiVersion":"TarvoComputerUseRPC-1","id":1,"jsonrpc":"2.0","result":)" + result + "}" + tail;
}

struct Case {
  const char* name;
  json reply;                        // the answer to request 1
  json params = json::object();      // of request 1
  std::optional<json> result{};      // the value request 1 gives, or
  std::string error{};               // its failure (a prefix when `error_prefix_only`)
  bool error_prefix_only = false;
  bool stays_open = false;           // the next call still reaches the service
};

TEST(CuaServiceTransport, CallsAnswersAndClosing) {
  const std::string full_result(kLimit - common::write_json(json{{"clientApiVersion", "TarvoComputerUseRPC-1"},
                                                                {"id", 1}, {"jsonrpc", "2.0"}, {"result", ""}})
                                             .size(),
                                'r');
  const std::vector<Case> cases = {
      {.name = "a request body at the limit passes", .reply = {{"request_size", true}},
       .params = params_of_body_size(1, kLimit), .result = json(kLimit), .stays_open = true},
      {.name = "a request body over the limit", .reply = {{"result", 1}}, .params = params_of_body_size(1, kLimit + 1),
       .error = "Native Linux request exceeds bounds"},
      {.name = "a response body at the limit passes", .reply = {{"result_size", kLimit}}, .result = json(full_result),
       .stays_open = true},
      {.name = "a response length over the limit", .reply = {{"length", kLimit + 1}},
       .error = "Native Linux frame exceeds bounds"},
      {.name = "a response length of 0", .reply = {{"length", 0}}, .error = "Native Linux frame exceeds bounds"},
      {.name = "trailing blanks are accepted", .reply = {{"body", body_with_result("7", " \t\r\n")}}, .result = json(7),
       .stays_open = true},
      {.name = "a trailing x fails", .reply = {{"body", body_with_result("7", "x")}}, .error = "",
       .error_prefix_only = true},
      {.name = "another id", .reply = {{"result", 1}, {"id_offset", 1}},
       .error = "native CUA response version or ID mismatch"},
      {.name = "another protocol id", .reply = {{"body", R"({"clientApiVersion":"X","id":1,"jsonrpc":"2.0","result":1})"}},
       .error = "native CUA response version or ID mismatch"},
      {.name = "not an object", .reply = {{"body", "[1]"}}, .error = "native CUA response version or ID mismatch"},
      {.name = "result and error", .reply = {{"body", R"({"clientApiVersion":"TarvoComputerUseRPC-1","error":null,"id":1,"jsonrpc":"2.0","result":1})"}},
       .error = "RPC response requires exactly one of result/error"},
      {.name = "neither result nor error", .reply = {{"body", R"({"clientApiVersion":"TarvoComputerUseRPC-1","id":1,"jsonrpc":"2.0"})"}},
       .error = "RPC response requires exactly one of result/error"},
      {.name = "a null result", .reply = {{"result", nullptr}}, .result = json(nullptr), .stays_open = true},
      {.name = "a null error", .reply = {{"error", nullptr}}, .error = "invalid RPC error message"},
      {.name = "an error without a message", .reply = {{"error", {{"code", -32000}}}},
       .error = "invalid RPC error message"},
      {.name = "a fractional code", .reply = {{"error", {{"code", 1.5}, {"message", "m"}}}},
       .error = "invalid RPC error code"},
      {.name = "a code over the signed range",
       .reply = {{"body", R"({"clientApiVersion":"TarvoComputerUseRPC-1","error":{"code":9223372036854775808,"message":"m"},"id":1,"jsonrpc":"2.0"})"}},
       .error = "invalid RPC error code"},
      {.name = "an RPC error keeps the link", .reply = {{"error", {{"code", -32000}, {"message", "app is not running"}}}},
       .error = "app is not running", .stays_open = true},
      {.name = "a service that dies", .reply = {{"exit", 0}}, .error = "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinHome home;
    home.script({{"replies", {c.reply, {{"result", "next"}}}}});
    auto client = launch();
    ASSERT_NE(client, nullptr);
    const auto answer = send_cua_request(*client, "listApps", c.params);
    if (c.result) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.result);
    } else {
      ASSERT_FALSE(answer);
      if (c.error_prefix_only) {
        EXPECT_FALSE(answer.error().empty());
      } else {
        EXPECT_EQ(answer.error(), c.error);
      }
    }
    const auto next = send_cua_request(*client, "listApps", json::object());
    if (c.stays_open) {
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(*next, "next");
      EXPECT_EQ(client->next_id(), 3u);
    } else {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error(), kTransportClosed);
      EXPECT_TRUE(client->transport_closed());
    }
  }
}

TEST(CuaServiceTransport, RefusedRequestsSendNothingAndKeepTheLink) {
  StandinHome home;
  home.script({{"replies", {{{"result", "first"}}}}});
  auto client = launch();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(send_cua_request(*client, "click", nullptr).error(), "RPC params must be an object");
  client->turn_metadata = json::array();
  EXPECT_EQ(send_cua_request(*client, "click", json::object()).error(), "turnMetadata must be an object or null");
  client->turn_metadata = {{"conversation", 3}};
  const auto answer = send_cua_request(*client, "click", json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "first");
}

TEST(CuaServiceTransport, CancelDuringAWaitEndsTheCallAndTheService) {
  StandinHome home;
  home.script({{"replies", {{{"silence", true}}}}});
  const CancelFlag cancel = clear_flag();
  auto client = launch(cancel);
  ASSERT_NE(client, nullptr);
  const int pid = static_cast<int>(client->service_pid());
  client->call_budget = std::chrono::seconds(60);
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return home.got_request(1); }));
    cancelled_at = std::chrono::steady_clock::now();
    cancel->store(true);
  });
  const auto answer = send_cua_request(*client, "getAppState", json::object());
  const auto ended_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "native CUA cancelled");
  // One poll interval and the stop of the service, far below the budget.
  EXPECT_LT(ended_at - cancelled_at, client->call_budget / 100);
  EXPECT_FALSE(testing::process_exists(pid));
  EXPECT_EQ(send_cua_request(*client, "getAppState", json::object()).error(), kTransportClosed);
}

TEST(CuaServiceTransport, ASilentServiceRunsOutOfTheBudget) {
  StandinHome home;
  home.script({{"replies", {{{"silence", true}}}}});
  auto client = launch();
  ASSERT_NE(client, nullptr);
  const int pid = static_cast<int>(client->service_pid());
  client->call_budget = std::chrono::milliseconds(200);
  EXPECT_EQ(send_cua_request(*client, "getAppState", json::object()).error(), "native CUA deadline exceeded");
  EXPECT_FALSE(testing::process_exists(pid));
}

}  // namespace
}  // namespace tarvo::cua_client
