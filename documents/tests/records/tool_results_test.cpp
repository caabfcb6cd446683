/*
 * Fixes the exact JSON that tool results are turned into: search hits, document units, layout
 * warnings, image crops and single members added to an existing object. Values are built in C++,
 * converted and compared as written text, so key order, number format and null are all part of
 * what is checked. Numbers that are not finite come out as null, since JSON has no form for them.
 * The member writers are tested on objects that already hold something, to show that they add and
 * do not replace.
 */
#include "documents/records/tool_results.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "documents/records/verification_receipt.hpp"
#include "memory/graph/graph_writes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using namespace tarvo::documents;
using tarvo::common::write_json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(ToolResults, WritesHitsAndUnitsInKeyOrder) {
  // The second hit has a NaN score: the member stays and becomes null, so a reader of the result
  // still finds all five keys.
  const SearchHit hits[] = {{.label = "p. 2", .number = 2, .score = 0.5, .snippet = "s", .title = "T"},
                            {.label = "p. 3", .number = 3, .score = kNaN, .snippet = "", .title = "T"}};
  EXPECT_EQ(write_json(search_hits_json(hits)),
            R"([{"label":"p. 2","number":2,"score":0.5,"snippet":"s","title":"T"},)"
            R"({"label":"p. 3","number":3,"score":null,"snippet":"","title":"T"}])");
  const DocumentUnit units[] = {{.label = "Slide 1", .number = 1, .text = "Hello", .title = "Deck"}};
  EXPECT_EQ(write_json(document_units_json(units)), R"([{"label":"Slide 1","number":1,"text":"Hello","title":"Deck"}])");
  // Empty input gives an empty array, not null.
  EXPECT_EQ(write_json(search_hits_json({})), "[]");
  EXPECT_EQ(write_json(document_units_json({})), "[]");
}

TEST(ToolResults, LayoutWarningsLeaveOutOnlyAnAbsentRowOrColumn) {
  // Row and column are not set here, so they keep their defaults and count as absent. The infinite
  // width stands beside a finite height to show that one unusable number does not affect the
  // others.
  LayoutWarning warning{.available_height = 40,
                        .available_width = kInfinity,
                        .code = "text_overflow",
                        .element = 2,
                        .estimated_lines = 3,
                        .estimated_required_height = 60.5,
                        .font_size = 18,
                        .measurement_backend = "fontconfig",
                        .message = "Text does not fit",
                        .requested_font_family = "Inter",
                        .resolved_font_families = {},
                        .slide = 1,
                        .text_preview = "Quarterly…"};
  const LayoutWarning without_cell[] = {warning};
  // Row and column vanish when absent, while the infinite width stays as null and the empty font
  // list stays as []. Doubles keep a decimal point, so 40 is written as 40.0, but integers such as
  // the slide do not.
  EXPECT_EQ(write_json(layout_warnings_json(without_cell)),
            R"([{"available_height":40.0,"available_width":null,"code":"text_overflow","element":2,"estimated_lines":3,)"
            R"("estimated_required_height":60.5,"font_size":18.0,"measurement_backend":"fontconfig",)"
            R"("message":"Text does not fit","requested_font_family":"Inter","resolved_font_families":[],"slide":1,)"
            R"("text_preview":"Quarterly…"}])");
  // Only row is set, which shows that row and column are left out independently of one another.
  warning.row = 4;
  warning.resolved_font_families = {"Inter", "DejaVu Sans"};
  const LayoutWarning with_row[] = {warning};
  const auto json = layout_warnings_json(with_row).at(0);
  EXPECT_EQ(json.at("row"), 4);
  EXPECT_FALSE(json.contains("column"));
  EXPECT_EQ(json.at("resolved_font_families"), nlohmann::json({"Inter", "DejaVu Sans"}));
  EXPECT_EQ(write_json(layout_warnings_json({})), "[]");
}

TEST(ToolResults, CropIsNullOnlyWhenThereIsNone) {
  EXPECT_EQ(write_json(image_crop_json(std::nullopt)), "null");
  // A default crop is a real crop of zeros and must stay distinct from no crop, which is null.
  EXPECT_EQ(write_json(image_crop_json(ImageCrop{})), R"({"bottom":0.0,"left":0.0,"right":0.0,"top":0.0})");
  EXPECT_EQ(write_json(image_crop_json(ImageCrop{.left = 0.1, .top = kNaN, .right = 0.2, .bottom = 0.3})),
            R"({"bottom":0.3,"left":0.1,"right":0.2,"top":null})");
}

// Two object types are involved. Json sorts its keys, whereas Ordered keeps them as inserted, so a
// member added to a record must appear last.
TEST(ToolResults, MemberWritersAddOneMemberUnderItsFixedName) {
  using Json = nlohmann::json;
  using Ordered = nlohmann::ordered_json;
  // Workspace and file are unset here; unlike a layout warning's row and column, they are written
  // as null and not left out.
  const tarvo::memory::DocumentNode bare{.id = -7,
                                         .entity_key = "doc:1",
                                         .kind = "document",
                                         .name = "Plan",
                                         .summary = "",
                                         .properties_json = "{}"};
  tarvo::memory::DocumentNode placed = bare;
  placed.workspace_id = 2;
  placed.file_id = 40;
  struct Case {
    std::string_view name;
    std::function<std::string()> write;
    std::string_view expected;
  };
  // Each writer adds its member to an object that already holds "m", so a
  // member that replaced the object or another member would show.
  auto into_object = [](auto write) {
    // The writer is copied into the returned closure, because the parameter is gone by the time
    // the table runs it.
    return [write] {
      Json object{{"m", 1}};
      write(object);
      return write_json(object);
    };
  };
  auto into_record = [](auto write) {
    return [write] {
      // The key z sorts after page_count and size, so finding it first in the output proves that
      // insertion order was kept.
      Ordered record{{"z", 1}};
      write(record);
      return write_json(record);
    };
  };
  // This value does not fit a signed 64-bit integer, so a detour through one would change the
  // written size.
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The writers capture bare, placed and largest by reference, so these must stay alive until the
  // loop below has run. Zero is written like any other number and does not drop the member.
  const Case cases[] = {
      {"node without workspace or file", into_object([&](Json& o) { serialize_graph_node_field(o, bare); }),
       R"({"m":1,"node":{"entity_key":"doc:1","file_id":null,"id":-7,"kind":"document","name":"Plan",)"
       R"("properties_json":"{}","summary":"","workspace_id":null}})"},
      {"node in a workspace", into_object([&](Json& o) { serialize_graph_node_field(o, placed); }),
       R"({"m":1,"node":{"entity_key":"doc:1","file_id":40,"id":-7,"kind":"document","name":"Plan",)"
       R"("properties_json":"{}","summary":"","workspace_id":2}})"},
      {"zero pages", into_record([](Ordered& r) { write_page_count_member(r, 0); }), R"({"z":1,"page_count":0})"},
      {"empty attachment", into_record([](Ordered& r) { write_size_member(r, 0); }), R"({"z":1,"size":0})"},
      {"largest size", into_record([&](Ordered& r) { write_size_member(r, largest); }),
       R"({"z":1,"size":18446744073709551615})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

}  // namespace
