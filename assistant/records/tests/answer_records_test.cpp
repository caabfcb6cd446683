/*
 * Checks how answer parts, references and break kinds are read, once from a finished JSON value
 * and once from text that is read member by member. Helper functions turn each result, good or
 * bad, into one line of text, so a table row needs only a reader, an input and the expected line.
 * The two routes share the wording of their errors, but only the text route can add a line and
 * column, because a parsed value no longer knows where it stood.
 */
#include "assistant/records/answer_records.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::assistant;
using tarvo::common::JsonError;
using tarvo::common::JsonReader;

// A reference holds one of two alternatives, so once the file test fails std::get cannot throw for
// lack of a web reference.
std::string describe(const Reference& reference) {
  if (const auto* file = std::get_if<FileReference>(&reference)) return fmt::format("file {} {}", file->file_id, file->path);
  const auto& web = std::get<WebReference>(reference);
  return fmt::format("web {} {}", web.label, web.url);
}

std::string describe(const std::vector<Reference>& references) {
  std::string out = "[";
  // The opening bracket already makes the length 1, so the comma appears only from the second
  // reference on.
  for (const auto& reference : references) out += (out.size() > 1 ? ", " : "") + describe(reference);
  return out + "]";
}

std::string answer(std::string_view text) {
  // The value() call means that each input must be valid JSON in itself; broken syntax would throw
  // here instead of coming back as a message to compare.
  const auto parts = deserialize_answer_parts(tarvo::common::parse_json(text).value());
  if (!parts) return parts.error().message();
  std::string out;
  for (const auto& part : *parts) {
    // The break kind's number is used as an index into the name table, so the enumerators and the
    // names must stay in the same order. Two parts come out as "a [] paragraph | b [] none".
    out += fmt::format("{}{} {} {}", out.empty() ? "" : " | ", part.content, describe(part.references),
                       tarvo::documents::kBreakKindNames[static_cast<std::size_t>(part.break_after)]);
  }
  return out.empty() ? "no parts" : out;
}

// A part with one reference and a line break after it, in each place.
std::string with_reference(std::string_view reference) {
  // Doubled braces are how fmt writes a literal brace; the single pair takes the reference as it
  // stands, so that text has to be complete JSON.
  return answer(fmt::format(R"([{{"content": "c", "references": [{}], "break_after": "line"}}])", reference));
}
std::string with_break(std::string_view break_after) {
  return answer(fmt::format(R"([{{"content": "c", "references": [], "break_after": {}}}])", break_after));
}

// A plain function pointer lets rows with different wrappers share one table; lambdas without
// captures would fit as well.
struct Case {
  std::string (*read)(std::string_view);
  std::string_view input;
  std::string_view expected;
};

