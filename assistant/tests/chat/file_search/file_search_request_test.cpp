/*
 * Pins down the pure parts of a file search, with no store and no files on disk. Most rows run
 * JSON arguments through read_file_search_request and compare a one-line summary of the request,
 * or the error text, with the expected string. The later tests take up the steps that work on
 * results: writing and filtering time evidence, comparing extensions, and ordering entries. Tests
 * that depend on local time set TZ first, because day bounds and local time texts follow the zone
 * of the process.
 */
#include "assistant/chat/file_search/date_text.hpp"
#include "assistant/chat/file_search/extension_match.hpp"
#include "assistant/chat/file_search/file_search_request.hpp"
#include "assistant/chat/file_search/time_evidence.hpp"
#include "assistant/records/file_result_order.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A short account of the normalised request, so one table covers every
// argument: only what differs from the defaults is named.
std::string summary(const tl::expected<FileSearchRequest, std::string>& read) {
  // A refusal becomes text as well, so accepted and refused arguments can share one table.
  if (!read) return "error: " + read.error();
  const FileSearchRequest& request = *read;
  std::string text;
  // Parts are joined in the order of the code below, not of the arguments: offset, include_hidden
  // and sort_by come out as "sort=Name hidden offset=30".
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (!request.extensions.empty()) {
    std::string list;
    for (const std::string& extension : request.extensions) list += (list.empty() ? "" : ",") + extension;
    add("ext=" + list);
  }
  if (request.substring) add("substring=" + *request.substring);
  // The pattern's text is not shown here, just that one was compiled; a pattern that fails to
  // compile shows up as a substring with the fallback mark.
  if (request.name_regex) add("regex");
  if (request.regex_did_not_compile) add("regex-fallback");
  if (request.min_size) add("min=" + std::to_string(*request.min_size));
  if (request.max_size) add("max=" + std::to_string(*request.max_size));
  if (request.time_field) add("field=" + *request.time_field);
  if (request.window_start) add("start=" + std::to_string(*request.window_start));
  if (request.window_end) add("end=" + std::to_string(*request.window_end));
  if (request.day) add("day=" + *request.day);
  if (request.doc_type) add("doc_type=" + *request.doc_type);
  if (request.sort_by != kDefaultSortOrder) add("sort=" + request.sort_by);
  if (request.max_depth != kDefaultMaxDepth) add("depth=" + std::to_string(request.max_depth));
  if (request.include_hidden) add("hidden");
  if (request.offset != 0) add("offset=" + std::to_string(request.offset));
  if (request.limit != kDefaultPageLimit) add("limit=" + std::to_string(request.limit));
  return text;
}

