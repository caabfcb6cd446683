// The setup program's request as its entry reads it: where the payload
// comes from, its Base64 and JSON forms, the members it requires and the
// setup version, and which runs hold the setup lock.

#include "shell-runtime/setup/request/setup_request.hpp"

#include "common/text/base64.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace tarvo::shell_runtime {
namespace {

// The ordered form keeps members in this order, so the dump opens with the version member. Each
// value here is one the decoder accepts, which lets a test copy the object, change one member and
// blame that change for the outcome. The empty write_roots is spelled as an explicit array because
// an empty brace list would become null.
nlohmann::ordered_json minimal_payload() {
  return {{"version", 1002},          {"offline_username", "TarvoShellOffline"},
          {"online_username", "TarvoShellOnline"}, {"parvi_home", "/home/u/.tarvo-shell"},
          {"command_cwd", "/home/u"}, {"read_roots", {"/home/u"}},
          {"write_roots", nlohmann::json::array()}, {"proxy_ports", {8080, 3128}},
          {"real_user", "u"}};
}

std::string b64(std::string_view text) { return common::base64_encode(text); }

// Returns the refusal text, or an empty string when the request is accepted. As each expected
// prefix is non-empty, an unexpected acceptance still fails the caller's starts_with check. The
// failure code is checked here, so it holds for every refusal in the table.
std::string error_of(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  auto read = read_setup_request(arguments, environment);
  if (read) return "";
  EXPECT_EQ(report_for_failure(read.error()).code, SetupErrorCode::HelperRequestArgsFailed);
  return read.error().text();
}

TEST(SetupRequest, RefusalsNameWhatWasWrong) {
  auto payload = minimal_payload();
  const std::string text = payload.dump();
  auto old_version = payload;
  old_version["version"] = 1001;
  auto no_ports = payload;
  no_ports.erase("proxy_ports");
  auto no_user = payload;
  no_user.erase("real_user");
  auto bad_mode = payload;
  bad_mode["mode"] = "Full";
  auto big_port = payload;
  // 70000 is past 65535, the largest value a 16-bit port can hold.
  big_port["proxy_ports"] = {70000};
  const std::string prefix = "helper_request_args_failed: ";
  struct Case {
    std::vector<std::string> arguments;
    // Only the beginning is compared, since some messages go on with details such as a column
    // number.
    std::string starts;
  };
  // The case that cuts at '=' needs padded Base64: the dump is 236 bytes, two over a multiple of
  // three, so it ends in one '='. If an edit to the minimal payload made the length divisible by
  // three, nothing would be cut and the request would be accepted. "QR==" fails because R is 17,
  // binary 010001, and the last four bits must be zero when only one byte is encoded.
  const Case cases[] = {
      {{}, prefix + "expected payload argument"},
      {{b64(text), b64(text)}, prefix + "expected payload argument"},
      {{"--launch-payload-env"}, prefix + "failed to read payload environment: missing sandbox launch chunk count"},
      {{"--Launch-Payload-Env"}, prefix + "failed to decode payload b64: "},
      {{b64(text).substr(0, b64(text).find('='))}, prefix + "failed to decode payload b64: "},
      {{"QR=="}, prefix + "failed to decode payload b64: Invalid last symbol"},
      {{b64(old_version.dump())}, prefix + "setup version mismatch: expected 1002, got 1001"},
      {{b64(text + " x")}, prefix + "failed to parse payload json: trailing characters at line 1 column"},
      {{b64("{\"version\":1002," + text.substr(1))}, prefix + "failed to parse payload json: duplicate field `version`"},
      {{b64(no_ports.dump())}, prefix + "failed to parse payload json: missing field `proxy_ports`"},
      {{b64(no_user.dump())}, prefix + "failed to parse payload json: missing field `real_user`"},
      {{b64(bad_mode.dump())}, prefix + "failed to parse payload json: unknown variant `Full`, expected one of `full`"},
      {{b64(big_port.dump())}, prefix + "failed to parse payload json: invalid value: integer `70000`, expected u16"},
      {{b64("[]")}, prefix + "failed to parse payload json: invalid type: sequence, expected struct Payload"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(c.arguments);
    EXPECT_TRUE(error.starts_with(c.starts)) << error;
  }
}

TEST(SetupRequest, AcceptsTheMinimalPayloadAndTheLaunchVariables) {
  // Trailing whitespace after the JSON is accepted, unlike the trailing "x" refused above.
  auto read = read_setup_request({b64(minimal_payload().dump() + "\r\n ")}, {});
  ASSERT_TRUE(read.has_value()) << read.error().full();
  // The payload omits these members, so the values checked down to user_profile are the decoder's
  // defaults.
  EXPECT_EQ(read->mode, "full");
  EXPECT_EQ(read->runtime, "legacy");
  EXPECT_FALSE(read->refresh_only);
  EXPECT_FALSE(read->allow_local_binding);
  EXPECT_TRUE(read->deny_read_paths.empty());
  EXPECT_EQ(read->otel_environment, std::nullopt);
  EXPECT_EQ(read->user_profile, std::nullopt);
  EXPECT_EQ(read->proxy_ports, (std::vector<std::uint16_t>{8080, 3128}));
  EXPECT_TRUE(is_guarded_setup(*read));

  // A payload too long for one argument comes through the launch variables.
  auto payload = minimal_payload();
  payload["read_roots"] = nlohmann::json::array();
  // These roots alone come to about 43,000 bytes of JSON, or over 57,000 characters in Base64.
  for (int i = 0; i < 2000; ++i) payload["read_roots"].push_back("/home/u/folder-" + std::to_string(i));
  // The additional member shows that an unknown name inside otel does not cause a refusal.
  payload["otel"] = {{"environment", "dev"}, {"other", 1}};
  payload["mode"] = "read-acls-only";
  std::map<std::string, std::string> variables;
  ASSERT_TRUE(split_launch_payload_env(b64(payload.dump()), variables).has_value());
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  auto chunked = read_setup_request({"--launch-payload-env"}, environment);
  ASSERT_TRUE(chunked.has_value()) << chunked.error().full();
  EXPECT_EQ(chunked->read_roots.size(), 2000u);
  EXPECT_EQ(chunked->otel_environment, "dev");
  EXPECT_FALSE(is_guarded_setup(*chunked));
}

TEST(SetupRequest, WhichRunsHoldTheSetupLock) {
  // Each row is mode, refresh_only and the expected answer. Setting refresh_only releases a full
  // run from the lock but not an interactive-provision run.
  const std::tuple<std::string, bool, bool> cases[] = {
      {"full", false, true},           {"full", true, false},           {"interactive-provision", true, true},
      {"provision-only", false, true}, {"read-acls-only", false, false},
  };
  for (const auto& [mode, refresh_only, guarded] : cases) {
    // The payload is built directly, without decoding, so only the two members set here vary
    // between rows.
    SetupPayload payload;
    payload.mode = mode;
    payload.refresh_only = refresh_only;
    EXPECT_EQ(is_guarded_setup(payload), guarded) << mode << " refresh_only=" << refresh_only;
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
