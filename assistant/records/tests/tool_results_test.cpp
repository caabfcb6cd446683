/*
 * Checks the JSON that tool results are written as, mostly as exact text, and the reading of an
 * app's risk level. Keys come out in alphabetical order whatever order the structs declare. The
 * tests also fix how missing data appears, which differs by record: a layout warning drops an
 * absent row or column, while app info keeps the key with null.
 */
#include "assistant/records/tool_results.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace tarvo::assistant;
using tarvo::common::write_json;

// JSON has no notation for NaN or infinity, so the tests below use these two to show that such
// numbers are written as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The score that is not a number becomes null, yet its key and the rest of the hit remain. Empty
// input must give an empty array, not null.
TEST(ToolResults, WritesHitsAndUnitsInKeyOrder) {
  const SearchHit hits[] = {{.label = "p. 2", .number = 2, .score = 0.5, .snippet = "s", .title = "T"},
                            {.label = "p. 3", .number = 3, .score = kNaN, .snippet = "", .title = "T"}};
  EXPECT_EQ(write_json(search_hits_json(hits)),
            R"([{"label":"p. 2","number":2,"score":0.5,"snippet":"s","title":"T"},)"
            R"({"label":"p. 3","number":3,"score":null,"snippet":"","title":"T"}])");
  const DocumentUnit units[] = {{.label = "Slide 1", .number = 1, .text = "Hello", .title = "Deck"}};
  EXPECT_EQ(write_json(document_units_json(units)), R"([{"label":"Slide 1","number":1,"text":"Hello","title":"Deck"}])");
  EXPECT_EQ(write_json(search_hits_json({})), "[]");
  EXPECT_EQ(write_json(document_units_json({})), "[]");
}

TEST(ToolResults, LayoutWarningsLeaveOutOnlyAnAbsentRowOrColumn) {
  // Whole numbers in floating point fields keep a decimal part, so 40 is written as 40.0 and the
  // font size 18 as 18.0, while integer fields such as slide stay plain.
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
  // The array holds a copy, so the changes made to the warning further down do not reach it and a
  // second array is needed.
  const LayoutWarning without_cell[] = {warning};
  EXPECT_EQ(write_json(layout_warnings_json(without_cell)),
            R"([{"available_height":40.0,"available_width":null,"code":"text_overflow","element":2,"estimated_lines":3,)"
            R"("estimated_required_height":60.5,"font_size":18.0,"measurement_backend":"fontconfig",)"
            R"("message":"Text does not fit","requested_font_family":"Inter","resolved_font_families":[],"slide":1,)"
            R"("text_preview":"Quarterly…"}])");
  warning.row = 4;
  warning.resolved_font_families = {"Inter", "DejaVu Sans"};
  const LayoutWarning with_row[] = {warning};
  const auto json = layout_warnings_json(with_row).at(0);
  EXPECT_EQ(json.at("row"), 4);
  // Only row was set, which shows that the two keys are left out independently of each other.
  EXPECT_FALSE(json.contains("column"));
  // Two plain strings in braces become a JSON array; nlohmann::json would build an object only if
  // each element were itself a pair starting with a string.
  EXPECT_EQ(json.at("resolved_font_families"), nlohmann::json({"Inter", "DejaVu Sans"}));
  EXPECT_EQ(write_json(layout_warnings_json({})), "[]");
}

// A crop of all zeros is still a crop and must be written as an object. With one unusable side,
// only that side becomes null.
TEST(ToolResults, CropIsNullOnlyWhenThereIsNone) {
  EXPECT_EQ(write_json(image_crop_json(std::nullopt)), "null");
  EXPECT_EQ(write_json(image_crop_json(ImageCrop{})), R"({"bottom":0.0,"left":0.0,"right":0.0,"top":0.0})");
  EXPECT_EQ(write_json(image_crop_json(ImageCrop{.left = 0.1, .top = kNaN, .right = 0.2, .bottom = 0.3})),
            R"({"bottom":0.3,"left":0.1,"right":0.2,"top":null})");
}

TEST(ToolResults, AppInfoWritesAbsentValuesAsNull) {
  // The fields not named here keep their defaults, which is how the expected text gets false for
  // is_running and null for the absent values.
  const AppInfo app{.allow_persistent_approval = true, .display_name = "Text Editor", .id = "org.gnome.TextEditor",
                    .risk = AppRisk::kElevated};
  EXPECT_EQ(write_json(app_info_json(app)),
            R"({"allow_persistent_approval":true,"display_name":"Text Editor","id":"org.gnome.TextEditor",)"
            R"("is_running":false,"last_used_date":null,"path":null,"pid":null,"risk":"elevated","use_count":null,)"
            R"("warning":null})");
  // The date is negative to show that it is signed, and the count is 2^64 - 1, which would change
  // if it passed through a signed integer or a double.
  const AppInfo running{.id = "x", .is_running = true, .last_used_date = -5, .path = "/usr/bin/x", .pid = 4242,
                        .risk = AppRisk::kForbidden, .use_count = 18446744073709551615u, .warning = "careful"};
  EXPECT_EQ(write_json(app_info_json(running)),
            R"({"allow_persistent_approval":false,"display_name":"","id":"x","is_running":true,"last_used_date":-5,)"
            R"("path":"/usr/bin/x","pid":4242,"risk":"forbidden","use_count":18446744073709551615,"warning":"careful"})");
}

TEST(ToolResults, ReadsRiskBack) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // A success is expected as the enumerator's number, so "0" stands for normal and "2" for
  // forbidden; reordering the enum breaks these rows. The messages carry no position because the
  // risk is read from a parsed value.
  const Case cases[] = {
      {R"("normal")", "0"},
      {R"({"forbidden": null})", "2"},
      {R"("Normal")", "unknown variant `Normal`, expected one of `normal`, `elevated`, `forbidden`"},
      {R"({"elevated": 1})", "invalid type: integer `1`, expected unit"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto risk = read_app_risk(tarvo::common::parse_json(c.text).value());
    // Both branches must yield a string, hence to_string on the number next to the error message.
    EXPECT_EQ(risk ? std::to_string(static_cast<int>(*risk)) : risk.error().message(), c.expected) << c.text;
  }
}

}  // namespace
