// The dispatcher in this process, with a session of its own: the checks
// before routing, the parameter readers and the literal-unit refusals.

#include "cua/service/dispatch/dispatcher.hpp"
#include "cua/service/dispatch/params.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::cua::service {
namespace {

Request make_request(std::string method, nlohmann::json params, std::uint64_t deadline) {
  return Request{.jsonrpc = "2.0",
                 .id = 1,
                 .method = std::move(method),
                 .params = std::move(params),
                 .client_api_version = "TarvoComputerUseRPC-1",
                 .turn_metadata = nullptr,
                 .deadline_unix_milliseconds = deadline};
}

std::uint64_t in_a_minute() { return *unix_time_millis() + 60'000; }

// An executable no window runs: it resolves by path to a record without a
// process, which is all a method's checks need.
class CuaDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::filesystem::canonical(dir_.path()).string() + "/tool";
    std::filesystem::copy_file("/bin/true", program_);
  }

  tl::expected<nlohmann::json, std::string> dispatch(const std::string& method, nlohmann::json params,
                                                     bool locked = false) {
    return dispatch_request(session_, make_request(method, std::move(params), in_a_minute()), locked);
  }

  nlohmann::json with_app(nlohmann::json params) {
    params["app"] = program_;
    return params;
  }

  tarvo::testing::TempDir dir_;
  std::string program_;
  ServiceSession session_{1280};
};

TEST_F(CuaDispatch, ChecksBeforeRouting) {
  const std::uint64_t now = *unix_time_millis();
  auto expired = dispatch_request(session_, make_request("listApps", {}, now), true);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), "native CUA request deadline exceeded before dispatch") << "the deadline comes first";

  struct Case {
    const char* name;
    std::string method;
    nlohmann::json params;
    bool locked;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"locked", "listApps", nlohmann::json::object(), true, "native CUA paused: login session is locked"},
      {"app a number", "getAppState", {{"app", 5}}, false, "app must be a string"},
      {"snake-case list", "list_apps", nlohmann::json::object(), false, "app must be a string"},
      {"relative app", "getAppState", {{"app", "tool"}}, false, "app must be an approved canonical absolute path"},
      {"unknown method", "ping", with_app({}), false, "unsupported native CUA method: ping"},
      {"case of a method", "GetAppState", with_app({}), false, "unsupported native CUA method: GetAppState"},
      {"later hello", "hello", with_app({}), false, "unsupported native CUA method: hello"},
      {"prepare", "prepareLiteralUnit",
       with_app({{"elementIndex", 1}, {"observationToken", "t"}, {"literal", "abc"}}), false,
       "invalid computer-use action: Literal units unsupported on this platform"},
      {"prepare with text", "prepareLiteralUnit",
       with_app({{"elementIndex", 1}, {"observationToken", "t"}, {"literal", "abc"}, {"text", "x"}}), false,
       "Unsupported literal unit parameter"},
      {"execute", "executeLiteralUnit", with_app({{"unitId", "made-up"}}), false,
       "invalid computer-use action: Unknown literal unit"},
      {"getAppState check first", "getAppState", with_app({{"disableDiff", "true"}}), false,
       "disableDiff must be boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = dispatch(c.method, c.params, c.locked);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST_F(CuaDispatch, ResolveAppAnswersTheCanonicalRecord) {
  const auto link = dir_ / "tool-link";
  std::filesystem::create_symlink(program_, link);
  auto record = dispatch("resolveApp", {{"app", link.string()}});
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ((*record)["path"], program_);
  EXPECT_EQ((*record)["is_running"], false);
  EXPECT_EQ(session_.current_app_id, program_);

  // Any other method must name the canonical form itself.
  auto through_link = dispatch("getAppState", {{"app", link.string()}});
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error(), "resolved target does not match approved canonical app path");
}

TEST_F(CuaDispatch, FailedMethodResetsTheApplicationsObservation) {
  auto record = dispatch("resolveApp", with_app({}));
  ASSERT_TRUE(record.has_value());
  AppRecord app{.id = program_, .display_name = "tool", .path = program_};
  AppObservationState& observed = session_.app_states[app_identity_key(app)];
  observed.observed = true;
  observed.observation_token = "token";
  ASSERT_FALSE(dispatch("ping", with_app({})).has_value());
  const auto& state = session_.app_states[app_identity_key(app)];
  EXPECT_FALSE(state.observed);
  EXPECT_FALSE(state.observation_token.has_value());
}

