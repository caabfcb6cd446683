// The records both browser programs share, read and written by the rules
// each side relies on: identifiers, socket addresses, discovery records,
// request lines and responses.

#include "browser/bridge/host_records.hpp"

#include "common/crypto/blake3.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::browser {
namespace {

// Encodes and decodes the records exchanged between the desktop program, the host and the
// extension, comparing exact text on the way out and accepted or refused input on the way in. The
// runtime folder and the instance identifier together determine a socket address, and an endpoint
// record is accepted only if its address and secret file agree with them. Request and response
// lines follow the same pattern: unknown members are dropped, absent optional ones get defaults,
// and malformed input comes back as an error value. Because the expected strings are literal, a
// change in member order or wording fails here.
const std::filesystem::path kRuntime = "/home/u/.tarvo/browser";

class HostRecords : public ::testing::Test {
 protected:
  // Socket addresses start from this variable, so the fixture fixes it to keep the expected paths
  // the same on every machine.
  tarvo::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", "/run/user/1000"};
};

TEST_F(HostRecords, InstanceIdentifiers) {
  // The number must fit 32 bits: 4294967295 is the largest accepted, and one more is refused
  // instead of wrapping to 0. A single plus sign is allowed, but a minus, a second plus, a space,
  // trailing text or a capital in the prefix is not.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"native-10", 10u},          {"native-4294967295", 4294967295u}, {"native-4294967296", std::nullopt},
      {"native-", std::nullopt},   {"native-+1", 1u},       {"native--1", std::nullopt},
      {"native-1x", std::nullopt}, {"Native-1", std::nullopt}, {"native-++1", std::nullopt},        {"native- 1", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(instance_pid(text), pid) << text;
  EXPECT_EQ(instance_id_for(77), "native-77");
}

TEST_F(HostRecords, SocketAddressIsDerivedFromTheRuntimeFolder) {
  // The folder enters the name as the first 20 hex digits of its BLAKE3 hash, so that part keeps
  // its length however long the folder's path is.
  const std::string hash = common::blake3_hex(kRuntime.string()).substr(0, 20);
  EXPECT_EQ(browser_pipe_name(kRuntime, "native-7"), "/run/user/1000/tarvo-browser/" + hash + "-native-7.sock");
  // Hosts of one folder differ only after the shared part.
  EXPECT_EQ(browser_pipe_name(kRuntime, "native-8"), "/run/user/1000/tarvo-browser/" + hash + "-native-8.sock");
  // The hash is taken over the path's text, so a folder with letters outside ASCII needs no
  // special treatment.
  const std::filesystem::path other = "/home/u/Документы/browser";
  EXPECT_EQ(browser_pipe_name(other, "native-7"),
            "/run/user/1000/tarvo-browser/" + common::blake3_hex(other.string()).substr(0, 20) + "-native-7.sock");
  // This overrides the fixture's value until the test ends. Without a session runtime folder the
  // socket moves into "connections" under the browser's own runtime folder, while the file name
  // stays the same.
  tarvo::testing::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(browser_pipe_name(kRuntime, "native-7"), (kRuntime / "connections" / (hash + "-native-7.sock")).string());
}

TEST_F(HostRecords, EndpointRecords) {
  const Endpoint written{"native-42", browser_pipe_name(kRuntime, "native-42"), "native-42.secret", "2.0",
                         BrowserKind::chrome};
  const std::string line = encode_endpoint(written);
  // Members are written in this fixed order, without spaces; reading accepts them in another
  // order, as the edge case below shows.
  EXPECT_EQ(line, "{\"instance_id\":\"native-42\",\"address\":\"" + written.address +
                      "\",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"2.0\",\"browser\":\"chrome\"}");
  EXPECT_EQ(decode_endpoint(line, kRuntime), written);

  const std::string address = "\"address\":\"" + written.address + "\"";
  // Supplies the instance identifier, so most cases spell out only the members they vary. Cases
  // that change the identifier or the order write the whole record.
  const auto record = [&](const std::string& members) { return "{\"instance_id\":\"native-42\"," + members + "}"; };
  struct Case {
    const char* what;
    std::string text;
    bool read;
    // An absent browser and an explicit null both read as no value, so cases without a known
    // browser leave this at its default.
    std::optional<BrowserKind> browser = std::nullopt;
  };
  // Unknown members are ignored, but a repeated known one is refused even when both copies agree.
  // The address is checked against the one derived from the runtime folder and identifier, so a
  // well-formed address under "/elsewhere" fails. In the case beyond 32 bits the address and
  // secret file match the identifier, which leaves the number's range as the reason for refusal.
  const Case cases[] = {
      {"no browser", record(address + ",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"2.0\""), true},
      {"browser null, extra member",
       record(address + ",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"3\",\"browser\":null,\"x\":[1]"),
       true},
      {"edge, members in another order",
       "{\"browser\":\"edge\",\"protocol_version\":\"2.0\",\"secret_file\":\"native-42.secret\"," + address +
           ",\"instance_id\":\"native-42\"}",
       true, BrowserKind::edge},
      {"64-byte version", record(address + ",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"" +
                                 std::string(64, 'v') + "\""),
       true},
      {"65-byte version", record(address + ",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"" +
                                 std::string(65, 'v') + "\""),
       false},
      {"duplicated member",
       record(address + "," + address + ",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"2.0\""), false},
      {"secret file in a folder",
       record(address + ",\"secret_file\":\"x/native-42.secret\",\"protocol_version\":\"2.0\""), false},
      {"secret file of another instance",
       record(address + ",\"secret_file\":\"native-43.secret\",\"protocol_version\":\"2.0\""), false},
      {"address of another runtime folder",
       record("\"address\":\"" + browser_pipe_name("/elsewhere", "native-42") +
              "\",\"secret_file\":\"native-42.secret\",\"protocol_version\":\"2.0\""),
       false},
      {"version as a number", record(address + ",\"secret_file\":\"native-42.secret\",\"protocol_version\":2.0"),
       false},
      {"identifier beyond 32 bits",
       "{\"instance_id\":\"native-4294967296\",\"address\":\"" + browser_pipe_name(kRuntime, "native-4294967296") +
           "\",\"secret_file\":\"native-4294967296.secret\",\"protocol_version\":\"2.0\"}",
       false},
      {"array form", "[\"native-42\",\"" + written.address + "\",\"native-42.secret\",\"2.0\"]", false},
  };
  for (const auto& c : cases) {
    auto read = decode_endpoint(c.text, kRuntime);
    EXPECT_EQ(read.has_value(), c.read) << c.what;
    if (read) {
      EXPECT_EQ(read->browser, c.browser) << c.what;
    } else {
      EXPECT_EQ(read.error().kind(), BrowserError::Kind::json) << c.what;
    }
  }
}

TEST_F(HostRecords, RequestLinesAsTheHostReadsThem) {
  // Only the secret, id and method are required, and the line may end in CR LF. The secret is kept
  // exactly, including its spaces and the escaped line feed, so neither side may trim it.
  auto minimal = read_host_request("{\"secret\":\" s \\n\",\"id\":\"r1\",\"method\":\"browser.ping\"}\r\n");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().error.value_or("");
  EXPECT_EQ(minimal->secret, " s \n");
  EXPECT_TRUE(minimal->request.params.is_null());
  EXPECT_EQ(minimal->request.deadline_ms, 0u);
  EXPECT_EQ(minimal->request.protocol_version, "");
  // The text for the extension leaves the secret out and writes the defaults explicitly, so its
  // five members are present even for a minimal request.
  EXPECT_EQ(encode_native_request(minimal->request),
            "{\"id\":\"r1\",\"method\":\"browser.ping\",\"params\":null,\"deadline_ms\":0,\"protocol_version\":\"\"}");

  // The deadline is the largest unsigned 64-bit value, which a double could not hold exactly, so
  // it has to stay an integer throughout. The unknown "x" disappears and the keys inside params
  // come out sorted, while the request's own members keep their fixed order.
  auto full = read_host_request(
      "{\"x\":1,\"protocol_version\":\"2.0\",\"deadline_ms\":18446744073709551615,\"params\":{\"z\":1,\"a\":{\"d\":1,"
      "\"c\":2}},\"method\":\"browser.hello\",\"id\":\"r2\",\"secret\":\"k\"}\n");
  ASSERT_TRUE(full.has_value()) << full.error().error.value_or("");
  EXPECT_EQ(encode_native_request(full->request),
            "{\"id\":\"r2\",\"method\":\"browser.hello\",\"params\":{\"a\":{\"c\":2,\"d\":1},\"z\":1},"
            "\"deadline_ms\":18446744073709551615,\"protocol_version\":\"2.0\"}");
  HostRequest round{"k", full->request};
  EXPECT_EQ(read_host_request(encode_host_request(round))->request.params, full->request.params);

  const std::string head = "{\"secret\":\"k\",\"id\":\"r\",\"method\":\"m\"";
  // The deadline must be written as a plain integer: 1e3 is refused although it equals 1000.
  // Repeated members, a wrongly typed id, a missing secret, trailing text, the array form, an
  // empty line and an unclosed object are refused as well.
  const std::string refused[] = {
      head + ",\"deadline_ms\":-1}",   head + ",\"deadline_ms\":1.5}", head + ",\"deadline_ms\":1e3}",
      "{\"secret\":\"k\",\"id\":7,\"method\":\"m\"}", head + ",\"id\":\"again\"}", head + ",\"secret\":\"k\"}",
      head + "} x",                    "[\"k\",\"r\",\"m\"]",          "\n",
      "{\"id\":\"r\",\"method\":\"m\"}", head + ",\"params\":{}",
  };
  for (const auto& line : refused) {
    auto read = read_host_request(line);
    ASSERT_FALSE(read.has_value()) << line;
    // The error carries the fixed id "invalid" even where the line held a usable id such as "r",
    // so a caller cannot match a refusal to its request by id.
    EXPECT_EQ(read.error().id, "invalid") << line;
    EXPECT_FALSE(read.error().ok);
    EXPECT_TRUE(read.error().error.value_or("").starts_with("invalid request: ")) << line;
  }
  EXPECT_EQ(*read_host_request("[1]").error().error, "invalid request: invalid type: sequence, expected struct HostRequest at line 1 column 0");

  // The limit counts the line feed.
  std::string exact = head + ",\"params\":\"" ;
  // The 3 reserves room for the closing quote, the brace and the line feed. With a limit L and H
  // bytes so far, the total is H + (L - H - 3) + 3 = L.
  exact += std::string(kRequestLineLimit - exact.size() - 3, 'p') + "\"}\n";
  ASSERT_EQ(exact.size(), kRequestLineLimit);
  EXPECT_TRUE(read_host_request(exact).has_value());
  // One space before the line feed keeps the JSON valid but makes the line one byte longer than
  // the limit, so size alone causes the refusal, and with its own message.
  const std::string longer = exact.substr(0, exact.size() - 1) + " \n";
  EXPECT_EQ(read_host_request(longer).error(), failed_response("invalid", "request too large"));
}

TEST_F(HostRecords, ResponsesAreWrittenAnew) {
  // Inside the result a repeated key is tolerated and the last one wins, so "b" becomes 3, and the
  // keys are sorted on writing. Repeating one of the response's own members is an error, as the
  // list below shows with "id".
  auto answer = decode_browser_response("{\"id\":\"r\",\"ok\":true,\"result\":{\"b\":1,\"a\":2,\"b\":3},\"x\":0}");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(encode_browser_response(*answer), "{\"id\":\"r\",\"ok\":true,\"result\":{\"a\":2,\"b\":3},\"error\":null}");
  auto bare = decode_browser_response(" {\"ok\":false,\"id\":\"r\"} ");
  ASSERT_TRUE(bare.has_value());
  // A missing result reads as null and a missing error as no value; spaces around the object do
  // not matter.
  EXPECT_EQ(*bare, (BrowserResponse{"r", false, nullptr, std::nullopt, {}}));

  // Both id and ok are required and must have the right type, nothing may follow the object, and
  // error must be text when it is an object's place, as the last case shows.
  for (const std::string text : {"  ", "{\"id\":1,\"ok\":true}", "{\"id\":\"r\"}", "{\"id\":\"r\",\"id\":\"s\",\"ok\":true}",
                                 "{\"id\":\"r\",\"ok\":true} {}", "{\"id\":\"r\",\"ok\":\"yes\"}",
                                 "{\"id\":\"r\",\"ok\":true,\"error\":{}}"}) {
    auto read = decode_browser_response(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), BrowserError::Kind::json) << text;
  }
  // A missed deadline still carries a structured result although ok is false: the effect is
  // reported as unknown, so a caller must not treat the failure as proof that nothing happened.
  EXPECT_EQ(encode_browser_response(deadline_response("r9")),
            "{\"id\":\"r9\",\"ok\":false,\"result\":{\"code\":\"deadline_exceeded\",\"effect_state\":\"unknown\","
            "\"recovery\":\"Observe and verify outcome; do not automatically repeat input\"},"
            "\"error\":\"browser deadline exceeded; cancellation sent\"}");
  EXPECT_EQ(encode_browser_response(unauthorized_response()),
            "{\"id\":\"unauthorized\",\"ok\":false,\"result\":null,\"error\":\"native host authentication failed\"}");
}

// The host passes the extension's result on as written, after the same
// checks; the desktop program's reading of the line is what it would have
// been had the host rebuilt it.
TEST_F(HostRecords, TheHostPassesResultsOnAsWritten) {
  struct Case {
    std::string result;
    std::string line_result;
  };
  // Relaying keeps key order, repeated keys and inner spacing, which decoding and encoding again
  // would not. An escaped \n inside a string is ordinary text and stays; only real line breaks
  // between tokens are removed.
  const std::vector<Case> cases = {
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"b\":1,\"a\":2,\"b\":3}"},
      {"[1, \"two\\nlines\", {\"x\": null}]", "[1, \"two\\nlines\", {\"x\": null}]"},
      {"\"text\"", "\"text\""},
      // A line break between tokens would end the response line early.
      {"{\"a\":\n1,\r\n\"b\":[true]}", "{\"a\":1,\"b\":[true]}"},
  };
  for (const Case& each : cases) {
    // The spaces around the result and the unknown "x" are there to show that just the result's
    // own text is carried over.
    const std::string answer = "{\"id\":\"r\",\"ok\":true,\"result\": " + each.result + " ,\"x\":0}";
    auto relayed = decode_relayed_response(answer);
    ASSERT_TRUE(relayed.has_value()) << each.result << ": " << relayed.error().message();
    const std::string line = encode_browser_response(*relayed);
    EXPECT_EQ(line, "{\"id\":\"r\",\"ok\":true,\"result\":" + each.line_result + ",\"error\":null}") << each.result;
    EXPECT_EQ(line.find('\n'), std::string::npos) << each.result;
    auto read = decode_browser_response(line);
    auto rebuilt = decode_browser_response(answer);
    ASSERT_TRUE(read.has_value() && rebuilt.has_value()) << each.result;
    // Both readings must agree although the texts differ: for the first case each one ends up as
    // {"a":2,"b":3}.
    EXPECT_EQ(*read, *rebuilt) << each.result;
  }

