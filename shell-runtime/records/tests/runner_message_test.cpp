/*
 * Exercises the JSON codec for runner messages in both directions. Hand-written bodies go through
 * the reader, which must accept them or refuse them with an exact text. A sparse spawn request
 * shows what missing fields read as, and one message of each kind is written, read back and
 * compared. The last test pins written text, descriptions and the refusal of a path that JSON
 * cannot carry.
 */
#include "shell-runtime/records/runner_message_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::shell_runtime {
namespace {

const std::string kProfile = R"({"type":"disabled"})";

// Builds the array form of a spawn request from the first `count` of 13 sample values, in the
// order the reader expects; spawn_array(2) gives [["sh"],"/w"]. A count above 13 would read past
// the table, so the 14-element case appends its extra value by hand.
std::string spawn_array(int count) {
  const std::string values[] = {R"(["sh"])", R"("/w")", R"({})", kProfile, R"(["/w"])", R"("/h")", R"("/r")",
                                R"([])",     "null",    "null",  "false",  "false",     "null"};
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

// `type` and `payload` go in as raw JSON, so a name must bring its own quotes, while a bare 11
// tests the numeric form.
std::string message(const std::string& type, const std::string& payload) {
  return R"({"version":6,"type":)" + type + R"(,"payload":)" + payload + "}";
}

TEST(RunnerMessage, ReadingRefusesWhatTheOtherSideMustNotSend) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // The numbers sit on the edges of their types: 255 fits the u8 version and 256 does not, 65536
  // is one past u16, 2147483648 one past i32 and 4294967296 one past u32. A type may be a name in
  // exact case or an index from 0 to 10, so 6 reads as `exit`. An unknown outer field is ignored
  // and a repeated known one refused, while an empty payload lets even repeated keys pass. The
  // length reported for a short array is not always its own: 12 values give 12, but 8 give 9.
  const Case cases[] = {
      {R"({"version":0,"type":"terminate","payload":{}})", ""},
      {R"({"version":255,"type":"terminate","payload":{}})", ""},
      {R"({"version":256,"type":"terminate","payload":{}})", "invalid value: integer `256`, expected u8"},
      {R"({"version":-1,"type":"terminate","payload":{}})", "invalid value: integer `-1`, expected u8"},
      {R"({"version":6.5,"type":"terminate","payload":{}})", "invalid type: floating point `6.5`, expected u8"},
      {R"({"type":"terminate","payload":{}})", "missing field `version`"},
      {R"({"version":6,"version":6,"type":"terminate","payload":{}})", "duplicate field `version`"},
      {R"({"payload":{},"version":6,"type":"terminate","extra":[1]})", ""},
      {R"({"version":6,"type":"terminate"})", "missing field `payload`"},
      {message("\"close_stdin\"", "[]"), ""},
      {message("\"close_stdin\"", R"({"a":1,"a":2})"), ""},
      {message("\"close_stdin\"", "null"), "invalid type: unit value, expected struct EmptyPayload"},
      {message("11", "{}"), "invalid value: integer `11`, expected variant index 0 <= i < 11"},
      {message("\"Exit\"", "{}"),
       "unknown variant `Exit`, expected one of `spawn_request`, `spawn_ready`, `output`, `stdin`, `close_stdin`, "
       "`resize`, `exit`, `error`, `terminate`, `look_over`, `looked_over`"},
      {message("true", "{}"), "invalid type: boolean `true`, expected variant identifier"},
      {message("6", R"({"exit_code":-1,"timed_out":false})"), ""},
      {message("\"exit\"", R"({"exit_code":2147483648,"timed_out":false})"),
       "invalid value: integer `2147483648`, expected i32"},
      {message("\"exit\"", R"({"exit_code":1,"exit_code":1,"timed_out":false})"), "duplicate field `exit_code`"},
      {message("\"resize\"", R"({"rows":65536,"cols":1})"), "invalid value: integer `65536`, expected u16"},
      {message("\"spawn_ready\"", R"({"process_id":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {message("\"error\"", R"({"message":"m","stage":"spawn_child","windows_error_code":-5})"),
       "invalid value: integer `-5`, expected u32"},
      {message("\"error\"", R"({"message":"m","stage":"spawn_child","windows_error_code":null})"), ""},
      {message("\"output\"", R"({"data_b64":"","stream":"STDOUT"})"),
       "unknown variant `STDOUT`, expected `stdout` or `stderr`"},
      {message("\"output\"", R"({"data_b64":"","stream":{"stderr":null}})"), ""},
      {message("\"output\"", R"({"data_b64":"","stream":{"stderr":null,"x":null}})"),
       "invalid value: map, expected map with a single key"},
      {message("\"error\"", R"({"message":"m","stage":"late"})"),
       "unknown variant `late`, expected one of `read_spawn_request`, `spawn_child`, `write_spawn_ready`"},
      {message("\"spawn_request\"", spawn_array(12)),
       "invalid length 12, expected struct SpawnRequest with 13 elements"},
      {message("\"spawn_request\"", spawn_array(8)), "invalid length 9, expected struct SpawnRequest with 13 elements"},
      {message("\"spawn_request\"", spawn_array(13)), ""},
      {message("\"spawn_request\"", spawn_array(13).substr(0, spawn_array(13).size() - 1) + ",1]"),
       "invalid length 14, expected 13 elements in sequence"},
      {message("\"spawn_request\"",
               R"({"command":[],"cwd":"/","env":{},"permission_profile":{"type":"disabled"},"workspace_roots":[],)"
               R"("parvi_home":"/h","real_parvi_home":"/r","cap_sids":[]})"),
       "missing field `tty`"},
      {message("\"spawn_request\"",
               R"({"command":[],"cwd":"/","env":{"A":1},"permission_profile":{"type":"disabled"},)"
               R"("workspace_roots":[],"parvi_home":"/h","real_parvi_home":"/r","cap_sids":[],"tty":false})"),
       "invalid type: integer `1`, expected a string"},
      {message("\"spawn_request\"",
               R"({"command":[],"cwd":"/","env":{},"permission_profile":{"type":"disabled"},)"
               R"("workspace_roots":["w"],"parvi_home":"/h","real_parvi_home":"/r","cap_sids":[],"tty":false})"),
       "AbsolutePathBuf deserialized without a base path"},
      {"", "EOF while parsing a value"},
      {R"({"version":6,"type":"terminate","payload":{}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_framed_message(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.body << ": " << read.error().message();
    } else {
      // ASSERT rather than EXPECT, because the next line needs an error to exist; the first body
      // wrongly accepted ends the test.
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error().text(), c.error) << c.body;
    }
  }
}