TEST(FileSearchRequest, NormalisesArgumentsOrRefusesThemWithTheParserTexts) {
  // With UTC as the local zone, local midnights fall on multiples of 86400 seconds, which keeps
  // the expected bounds easy to check.
  const tarvo::testing::ScopedEnv zone("TZ", "UTC");
  // 2024-05-01T12:00:00Z.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1714564800));
  struct Case {
    // Kept as JSON text and parsed in the loop, so that null, fractions and the largest unsigned
    // 64-bit number arrive just as a parser delivers them.
    const char* arguments;
    // An empty string means that the summary found nothing different from the defaults.
    std::string expected;
  };
  // Numbers out of range are pulled in or dropped: limit 500 becomes 200, max_depth 0 becomes 1
  // and 100 becomes 64, while limit 0 or -3 and max_depth 2.5 leave the default. Values of the
  // wrong type count as absent, but a bad date, an unknown time_field or crossed bounds refuse the
  // request. April 31 and April 32 fail with different texts, because 31 is a possible day number
  // and 32 is not.
  const Case cases[] = {
      {R"({})", ""},
      {R"(null)", ""},
      {R"({"limit":0})", ""},
      {R"({"limit":500})", "limit=200"},
      {R"({"limit":-3})", ""},
      {R"({"limit":7})", "limit=7"},
      {R"({"max_depth":0})", "depth=1"},
      {R"({"max_depth":100})", "depth=64"},
      {R"({"max_depth":2.5})", ""},
      {R"({"offset":30,"include_hidden":true,"sort_by":"Name"})", "sort=Name hidden offset=30"},
      {R"({"include_hidden":"yes","offset":-1})", ""},
      {R"({"min_size_bytes":10,"max_size_bytes":10})", "min=10 max=10"},
      {R"({"min_size_bytes":11,"max_size_bytes":10})", "error: min_size_bytes must not exceed max_size_bytes"},
      {R"({"min_size_bytes":-1,"max_size_bytes":18446744073709551615})", "max=18446744073709551615"},
      {R"({"time_field":"Modified"})", "error: invalid time_field"},
      {R"({"time_field":null})", ""},
      {R"({"time_field":"created"})", "field=created"},
      {R"({"day":"today","time_after":"2024-01-01T00:00:00Z"})",
       "error: day and explicit time bounds are mutually exclusive"},
      {R"({"day":"today","time_after":null})", "field=modified start=1714521600 end=1714608000 day=2024-05-01"},
      {R"({"day":"yesterday","time_field":"indexed"})", "field=indexed start=1714435200 end=1714521600 day=2024-04-30"},
      {R"({"day":"2024-2-9"})", "field=modified start=1707436800 end=1707523200 day=2024-02-09"},
      {R"({"day":"Today"})", "error: input contains invalid characters"},
      {R"({"day":"2024-13-01"})", "error: input is out of range"},
      {R"({"day":"2023-02-29"})", "error: no possible date and time matching input"},
      {R"({"day":"2024-04-31"})", "error: no possible date and time matching input"},
      {R"({"day":"2024-02-29"})", "field=modified start=1709164800 end=1709251200 day=2024-02-29"},
      {R"({"day":"2024-04-32"})", "error: input is out of range"},
      {R"({"time_after":"2024-02-30T10:00:00Z"})", "error: no possible date and time matching input"},
      {R"({"time_after":"2024-02-29T10:00:00Z"})", "field=modified start=1709200800"},
      {R"({"day":"2024-05"})", "error: premature end of input"},
      {R"({"day":"2024-05-01x"})", "error: trailing input"},
      {R"({"day":"tomorrow"})", "error: input contains invalid characters"},
      {R"({"time_after":"2024-05-01"})", "error: premature end of input"},
      {R"({"time_after":"2024-05-01T10:00:00+02:00"})", "field=modified start=1714550400"},
      {R"({"time_after":"2024-05-01t10:00:00.999z","time_before":"2024-05-01 10:00:01-00:00"})",
       "field=modified start=1714557600 end=1714557601"},
      {R"({"time_before":"2024-05-01T10:00:00+24:00"})", "error: input is out of range"},
      {R"({"time_before":"2024-05-01T10:00:00"})", "error: premature end of input"},
      {R"({"time_before":"2024-05-01T10:00:00Zz"})", "error: trailing input"},
      {R"({"time_after":"2024-05-01T10:00:00Z","time_before":"2024-05-01T10:00:00Z"})",
       "error: time_after must precede time_before"},
      {R"({"time_after":7,"time_field":"downloaded"})", "field=downloaded"},
      {R"({"extensions":[" .PDF ","..docx","",7]})", "ext=pdf,docx"},
      {R"({"extensions":"pdf"})", ""},
      {R"({"name_contains":"BuDget"})", "substring=budget"},
      {R"j({"name_regex":"report(?=2024)"})j", "substring=report(?=2024) regex-fallback"},
      {R"({"name_regex":"(a)\\1","name_contains":"Plan"})", "substring=plan regex-fallback"},
      {R"({"name_regex":"^Q[1-4]","name_contains":"budget"})", "regex"},
      {R"({"name_contains":"","name_regex":""})", ""},
      {R"({"doc_type":"","topic_cluster":7})", "doc_type="},
  };
  // Two groups of rows need a closer look. A time loses its fraction and is moved to UTC, so 10:00
  // at +02:00 is 08:00 UTC, or 1714550400. RE2 has no lookahead or backreferences, so such a
  // pattern falls back to a lower-case substring search for its own text, unless name_contains is
  // given, which then supplies the substring. A pattern that compiles displaces name_contains.
  for (const Case& c : cases) {
    EXPECT_EQ(summary(read_file_search_request(json::parse(c.arguments), {}, now)), c.expected) << c.arguments;
  }
}