TEST_F(CuaDispatch, LiteralUnitParameters) {
  struct Case {
    std::string method;
    nlohmann::json params;
    std::string error;
  };
  const std::string token129(129, 't');
  const std::vector<Case> cases = {
      {"executeLiteralUnit", {{"unitId", std::string(128, 'u')}}, "invalid computer-use action: Unknown literal unit"},
      {"executeLiteralUnit", {{"unitId", std::string(129, 'u')}}, "Invalid literal unit id"},
      {"cancelLiteralUnit", {{"unitId", ""}}, "Invalid literal unit id"},
      {"cancelLiteralUnit", {{"unitId", "u"}, {"elementIndex", 1}}, "Unsupported literal unit parameter"},
      {"cancelLiteralUnit", {{"unitId", 7}}, "unitId must be a string"},
      {"prepareLiteralUnit", {{"elementIndex", 1}, {"observationToken", "t"}, {"literal", std::string(4096, 'x')}},
       "invalid computer-use action: Literal units unsupported on this platform"},
      {"prepareLiteralUnit", {{"elementIndex", 1}, {"observationToken", "t"}, {"literal", std::string(4097, 'x')}},
       "Invalid bounded literal unit parameters"},
      {"prepareLiteralUnit", {{"elementIndex", 1}, {"observationToken", "t"}, {"literal", std::string("a\0b", 3)}},
       "Invalid bounded literal unit parameters"},
      {"prepareLiteralUnit", {{"elementIndex", 1}, {"observationToken", token129}, {"literal", ""}},
       "Invalid bounded literal unit parameters"},
      {"prepareLiteralUnit", {{"elementIndex", 1}, {"observationToken", "t"}, {"literal", 5}}, "literal must be a string"},
      {"prepareLiteralUnit", {{"observationToken", "t"}, {"literal", ""}, {"text", "x"}}, "Unsupported literal unit parameter"},
      {"prepareLiteralUnit", {{"elementIndex", 3.0}, {"observationToken", "t"}, {"literal", ""}}, "elementIndex must be a u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.dump().substr(0, 80));
    auto outcome = dispatch(c.method, with_app(c.params));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
  }
  // A lock that comes after the dispatcher's own check.
  session_.desktop_locked = [] { return true; };
  auto locked = dispatch("executeLiteralUnit", with_app({{"unitId", "u"}}));
  EXPECT_EQ(locked.error(), "Computer Use paused because the interactive login session is locked");
  auto cancel = dispatch("cancelLiteralUnit", with_app({{"unitId", "u"}}));
  EXPECT_EQ(cancel.error(), "invalid computer-use action: Unknown literal unit") << "cancel does not look at the desktop";
}

TEST(CuaParams, Readers) {
  const nlohmann::json params = nlohmann::json::parse(
      R"({"max":4294967295,"over":4294967296,"neg":-1,"float":3.0,"text":"3","null":null,
          "x":10.5,"nx":-10.5,"big":3000000000,"edge":2147483647.4,"low":-2147483648})");
  EXPECT_EQ(read_u32_param(params, "max"), 4294967295u);
  for (const char* key : {"over", "neg", "float", "text", "null", "absent"}) {
    EXPECT_EQ(read_u32_param(params, key).error(), std::string(key) + " must be a u32");
  }
  EXPECT_EQ(read_coordinate_param(params, "x"), 11);
  EXPECT_EQ(read_coordinate_param(params, "nx"), -11);
  EXPECT_EQ(read_coordinate_param(params, "low"), INT32_MIN);
  EXPECT_EQ(read_coordinate_param(params, "text").error(), "text must be a finite numeric coordinate");
  EXPECT_EQ(read_coordinate_param(params, "big").error(), "big is outside the native coordinate range");
  EXPECT_EQ(read_coordinate_param(params, "edge").error(), "edge is outside the native coordinate range");
  EXPECT_EQ(read_string_param(params, "text"), "3");
  EXPECT_EQ(read_string_param(params, "null").error(), "null must be a string");
}

TEST(CuaParams, HoldDuration) {
  struct Case {
    const char* json;
    std::optional<HoldDuration> hold;
    std::string error;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, ""},
      {R"({"duration":0.25})", HoldDuration{0, 250'000'000}, ""},
      {R"({"durationMs":1500})", HoldDuration{1, 500'000'000}, ""},
      {R"({"duration":-0.0})", HoldDuration{0, 0}, ""},
      {R"({"duration":1,"durationMs":null})", std::nullopt, "specify duration seconds or durationMs, not both"},
      {R"({"duration":null})", std::nullopt, "duration must be a finite nonnegative number"},
      {R"({"durationMs":"5"})", std::nullopt, "duration must be a finite nonnegative number"},
      {R"({"duration":-1})", std::nullopt, "duration must be a finite nonnegative representable number"},
      {R"({"duration":1e20})", std::nullopt, "duration must be a finite nonnegative representable number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto hold = read_hold_duration(nlohmann::json::parse(c.json));
    if (!c.error.empty()) {
      ASSERT_FALSE(hold.has_value());
      EXPECT_EQ(hold.error(), c.error);
    } else {
      ASSERT_TRUE(hold.has_value()) << hold.error();
      EXPECT_EQ(*hold, c.hold);
    }
  }
}

}  // namespace
}  // namespace tarvo::cua::service