// Repeated names inside `env` keep the last value, unlike repeated record fields, which are
// refused. The optional fields left out read as false or none, and an explicit null timeout reads
// as none too.
TEST(RunnerMessage, SpawnRequestDefaultsAndRepeatedVariables) {
  auto read = deserialize_framed_message(
      message("\"spawn_request\"",
              R"({"command":["sh"],"cwd":"/w","env":{"A":"1","A":"2"},"permission_profile":{"type":"disabled"},)"
              R"("workspace_roots":["/w/./x"],"parvi_home":"/h","real_parvi_home":"/r","cap_sids":["S-1"],"tty":true,)"
              R"("timeout_ms":null})"));
  ASSERT_TRUE(read) << read.error().message();
  // std::get throws if another kind was read. The reference stays valid because `read` holds the
  // shared pointer to the end of the test.
  const auto& request = *std::get<std::shared_ptr<const SpawnRequest>>(read->message);
  EXPECT_EQ(request.env.at("A"), "2");
  EXPECT_FALSE(request.stdin_open);
  EXPECT_FALSE(request.timeout_ms);
  EXPECT_FALSE(request.network_proxy_restricting_sid);
  EXPECT_FALSE(request.private_desktop_name);
  EXPECT_TRUE(request.tty);
  ASSERT_EQ(request.workspace_roots.size(), 1u);
  EXPECT_EQ(request.workspace_roots[0].native(), "/w/x");
}

