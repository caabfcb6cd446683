// The request reader's first-problem rule and the envelope checks, as
// tables of cases.

#include "cua/protocol/request.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua {
namespace {

nlohmann::json valid_object() {
  return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "listApps"}, {"params", nlohmann::json::object()},
          {"clientApiVersion", "TarvoComputerUseRPC-1"}, {"turnMetadata", nullptr},
          {"deadlineUnixMilliseconds", 99}};
}

nlohmann::json with(nlohmann::json value, const std::string& key, nlohmann::json member) {
  value[key] = std::move(member);
  return value;
}

nlohmann::json without(nlohmann::json value, const std::string& key) {
  value.erase(key);
  return value;
}

TEST(CuaRequest, ReadsTheObjectAndArrayForms) {
  auto object = read_request(valid_object());
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->method, "listApps");
  EXPECT_EQ(object->deadline_unix_milliseconds, 99u);
  EXPECT_TRUE(object->turn_metadata.is_null());

  auto array = read_request(nlohmann::json::array({"2.0", 1, "listApps", nlohmann::json::object(),
                                                   "TarvoComputerUseRPC-1", nullptr, 99}));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(write_request(*array), write_request(*object));
  EXPECT_EQ(write_request(*object), valid_object());
}

TEST(CuaRequest, ReportsTheFirstProblem) {
  const std::string all = "`jsonrpc`, `id`, `method`, `params`, `clientApiVersion`, `turnMetadata`, `deadlineUnixMilliseconds`";
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string error;
  };
  const Case cases[] = {
      {"no turnMetadata", without(valid_object(), "turnMetadata"), "missing field `turnMetadata`"},
      {"missing id before missing method", without(without(valid_object(), "method"), "id"), "missing field `id`"},
      {"extra key", with(valid_object(), "extra", 1), "unknown field `extra`, expected one of " + all},
      {"fractional id", with(valid_object(), "id", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {"negative id", with(valid_object(), "id", -1), "invalid value: integer `-1`, expected u64"},
      {"numeric jsonrpc before a later unknown key", with(with(valid_object(), "jsonrpc", 2), "zz", 1),
       "invalid type: integer `2`, expected a string"},
      {"a string", "x", "invalid type: string \"x\", expected struct Request"},
      {"six elements", nlohmann::json::array({"2.0", 1, "m", {}, "v", nullptr}),
       "invalid length 6, expected struct Request with 7 elements"},
      {"eight elements", nlohmann::json::array({"2.0", 1, "m", {}, "v", nullptr, 1, 2}),
       "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = read_request(c.value);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), c.error);
  }
}

TEST(CuaRequest, EnvelopeChecksInOrder) {
  struct Case {
    const char* name;
    nlohmann::json value;
    std::uint64_t expected_id;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"valid", valid_object(), 1, ""},
      {"object metadata", with(valid_object(), "turnMetadata", nlohmann::json::object()), 1, ""},
      {"wrong id", valid_object(), 2, "invalid JSON-RPC version or request ID"},
      {"wrong version before wrong api", with(with(valid_object(), "jsonrpc", "1.0"), "clientApiVersion", "x"), 1,
       "invalid JSON-RPC version or request ID"},
      {"api version", with(valid_object(), "clientApiVersion", "Other-2"), 1, "native CUA API version mismatch: Other-2"},
      {"params array", with(valid_object(), "params", nlohmann::json::array()), 1, "RPC params must be an object"},
      {"metadata string", with(valid_object(), "turnMetadata", "x"), 1, "turnMetadata must be an object or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = read_request(c.value);
    ASSERT_TRUE(request.has_value()) << request.error();
    auto checked = check_request_envelope(*request, c.expected_id);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tarvo::cua
