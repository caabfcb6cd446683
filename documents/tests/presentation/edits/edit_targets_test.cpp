// Edit target records: content-derived ids, the kind to send, and the
// warning on text that holds literal backslash-n.

#include "documents/presentation/edits/edit_targets.hpp"

#include "documents/presentation/model/deck.hpp"

#include <gtest/gtest.h>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// The numbers are doubles, the form in which the deck writer also gives coordinates.
json text_element(std::string text) {
  return {{"type", "text"}, {"x", 10.0}, {"y", 20.0}, {"width", 100.0}, {"height", 50.0}, {"text", std::move(text)}};
}

TEST(EditTargets, IdsHashTheElementAsTheDeckWriterHoldsIt) {
  ShapeElement shape;
  shape.geometry = {10, 20, 100, 50};
  shape.shape = "rect";
  shape.fill = "16756E";
  shape.stroke_width = 0;
  const auto element = element_to_json(Element{shape});
  ASSERT_TRUE(element) << element.error();
  // The exact text matters because the id is a digest of the element: members are sorted, whole
  // numbers keep their ".0" and the missing stroke is written as null. An id computed from a
  // looser form, such as an integer 10 for x, would not match.
  EXPECT_EQ(element->dump(),
            R"({"fill":"16756E","height":50.0,"shape":"rect","stroke":null,"stroke_width":0.0,"type":"shape",)"
            R"("width":100.0,"x":10.0,"y":20.0})");
  // The id is the slide and element number, both counted from 1, followed by 16 hex digits. The
  // digest is pinned, so a change in how elements are written or hashed shows up here.
  EXPECT_EQ(element_target_id(*element, 1, 1), "s1e1_20eca1d255690a19");

  // The same element on two slides differs only in the slide number; any
  // changed member changes the digest.
  const json one = slide_edit_targets(json::array({*element}), 1);
  const json two = slide_edit_targets(json::array({*element}), 2);
  EXPECT_EQ(two[0]["target_id"], "s2e1_20eca1d255690a19");
  // Dropping four characters removes "s1e1" or "s2e1" and leaves the digest; this works because
  // the numbers have one digit.
  EXPECT_EQ(one[0]["target_id"].get<std::string>().substr(4), two[0]["target_id"].get<std::string>().substr(4));
  json moved = *element;
  moved["stroke_width"] = 0.5;
  EXPECT_NE(element_target_id(moved, 1, 1), "s1e1_20eca1d255690a19");

  // A picture path straight from the file system need not be UTF-8.
  const json odd = {{"type", "image"}, {"path", "/d/\xFF.png"}};
  // The bad byte is hashed as U+FFFD. The JSON library's default dump throws on invalid UTF-8, so
  // such a path needs this replacement to get an id at all.
  EXPECT_EQ(element_target_id(odd, 1, 1), element_target_id({{"type", "image"}, {"path", "/d/\xEF\xBF\xBD.png"}}, 1, 1));
}

TEST(EditTargets, LiteralLineBreakEscapesGetASuggestedText) {
  struct Case {
    std::string text;
    std::optional<std::string> suggested;  // none: no warning
  };
  // Doubled backslashes here are single ones in the text. The pair \r\n becomes one line break,
  // not two. With two backslashes before the n, only the second belongs to the escape, so one
  // stays in front of the break. A lone \r and a real line break give no warning.
  const std::vector<Case> cases = {
      {"a\\nb\\n", "a\nb\n"},
      {"a\\r\\nb", "a\nb"},
      {"a\\\\nb", "a\\\nb"},
      {"a\\rb", std::nullopt},
      {"a\nb", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json record = slide_edit_targets(json::array({text_element(c.text)}), 1)[0];
    // The record keeps the text as stored, since a selector has to match it exactly; the repaired
    // text is only suggested.
    EXPECT_EQ(record["match_text"], c.text);
    if (!c.suggested) {
      EXPECT_FALSE(record.contains("content_warning"));
      continue;
    }
    const json& warning = record["content_warning"];
    EXPECT_EQ(warning["code"], "literal_line_break_escape");
    EXPECT_EQ(warning["suggested_text"], *c.suggested);
    EXPECT_EQ(warning["instruction"].get<std::string>().size(), 323u);
  }
}

TEST(EditTargets, RecordsByKind) {
  const json chart = {{"type", "chart"}, {"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}, {"chart", json::object()}};
  const json image = {{"type", "image"}, {"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0},
                      {"path", "/a.png"}, {"alt", "A"}, {"fit", "cover"}, {"crop", nullptr}};
  const json shape = {{"type", "shape"}, {"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}, {"shape", "rect"}};
  // The last entry is a number and not an element. It still gets a record, with null members, so
  // the positions of the records keep matching those of the elements.
  const json records = slide_edit_targets(json::array({chart, image, shape, 7}), 2);
  ASSERT_EQ(records.size(), 4u);
  // A chart is offered as geometry because its content has no edit kind.
  EXPECT_EQ(records[0]["edit_kind"], "geometry");
  EXPECT_EQ(records[0]["type"], "chart");
  EXPECT_EQ(records[1]["edit_kind"], "image");
  EXPECT_EQ(records[1]["path"], "/a.png");
  // The crop is null in the element, so the test asks for the member and not for a value.
  EXPECT_TRUE(records[1].contains("crop"));
  EXPECT_FALSE(records[2].contains("path"));
  EXPECT_FALSE(records[2].contains("match_text"));
  EXPECT_EQ(records[3]["slide"], 2);
  EXPECT_EQ(records[3]["element"], 4);
  EXPECT_EQ(records[3]["target_id"], element_target_id(7, 2, 4));
  EXPECT_TRUE(records[3]["type"].is_null());
  EXPECT_TRUE(records[3]["edit_kind"].is_null());
  EXPECT_TRUE(records[3]["x"].is_null());
  // Searching backwards from position 0 can only match at the start, so this tests the prefix for
  // slide 2, element 3.
  EXPECT_EQ(records[2]["target_id"].get<std::string>().rfind("s2e3_", 0), 0u);
}

}  // namespace
}  // namespace tarvo::documents