TEST(FileSearchRequest, RefusesADayWhoseLocalMidnightIsSkipped) {
  // On 2018-11-04 clocks in this zone jumped from 00:00 to 01:00, so that day has no midnight to
  // start from. The next day is ordinary and starts at 02:00 UTC, the zone then being two hours
  // behind.
  const tarvo::testing::ScopedEnv zone("TZ", "America/Sao_Paulo");
  EXPECT_EQ(summary(read_file_search_request(json{{"day", "2018-11-04"}}, {})),
            "error: ambiguous/missing local midnight");
  EXPECT_EQ(summary(read_file_search_request(json{{"day", "2018-11-05"}}, {})),
            "field=modified start=1541383200 end=1541469600 day=2018-11-05");
}

TEST(FileSearchRequest, CompiledPatternIgnoresCaseAndMatchesAnywhere) {
  const auto read = read_file_search_request(json{{"name_regex", "q[1-4]_Budget"}}, {});
  // Both the request and its pattern must be present before the pattern is dereferenced below.
  ASSERT_TRUE(read && read->name_regex);
  EXPECT_TRUE(RE2::PartialMatch("2024-Q3_budget.xlsx", *read->name_regex));
  EXPECT_FALSE(RE2::PartialMatch("2024-Q5_budget.xlsx", *read->name_regex));
}

TEST(FileTimeEvidence, WritesBothClocksOrNullOutsideTheWritableYears) {
  // POSIX zone strings count hours west of Greenwich, so -2 here means two hours ahead of UTC,
  // under the name +0200.
  const tarvo::testing::ScopedEnv zone("TZ", "<+0200>-2");
  struct Case {
    std::int64_t seconds;
    const char* expected;
  };
  // 253402300800 is the first second of the year 10000, which does not fit a four-digit year: both
  // texts become null while the number is kept. The whole dump can be compared as text because
  // nlohmann::json writes object keys in sorted order.
  const Case cases[] = {
      {0,
       R"({"source":"filesystem_modified","time_local":"1970-01-01T02:00:00+02:00","time_utc":"1970-01-01T00:00:00+00:00","timestamp":0})"},
      {-1,
       R"({"source":"filesystem_modified","time_local":"1970-01-01T01:59:59+02:00","time_utc":"1969-12-31T23:59:59+00:00","timestamp":-1})"},
      {1714566896,
       R"({"source":"filesystem_modified","time_local":"2024-05-01T14:34:56+02:00","time_utc":"2024-05-01T12:34:56+00:00","timestamp":1714566896})"},
      {253402300800, R"({"source":"filesystem_modified","time_local":null,"time_utc":null,"timestamp":253402300800})"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_file_time(c.seconds, kSourceFilesystemModified).dump(), c.expected);
  const auto now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1714566896) + std::chrono::milliseconds(250));
  // Milliseconds are written when they are not zero; the whole second below has no fraction at
  // all.
  EXPECT_EQ(local_time_text(now), "2024-05-01T14:34:56.250+02:00");
  EXPECT_EQ(local_time_text(std::chrono::system_clock::time_point(std::chrono::seconds(1714566896))),
            "2024-05-01T14:34:56+02:00");
}