// Records are accepted as objects or as arrays in field order. For a reference in array form the
// kind is taken off before the rest is counted: ["web", "L"] fails with length 1 and ["web", "L",
// "u", "x"] with length 3, where 2 is wanted. The file_id 9223372036854775808 is one more than a
// signed 64-bit integer can hold, so it is an invalid value, while 7.0 is an invalid type.
TEST(AnswerRecords, ReadsPartsFromTheFinishedAnswer) {
  const Case cases[] = {
      {answer, R"([])", "no parts"},
      {answer, R"({"content": "c"})", "invalid type: map, expected a sequence"},
      {answer, R"([{"content": "a", "references": [], "break_after": "paragraph"}, ["b", [], "none"]])",
       "a [] paragraph | b [] none"},
      {answer, R"([{"content": "a", "break_after": "none"}])", "missing field `references`"},
      {answer, R"([{"content": "a", "references": []}])", "missing field `break_after`"},
      {answer, R"([{"content": "a", "references": [], "break_after": "none", "title": "t"}])",
       "unknown field `title`, expected one of `content`, `references`, `break_after`"},
      // Members of a parsed value are read in ascending order of their names.
      {answer, R"([{"content": 1, "references": [], "break_after": "none", "zz": 0}])",
       "invalid type: integer `1`, expected a string"},
      {answer, R"([{"content": 1, "references": [], "break_after": "none", "aa": 0}])",
       "unknown field `aa`, expected one of `content`, `references`, `break_after`"},
      {answer, R"([["a", []]])", "invalid length 2, expected struct Part with 3 elements"},
      {answer, R"(["a"])", R"(invalid type: string "a", expected struct Part)"},
      {answer, R"([{"content": "a", "references": {}, "break_after": "none"}])", "invalid type: map, expected a sequence"},

      {with_reference, R"({"path": "/r/a.pdf", "file_id": 7, "kind": "file"})", "c [file 7 /r/a.pdf] line"},
      {with_reference, R"({"kind": "file", "file_id": -3, "path": "p"})", "c [file -3 p] line"},
      {with_reference, R"({"kind": "web", "label": "L", "url": "https://x"})", "c [web L https://x] line"},
      {with_reference, R"(["web", "L", "https://x"])", "c [web L https://x] line"},
      {with_reference, R"({"kind": "File", "file_id": 7, "path": "p"})", "unknown variant `File`, expected `file` or `web`"},
      {with_reference, R"({"kind": 1, "file_id": 7, "path": "p"})", "invalid type: integer `1`, expected variant identifier"},
      {with_reference, R"({"file_id": 7, "path": "p"})", "missing field `kind`"},
      {with_reference, R"({"kind": "file", "file_id": "7", "path": "p"})", R"(invalid type: string "7", expected i64)"},
      {with_reference, R"({"kind": "file", "file_id": 7.0, "path": "p"})", "invalid type: floating point `7.0`, expected i64"},
      {with_reference, R"({"kind": "file", "file_id": 9223372036854775808, "path": "p"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_reference, R"({"kind": "file", "path": "p"})", "missing field `file_id`"},
      {with_reference, R"({"kind": "web", "label": "L", "url": "u", "title": "t"})",
       "unknown field `title`, expected `label` or `url`"},
      {with_reference, R"({"kind": "web", "label": "L", "url": 5})", "invalid type: integer `5`, expected a string"},
      {with_reference, R"("https://x")", R"(invalid type: string "https://x", expected internally tagged enum Reference)"},
      {with_reference, R"([])", "missing field `kind`"},
      {with_reference, R"(["web", "L"])", "invalid length 1, expected struct variant Reference::Web with 2 elements"},
      {with_reference, R"(["web", "L", "u", "x"])", "invalid length 3, expected 2 elements in sequence"},

      {with_break, R"({"line": null})", "c [] line"},
      {with_break, R"("Line")", "unknown variant `Line`, expected one of `none`, `line`, `paragraph`"},
      {with_break, R"(null)", "invalid type: unit value, expected string or map"},
      {with_break, R"({"line": true})", "invalid type: boolean `true`, expected unit"},
      {with_break, R"({})", "invalid value: map, expected map with a single key"},
      {with_break, R"({"line": null, "none": null})", "invalid value: map, expected map with a single key"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// A streamed part is read member by member from its text, as the response
// presentation does while the answer grows.
std::string streamed_part(std::string_view text) {
  JsonReader reader(text);
  // The inner lambda exists because TRY returns early with an error, which needs a function whose
  // result is an expected; streamed_part itself returns a plain string.
  auto read = [&]() -> tl::expected<std::string, JsonError> {
    std::string out;
    TRY(reader.begin_object());
    // Each key must be followed by reading or skipping its value, or the reader would not stand at
    // the next member. The output therefore follows the order of the text.
    while (auto key = TRY(reader.next_member())) {
      if (*key == "references") out += describe(TRY(deserialize_reference_list_text(reader))) + " ";
      else if (*key == "break_after") out += tarvo::documents::kBreakKindNames[static_cast<std::size_t>(TRY(deserialize_break_kind(reader)))];
      else TRY(reader.skip_value());
    }
    TRY(reader.finish());
    return out;
  };
  // Both outcomes become a string, so a failure is compared just as a success is, position
  // included.
  const auto result = read();
  return result ? *result : result.error().message();
}

// Columns count from 1 and mostly point at the last character read. In the duplicate kind row, 39
// is the closing quote of the second key; in the row without url, 45 is the brace that ends the
// reference. A value of the wrong shape is reported before its bracket is consumed: the map given
// for references opens at column 16, and the error says 15.
TEST(AnswerRecords, ReadsStreamedMembersWithThePosition) {
  const Case cases[] = {
      {streamed_part, R"({"content": "c", "references": [{"path": "p", "file_id": 5, "kind": "file"}, ["web", "L", "u"]], "break_after": {"paragraph": null}})",
       "[file 5 p, web L u] paragraph"},
      {streamed_part, R"({"references": [], "break_after": "none"})", "[] none"},
      {streamed_part, R"({"references": [{"kind": "file", "kind": "web"}]})", "duplicate field `kind` at line 1 column 39"},
      {streamed_part, R"({"references": [{"kind": "web", "label": "L"}]})", "missing field `url` at line 1 column 45"},
      {streamed_part, R"({"references": [{"label": "L", "url": "u"}]})", "missing field `kind` at line 1 column 42"},
      {streamed_part, "{\"references\": [\n  {\"kind\": \"Web\"}]}",
       "unknown variant `Web`, expected `file` or `web` at line 2 column 16"},
      {streamed_part, R"({"references": [3]})", "invalid type: integer `3`, expected internally tagged enum Reference at line 1 column 17"},
      {streamed_part, R"({"references": {"kind": "web"}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {streamed_part, R"({"references": [["file", 9223372036854775808, "p"]]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 50"},
      {streamed_part, R"({"break_after": "Paragraph"})",
       "unknown variant `Paragraph`, expected one of `none`, `line`, `paragraph` at line 1 column 27"},
      {streamed_part, R"({"break_after": null})", "invalid type: unit value, expected string or map at line 1 column 20"},
      {streamed_part, R"({"break_after": {"line": 0}})", "invalid type: integer `0`, expected unit at line 1 column 26"},
      {streamed_part, R"({"break_after": {}})", "invalid value: map, expected map with a single key at line 1 column 18"},
  };
  // The whole message is compared, so a change in wording or in how far the reader has advanced
  // shows up here.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