  auto failed = decode_relayed_response("{\"ok\":false,\"id\":\"r\",\"error\":\"no tab\"}");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(encode_browser_response(*failed), "{\"id\":\"r\",\"ok\":false,\"result\":null,\"error\":\"no tab\"}");
  // Passing text on does not skip validation: a syntax error deep inside the result is refused
  // before it can reach the response line.
  for (const std::string text : {"{\"id\":\"r\",\"ok\":true,\"result\":{\"a\":}}", "{\"id\":\"r\",\"ok\":true,\"result\":[1,]}",
                                 "{\"id\":\"r\",\"ok\":true,\"result\":\"open}", "{\"id\":\"r\",\"ok\":true,\"result\":1} {}",
                                 "{\"id\":1,\"ok\":true,\"result\":{}}"}) {
    auto read = decode_relayed_response(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), BrowserError::Kind::json) << text;
  }
}

TEST(BrowserErrorTexts, EveryKindShowsItsText) {
  // Most kinds put a fixed prefix before their detail, and remote data is appended as compact
  // JSON. The io and json kinds show their text alone, so it has to make sense without a prefix.
  const std::pair<BrowserError, std::string> cases[] = {
      {BrowserError::extension_unavailable(),
       "Tarvo browser extension is unavailable; connect your browser in Settings → Connections"},
      {BrowserError::timeout("deadline exceeded"), "browser operation timed out: deadline exceeded"},
      {BrowserError::protocol("response too large"), "browser protocol error: response too large"},
      {BrowserError::cancelled(), "browser request cancelled"},
      {BrowserError::remote_data({{"a", 1}}), "browser operation failed: {\"a\":1}"},
      {BrowserError::remote("x"), "browser provider error: x"},
      {BrowserError::io("Broken pipe"), "Broken pipe"},
      {BrowserError::json("EOF while parsing a value at line 1 column 0"), "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace tarvo::browser