TEST(FileTimeEvidence, KeepsOnlyIntegerTimestampsInsideTheWindow) {
  json evidence =
      json::array({json{{"timestamp", 10}}, json{{"timestamp", 20}}, json{{"timestamp", 19}}, json{{"timestamp", 10.5}},
                   json{{"timestamp", 18446744073709551615ULL}}, json(3), json::object(), json{{"timestamp", 9}}});
  // The window takes in its start and leaves out its end, so 10 and 19 stay while 20 and 9 go. The
  // fraction, the huge unsigned number, the bare 3 and the empty object go as well, and the order
  // of the rest is kept.
  retain_evidence_in_window(evidence, 10, 20);
  EXPECT_EQ(evidence.dump(), R"([{"timestamp":10},{"timestamp":19}])");
  json unbounded = json::array({json{{"timestamp", -5}}, json{{"timestamp", "x"}}});
  // Without bounds the type check still applies: -5 stays and the string goes.
  retain_evidence_in_window(unbounded, std::nullopt, std::nullopt);
  EXPECT_EQ(unbounded.dump(), R"([{"timestamp":-5}])");
}

TEST(FileExtensionMatch, ComparesOnlyTheTextAfterTheLastDot) {
  struct Case {
    const char* path;
    std::vector<std::string> extensions;
    bool expected;
  };
  // An empty list accepts the file whatever its name, while a list holding an empty string does
  // not match "..". A leading dot starts a name and not an extension, so .env does not match env,
  // and "tar.gz" cannot match because gz alone is compared. An extension that is not valid UTF-8
  // matches nothing, even itself.
  const Case cases[] = {
      {"/w/Report.Pdf", {"pdf"}, true}, {"/w/Report.Pdf", {"PDF"}, true},   {"/w/a.tar.gz", {"tar.gz"}, false},
      {"/w/a.tar.gz", {"gz"}, true},    {"/w/.env", {"env"}, false},        {"/w/.env", {}, true},
      {"/w/..", {""}, false},           {"/w/notes", {"txt", "md"}, false}, {"/w/bad.\xff", {"\xff"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_matches(c.path, c.extensions), c.expected) << c.path;
}

TEST(FileResultOrder, OrdersByTheChosenKeyThenByPathBytes) {
  const json big = {{"path", "/w/b"}, {"size", 30}, {"mtime", 5}, {"indexed_at", 1}};
  const json small = {{"path", "/w/a"}, {"size", 10}, {"mtime", 5}};
  const json fractional = {{"path", "/w/c"}, {"size", 12.5}, {"mtime", 9}};
  const json huge = {{"path", "/w/d"}, {"size", 18446744073709551615ULL}};
  const json upper = {{"path", "/w/B"}};
  const json longer = {{"path", "/w/b.txt"}};
  const json pathless = {{"size", 1}};
  struct Case {
    const char* sort_by;
    // References to the entries above, which must therefore outlive the table.
    const json& a;
    const json& b;
    bool expected;
  };
  // Sizes of 12.5 and 18446744073709551615 do not rank by their value: 10 comes before 12.5 under
  // largest, and the huge one does not come first. "Name" is not a known key and sorts by
  // modification time, so 9 precedes 5 although path c follows a. Equal or missing keys fall back
  // to the path, where B precedes a by byte value and a missing path comes first.
  const Case cases[] = {
      {"largest", big, small, true},
      {"largest", small, fractional, true},
      {"largest", fractional, huge, true},
      {"smallest", fractional, small, true},
      {"smallest", small, big, true},
      {"recently_modified", small, big, true},
      {"recently_modified", fractional, small, true},
      {"Name", fractional, small, true},
      {"recently_indexed", big, small, true},
      {"recently_indexed", small, fractional, true},
      {"name", upper, small, true},
      {"name", big, longer, true},
      {"name", pathless, small, true},
      {"name", small, small, false},
      {"name", pathless, pathless, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_result_sorts_before(c.sort_by, c.a, c.b), c.expected) << c.sort_by << " " << c.a << " " << c.b;
    // An order used for sorting must not hold both ways round. Rows expecting false compare an
    // entry with itself, so they have no reverse to check.
    if (c.expected) {
      EXPECT_FALSE(file_result_sorts_before(c.sort_by, c.b, c.a)) << c.sort_by << " " << c.a;
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant
