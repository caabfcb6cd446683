// Every display text of the errors clients receive, and the JSON form of an
// application record.

#include "cua/protocol/app_record.hpp"
#include "cua/protocol/errors.hpp"
#include "cua/protocol/response.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua {
namespace {

// Pairs each error with its complete text, so that a changed word, comma or space fails; the
// detail "x" shows where the caller's text lands.
TEST(CuaErrors, DisplayTexts) {
  using Kind = CuaError::Kind;
  struct Case {
    CuaError error;
    std::string text;
  };
  // An empty detail still leaves the colon and the space at the end, as the semantic-state case
  // expects, and the no-state text begins with its detail instead of ending with it.
  const Case cases[] = {
      {CuaError::app({AppErrorKind::kInvalidApp, "x"}), "Invalid app: x"},
      {CuaError::app({AppErrorKind::kAmbiguousIdentifier, "x"}), "application identifier is ambiguous: x"},
      {CuaError::app({AppErrorKind::kNotAllowed, "x"}), "application is not allowed for Computer Use: x"},
      {CuaError::app({AppErrorKind::kLaunchFailed, "x"}), "could not launch or activate application: x"},
      {CuaError::app({AppErrorKind::kDiscoveryFailed, "x"}), "application discovery failed: x"},
      {CuaError::with_text(Kind::kSemanticUnavailable, ""), "semantic UI state is unavailable: "},
      {CuaError::input({InputFailureKind::kFailed, "x"}), "input failed: x"},
      {CuaError::input({InputFailureKind::kInit, "x"}),
       "could not initialize input backend: x (on X11, DISPLAY must name a running X server that offers the "
       "XTest extension)"},
      {CuaError::with_text(Kind::kScreenCapture, "x"), "screen capture failed: x"},
      {CuaError::with_text(Kind::kNoAppState, "Notepad"), "Notepad has no current app state; call get_app_state first"},
      {CuaError::with_text(Kind::kInvalidAction, "x"), "invalid computer-use action: x"},
      {CuaError::paused(), "Computer Use paused because the interactive login session is locked"},
      {CuaError::with_text(Kind::kService, "x"), "Computer Use service error: x"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the later ones.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
  EXPECT_EQ(CuaError::paused().message().size(), 67u);
}

// dump() without arguments adds no white space and nlohmann sorts members by name, so whole
// strings can be compared; an id of 0 and a null result must still appear as members.
TEST(CuaErrors, ReplyObjects) {
  EXPECT_EQ(success_response(0, nullptr).dump(),
            R"({"clientApiVersion":"TarvoComputerUseRPC-1","id":0,"jsonrpc":"2.0","result":null})");
  EXPECT_EQ(error_response(3, "no").dump(),
            R"({"clientApiVersion":"TarvoComputerUseRPC-1","error":{"code":-32000,"message":"no"},"id":3,"jsonrpc":"2.0"})");
}

TEST(CuaAppRecord, AbsentValuesAreNullAndKeysAlwaysPresent) {
  AppRecord record{.id = "/usr/bin/Tool", .display_name = "Tool"};
  const auto json = write_app_record(record);
  EXPECT_EQ(json.size(), 10u);
  // at() throws for an absent key, so this tells a key holding null from one left out.
  for (const char* key : {"path", "last_used_date", "use_count", "pid", "warning"}) EXPECT_TRUE(json.at(key).is_null()) << key;
  EXPECT_EQ(json["risk"], "normal");
  EXPECT_EQ(json["allow_persistent_approval"], true);

  record.pid = 4000000000u;  // written as the signed 32-bit value
  record.risk = AppRisk::kForbidden;
  // 4000000000 - 4294967296 = -294967296, the number the JSON has to hold.
  EXPECT_EQ(write_app_record(record)["pid"], static_cast<std::int32_t>(4000000000u));
  EXPECT_EQ(write_app_record(record)["risk"], "forbidden");
}

TEST(CuaAppRecord, IdentityKeyLowersTheIdOnly) {
  // The path follows the bar unchanged; without a path the bar stays, so the key still ends in
  // one.
  EXPECT_EQ(app_identity_key({.id = "Tool.EXE"}), "tool.exe|");
  EXPECT_EQ(app_identity_key({.id = "/No/Such/Tool", .path = "/No/Such/Tool"}), "/no/such/tool|/No/Such/Tool");
}

}  // namespace
}  // namespace tarvo::cua
