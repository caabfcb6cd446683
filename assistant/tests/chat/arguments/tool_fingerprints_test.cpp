/*
 * Checks the helpers that give tool calls stable keys and that read success or failure out of
 * results. Fingerprints hash a canonical text, so calls that differ in layout alone share a key,
 * and the download and recovery keys narrow this to the source or target of a call. The remaining
 * tables cover the error object for refused arguments, the receipt status and the summary of a web
 * search item.
 */
#include "assistant/chat/arguments/tool_fingerprints.hpp"

#include <gtest/gtest.h>

#include <string>

#include "assistant/chat/arguments/tool_arguments.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Goes through the real argument parser, so the fingerprints are computed from what a call would
// deliver. On failure the test is marked failed and continues with an empty object.
json arguments(std::string_view text) {
  auto parsed = parse_tool_arguments_json(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : json::object();
}

// Member order and blanks disappear before hashing, but the number form does not: [1,1.0] and
// [1,1] give different keys. The tool name stands in front of the hash, so equal arguments to
// list_dir and read_file stay apart.
TEST(ToolCallFingerprint, HashesTheCompactTextInKeyOrder) {
  // SHA-256 of {"a":[1,1.0],"b":1}
  const std::string expected = "read_file:e3c90ace39680e66bc38d0cc75ac59f0ef4bda228f9e2b8b9a9d6d74e85001e0";
  EXPECT_EQ(tool_call_fingerprint("read_file", arguments(R"({"b":1,"a":[1,1.0]})")), expected);
  EXPECT_EQ(tool_call_fingerprint("read_file", arguments(" {\n \"a\" : [ 1 , 1.0 ] ,\"b\":1 } ")), expected);
  EXPECT_NE(tool_call_fingerprint("read_file", arguments(R"({"b":1,"a":[1,1]})")), expected);
  EXPECT_NE(tool_call_fingerprint("list_dir", arguments(R"({"b":1,"a":[1,1.0]})")), expected);
}

// The path enters the key solely as a yes or no for a PDF target, so one.png and dir/two.jpg from
// the same URL share a fingerprint. Arguments that are not an object are treated as a null URL and
// no PDF.
TEST(DownloadSourceFingerprint, SameSourceUnlessOneSavesAReport) {
  const auto source = [](const json& call) { return download_source_fingerprint("download_image", call); };
  const json url = "https://example.org/a";
  EXPECT_EQ(source({{"url", url}, {"path", "one.png"}}), source({{"url", url}, {"path", "dir/two.jpg"}}));
  EXPECT_EQ(source({{"url", url}, {"path", "one.png"}}),
            tool_call_fingerprint("download_image:source", json::array({url, false})));
  EXPECT_EQ(source(json::array()), tool_call_fingerprint("download_image:source", json::array({nullptr, false})));

  struct Case {
    const char* path;
    bool pdf;
  };
  // The extension is taken from the last path component, ignoring case and a trailing slash. A
  // bare .pdf is a name without an extension, and report.pdf/.. ends in .. and so does not count.
  const Case cases[] = {
      {"out/report.PDF", true}, {"C:\\reports\\q3.Pdf", true}, {"out/report.pdf/", true},
      {".pdf", false},          {"x.pdf.txt", false},          {"..", false},
      {"report.pdf/..", false}, {"report.pdfx", false},        {"reportpdf", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source({{"url", url}, {"path", c.path}}),
              tool_call_fingerprint("download_image:source", json::array({url, c.pdf})))
        << c.path;
  }
}

// The browser instance is written as JSON text, so a missing one appears as null and a named one
// keeps its quotes. Browser calls are keyed by a string tab_id and do not fall back to path. For
// other tools path comes before file_id, which must be an integer within signed 64 bits:
// 9223372036854775808 is one too large.
TEST(RecoveryTargetKey, BrowserTabsFilesAndDocuments) {
  struct Case {
    const char* name;
    const char* tool;
    const char* arguments;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"browser without instance", "browser", R"({"tab_id":"t1"})", "browser:null:t1"},
      {"browser with instance", "browser", R"({"tab_id":"t1","browser_instance":"edge"})", R"(browser:"edge":t1)"},
      {"numeric tab", "browser", R"({"tab_id":7,"path":"a"})", std::nullopt},
      {"path wins over file_id", "read_file", R"({"path":"/a/b.txt","file_id":3})", "file:/a/b.txt"},
      {"file_id", "document_outline", R"({"file_id":-3})", "document:-3"},
      {"float file_id", "document_outline", R"({"file_id":7.0})", std::nullopt},
      {"file_id beyond 64-bit signed", "document_outline", R"({"file_id":9223372036854775808})", std::nullopt},
      {"nothing to key", "read_file", R"({"query":"x"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recovery_target_key(c.tool, json::parse(c.arguments)), c.key) << c.name;
  EXPECT_EQ(recovery_target_key("read_file", json::array({"path"})), std::nullopt);
}

TEST(InvalidToolArgumentsError, WrapsTheMessageInKeyOrder) {
  EXPECT_EQ(invalid_tool_arguments_error("bad").dump(),
            R"({"code":"invalid_tool_arguments","effect_state":"none","error":"bad"})");
}

// An error member counts as failure unless it is null, false or an empty string, so even 0 and {}
// fail. The flags need a real boolean: "ok":"false" is a string and passes. An exit_code fails as
// a nonzero integer such as 1 or -1, while 1.0 is not read as one. Status words are
// case-sensitive, and a result that is not an object succeeds.
TEST(ToolReceiptStatus, FirstFailingRuleDecides) {
  struct Case {
    const char* result;
    bool success;
  };
  const Case cases[] = {
      {R"({"error":""})", true},
      {R"({"error":"boom"})", false},
      {R"({"error":null,"ok":true})", true},
      {R"({"error":false})", true},
      {R"({"error":true})", false},
      {R"({"error":0})", false},
      {R"({"error":{}})", false},
      {R"({"ok":false})", false},
      {R"({"ok":"false"})", true},
      {R"({"success":false})", false},
      {R"({"isError":true})", false},
      {R"({"isError":false})", true},
      {R"({"verified":false})", false},
      {R"({"status":"ok","exit_code":0})", true},
      {R"({"exit_code":1})", false},
      {R"({"exit_code":2})", false},
      {R"({"status":"timed_out"})", false},
      {R"({"exit_code":-1})", false},
      {R"({"exit_code":1.0})", true},
      {R"({"exit_code":18446744073709551615})", true},
      {R"({"receipt":{"completion":"failed"}})", false},
      {R"({"receipt":{"completion":"done"}})", true},
      {R"({"status":"failed_static_audit"})", false},
      {R"({"status":"uv_missing"})", false},
      {R"({"status":"Failed"})", true},
      {R"("failed")", true},
      {R"([{"error":"x"}])", true},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_receipt_status(json::parse(c.result)), c.success) << c.result;
}

// The action's members form the base and the outcome's own are written over them. An incomplete
// search whose action says ok true therefore ends with ok false, and a completed one replaces the
// action's status x. Unrecognised or non-string statuses become unknown and unconfirmed, with no
// ok member, and an action that is not an object is ignored.
TEST(WebSearchOutcome, StatusKindsAndTheActionUnderneath) {
  struct Case {
    const char* item;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"status":"in_progress"})", R"({"outcome":"unconfirmed","status":"unknown"})"},
      {R"({"status":"incomplete","action":{"query":"q","ok":true}})",
       R"({"error_code":"request_failed","ok":false,"query":"q","status":"failed"})"},
      {R"({"status":"cancelled"})", R"({"error_code":"request_failed","ok":false,"status":"failed"})"},
      {R"({"status":"completed","action":{"type":"search","status":"x"}})",
       R"({"ok":true,"status":"completed","type":"search"})"},
      {R"({"status":7,"action":"search"})", R"({"outcome":"unconfirmed","status":"unknown"})"},
  };
  // Both sides are compared as parsed JSON, so the member order in the table has no effect.
  for (const Case& c : cases) EXPECT_EQ(web_search_outcome(json::parse(c.item)), json::parse(c.outcome)) << c.item;
  EXPECT_EQ(result_status_kind(json::parse(R"({"status":"failed"})")), "failed");
  EXPECT_EQ(result_status_kind(json::object()), "unknown");
}

}  // namespace
}  // namespace tarvo::assistant