TEST(RunnerMessage, EveryKindReadsBackAsWritten) {
  SpawnRequest request;
  // The quotes, the tab and the control character each need an escape, checked against the written
  // text below.
  request.command = {"sh", "-c", "echo \"a\"\t\x01"};
  request.cwd = "/w";
  request.env = {{"PATH", "/bin"}};
  request.permission_profile = protocol::ExternalProfile{protocol::NetworkAccess::kEnabled};
  request.workspace_roots = {*platform::AbsolutePathBuf::from_absolute("/w")};
  request.parvi_home = "/h";
  request.real_parvi_home = "/r";
  request.timeout_ms = 1000;
  request.tty = true;
  // One value of each of the 11 kinds, with edge values where they could be lost: 0 and 65535 for
  // the u16 sizes and a negative exit code.
  const RunnerMessage kinds[] = {std::make_shared<const SpawnRequest>(request),
                                 SpawnReady{42},
                                 OutputPayload{"aGk=", OutputStream::kStderr},
                                 StdinPayload{"aGk="},
                                 CloseStdin{},
                                 ResizePayload{0, 65535},
                                 ExitPayload{-3, true},
                                 ErrorPayload{"boom", ErrorStage::kWriteSpawnReady, 5},
                                 Terminate{},
                                 LookOver{},
                                 LookedOver{}};
  for (const auto& kind : kinds) {
    auto body = serialize_framed_body(framed(kind));
    ASSERT_TRUE(body) << body.error();
    // Bodies are written without spaces between tokens. The spawn request, at variant index 0, is
    // left out because its command text contains a space itself.
    if (kind.index() != 0) {
      EXPECT_EQ(body->find(' '), std::string::npos) << *body;
    }
    auto read = deserialize_framed_message(*body);
    ASSERT_TRUE(read) << *body << ": " << read.error().message();
    EXPECT_EQ(read->version, 6);
    ASSERT_EQ(read->message.index(), kind.index());
    if (kind.index() == 0) {
      // Only the spawn request is compared with ==; the other kinds are compared by description,
      // after the index check has shown that the kinds match.
      EXPECT_EQ(*std::get<0>(read->message), request);
      EXPECT_NE(body->find(R"("echo \"a\"\t\u0001")"), std::string::npos) << *body;
      // An unset optional is written as an explicit null rather than left out.
      EXPECT_NE(body->find(R"("network_proxy_restricting_sid":null,"timeout_ms":1000)"), std::string::npos);
    } else {
      EXPECT_EQ(describe_runner_message(read->message), describe_runner_message(kind));
    }
  }
}

TEST(RunnerMessage, WrittenFormsAndDiagnostics) {
  EXPECT_EQ(*serialize_framed_body(framed(Terminate{})), R"({"version":6,"type":"terminate","payload":{}})");
  // 45 bytes: 13 up to the comma after the version, 19 for the type with its comma, 12 for the
  // payload and 1 for the closing brace.
  EXPECT_EQ(serialize_framed_body(framed(Terminate{}))->size(), 45u);
  EXPECT_EQ(
      *serialize_framed_body(framed(ErrorPayload{"m", ErrorStage::kSpawnChild, std::nullopt})),
      R"({"version":6,"type":"error","payload":{"message":"m","stage":"spawn_child","windows_error_code":null}})");
  // Descriptions show a kind's name around its payload; a payload without fields is the bare name,
  // strings are quoted and escaped, and an unset optional shows as None.
  EXPECT_EQ(describe_runner_message(ExitPayload{3, false}),
            "Exit { payload: ExitPayload { exit_code: 3, timed_out: false } }");
  EXPECT_EQ(describe_runner_message(Terminate{}), "Terminate { payload: EmptyPayload }");
  EXPECT_EQ(describe_runner_message(ErrorPayload{"a \"q\"", ErrorStage::kSpawnChild, std::nullopt}),
            R"(Error { payload: ErrorPayload { message: "a \"q\"", stage: SpawnChild, windows_error_code: None } })");

  SpawnRequest request;
  // The byte 0xff occurs in no valid UTF-8 text, so the path cannot be written as JSON; the writer
  // must return the error instead of replacing the byte.
  request.cwd = std::string("/w/\xff");
  request.permission_profile = protocol::DisabledProfile{};
  auto refused = serialize_framed_body(framed(std::make_shared<const SpawnRequest>(request)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPathNotUtf8);
}

}  // namespace
}  // namespace tarvo::shell_runtime
