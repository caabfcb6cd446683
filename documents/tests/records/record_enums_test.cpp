/*
 * Runs enum readers over JSON and compares the numeric value or the exact failure message. Two
 * routes are covered: readers that take an already parsed value, and readers that pull from a
 * JsonReader over raw text. The first route reports failures without a position; the second adds
 * line and column, and also shows how much input was left unread. Small wrappers bring all readers
 * to one signature so that a single table can drive them.
 */
#include "documents/records/record_enums.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "cua/client/approvals/app_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;
using tarvo::common::JsonError;
using tarvo::common::JsonReader;

// "ok <value>", or the failure's message.
template <class Kind>
std::string outcome(const tl::expected<Kind, JsonError>& read) {
  // The number is the enumerator's value, which follows the order of the accepted names:
  // "forbidden" is third after normal and elevated, so it gives 2. Reordering an enum or its names
  // list shows up here.
  return read ? "ok " + std::to_string(static_cast<std::size_t>(*read)) : read.error().message();
}

template <class Read>
std::string from_value(std::string_view text, Read read) {
  // The text must be valid JSON, because value() throws on a parse failure before the reader runs.
  return outcome(read(tarvo::common::parse_json(text).value()));
}

// Reads at the text's start and tells where the reader stopped.
template <class Read>
std::string from_text(std::string_view text, Read read) {
  JsonReader reader(text);
  // The read has to come before offset() is asked for, since it is the read that moves the reader
  // forward.
  const auto result = read(reader);
  std::string out = outcome(result);
  // What remains after the value is shown after the plus sign. For the text "file", 1 the reader
  // stops behind the closing quote, giving "ok 0 +, 1". This proves that a reader leaves the rest
  // for its caller instead of demanding the end of input. A failure shows no remainder.
  if (result) out += " +" + std::string(text.substr(reader.offset()));
  return out;
}

// Plain functions with one signature, so that the table can hold them as function pointers; the
// templates behind them could not be stored that way directly.
std::string risk(std::string_view v) { return from_value(v, tarvo::cua_client::deserialize_app_risk); }
std::string element(std::string_view v) { return from_value(v, deserialize_element_kind); }
std::string cell(std::string_view v) { return from_value(v, deserialize_cell_kind); }
std::string reference(std::string_view v) { return from_value(v, deserialize_reference_kind); }
std::string reference_text(std::string_view v) { return from_text(v, reference_kind_from_text); }
// The answer part's and the query plan's readers take a list's names as a
// unit variant.
template <std::size_t N>
auto unit_variant(const std::array<std::string_view, N>& names) {
  // The list is captured by reference, so it must outlive the returned reader. The callers here
  // pass namespace-level lists and use the reader at once.
  return [&names](JsonReader& reader) { return tarvo::common::read_unit_variant(reader, names); };
}
std::string break_text(std::string_view v) { return from_text(v, unit_variant(kBreakKindNames)); }
std::string intent_text(std::string_view v) { return from_text(v, unit_variant(kQueryIntentNames)); }
std::string recency_text(std::string_view v) { return from_text(v, unit_variant(kQueryRecencyNames)); }
std::string style_text(std::string_view v) { return from_text(v, unit_variant(kAnswerStyleNames)); }

TEST(RecordEnums, ReadersTakeExactTextsAndFailWithTheStandardMessages) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {risk, R"("forbidden")", "ok 2"},
      {risk, R"("Normal")", "unknown variant `Normal`, expected one of `normal`, `elevated`, `forbidden`"},
      {risk, R"(" normal")", "unknown variant ` normal`, expected one of `normal`, `elevated`, `forbidden`"},
      {risk, R"({"elevated": null})", "ok 1"},
      {risk, R"({"elevated": 1})", "invalid type: integer `1`, expected unit"},
      {risk, R"({"Elevated": null})", "unknown variant `Elevated`, expected one of `normal`, `elevated`, `forbidden`"},
      {risk, R"({})", "invalid value: map, expected map with a single key"},
      {risk, R"({"normal": null, "elevated": null})", "invalid value: map, expected map with a single key"},
      {risk, R"(2)", "invalid type: integer `2`, expected string or map"},
      {risk, R"(["normal"])", "invalid type: sequence, expected string or map"},
      {element, R"("shape")", "ok 4"},
      {element, R"(3)", "invalid type: integer `3`, expected variant identifier"},
      {element, R"(null)", "invalid type: unit value, expected variant identifier"},
      {element, R"("line")", "unknown variant `line`, expected one of `text`, `image`, `table`, `chart`, `shape`"},
      {element, R"({"text": null})", "invalid type: map, expected variant identifier"},
      {cell, R"("blank")", "ok 4"},
      {cell, R"("Number")", "unknown variant `Number`, expected one of `text`, `number`, `formula`, `boolean`, `blank`"},
      {cell, R"(2.0)", "invalid type: floating point `2.0`, expected variant identifier"},
      {reference, R"("web")", "ok 1"},
      {reference, R"("url")", "unknown variant `url`, expected `file` or `web`"},
      {reference, R"(true)", "invalid type: boolean `true`, expected variant identifier"},
      {reference_text, R"("file", 1)", "ok 0 +, 1"},
      {reference_text, "\n  \"url\"", "unknown variant `url`, expected `file` or `web` at line 2 column 7"},
      {break_text, R"(  "paragraph"})", "ok 2 +}"},
      {break_text, R"("Paragraph")",
       "unknown variant `Paragraph`, expected one of `none`, `line`, `paragraph` at line 1 column 11"},
      {break_text, R"({"line": null})", "ok 1 +"},
      {break_text, R"({"line": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {intent_text, R"("list_category")", "ok 1 +"},
      {intent_text, R"("find")",
       "unknown variant `find`, expected one of `find_file`, `list_category`, `summarize`, `count`, `recall`, "
       "`organize`, `other` at line 1 column 6"},
      {intent_text, R"("\u0063ount")", "ok 3 +"},
      {recency_text, "", "EOF while parsing a value at line 1 column 0"},
      {recency_text, " \t\r\n", "EOF while parsing a value at line 2 column 0"},
      {recency_text, R"("quarter")", "ok 2 +"},
      {recency_text, R"(7)", "invalid type: integer `7`, expected string or map at line 1 column 1"},
      {recency_text, R"("wee)", "EOF while parsing a string at line 1 column 4"},
      {style_text, R"("list")", "ok 1 +"},
      {style_text, R"("lists")",
       "unknown variant `lists`, expected one of `one_line`, `list`, `count`, `summary` at line 1 column 7"},
  };
  // The input is printed on a mismatch, since several readers share similar messages.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
