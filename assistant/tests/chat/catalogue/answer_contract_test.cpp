/*
 * Pins the answer format that is installed into a model request body and the ways it is narrowed
 * afterwards. The tests install the contract into a JSON body, narrow it to the simple layout or
 * to a visual repair, and compare the result with golden fixtures or with a copy taken before.
 * Narrowing changes the body in place, so the contract must be installed first for there to be a
 * visual to narrow. The last test covers the repair text that is built from an untyped-link error.
 */
#include "assistant/answer/answer_contract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/offer/strict_schema.hpp"
#include "common/json/json_writer.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A file that cannot be opened leaves the text empty, and json::parse throws on that, so a wrong
// folder or name fails the test instead of giving an empty fixture.
json read_fixture(const std::string& folder, const std::string& name) {
  std::ifstream in(std::filesystem::path(TARVO_ASSISTANT_FIXTURES) / folder / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The hand-written format, its visual's second alternative being the strict
// render_ui parameters that the tool catalogue's request golden file holds.
json golden_text_format() {
  json format = read_fixture("answer_contract", "text_format.json");
  const json tools = read_fixture("tool_catalog", "request_form.json");
  for (const json& tool : tools) {
    // The default name lets a tool entry without one be passed over instead of throwing.
    if (tool.value("name", "") == "render_ui")
      format["schema"]["properties"]["visual"]["anyOf"][1] = tool.at("parameters");
  }
  return format;
}

// Starts from an empty object, so the contract is the whole content of the body.
json installed_contract() {
  json body = json::object();
  answer_contract_schema(body);
  return body;
}

// operator[] on a non-const json creates members that are missing, so calling this on a body
// without the contract would add nulls to it.
json& visual_of(json& body) { return body["text"]["format"]["schema"]["properties"]["visual"]; }

TEST(AnswerContract, InstallsTheGoldenFormatAndKeepsTheRestOfTheBody) {
  // Holds an older format, which must be replaced, next to a verbosity and a model, which must
  // survive.
  json body = {{"model", "m"}, {"text", {{"verbosity", "low"}, {"format", {{"type", "text"}}}}}};
  answer_contract_schema(body);
  answer_contract_schema(body);  // a second install replaces the first

  const json golden = golden_text_format();
  ASSERT_TRUE(golden["schema"]["properties"]["visual"]["anyOf"][1].is_object());
  EXPECT_EQ(common::write_json(body["text"]["format"]), common::write_json(golden));
  EXPECT_EQ(body["text"]["verbosity"], "low");
  EXPECT_EQ(body["model"], "m");
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["text"].size(), 2u);

  // Without a text member one is made for the format alone.
  EXPECT_EQ(installed_contract(), (json{{"text", {{"format", golden}}}}));
}

TEST(AnswerContract, TextsHaveTheirPublishedLengths) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t bytes;
  };
  // Sizes are bytes, not characters. The content pattern's three markers take 9 of its 15 bytes,
  // which leaves 6 for the rest.
  const Case cases[] = {
      {"content description", kAnswerContentDescription, 162},
      {"references description", kAnswerReferencesDescription, 184},
      {"break description", kAnswerBreakAfterDescription, 182},
      {"visual description", kAnswerVisualDescription, 427},
      {"content pattern (three 3-byte markers)", kAnswerContentPattern, 15},
      {"path pattern", kFileReferencePathPattern, 28},
      {"url pattern", kWebReferenceUrlPattern, 19},
      {"untyped link prefix", kUntypedLinkErrorPrefix, 38},
      {"repair tail", kAnswerContractRepairTail, 436},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text.size(), c.bytes) << c.name;

  // The content pattern is sent as written: the private-use markers
  // themselves, not escapes.
  const std::string compact = common::write_json(installed_contract());
  EXPECT_NE(compact.find(kAnswerContentPattern), std::string::npos);
}

TEST(AnswerContract, SimpleLayoutDropsTheVisualOnlyForTheExactSetting) {
  struct Case {
    // nullopt is a layout that was not set, which is kept apart from an empty string; both leave
    // the schema as it is.
    std::optional<std::string> layout;
    bool narrowed;
  };
  const Case cases[] = {
      {"simple", true}, {std::nullopt, false}, {"Simple", false}, {"simple ", false}, {"automatic", false}, {"", false},
  };
  // Installed once and copied for each row, because narrowing writes into the body it is given.
  const json full = installed_contract();
  for (const Case& c : cases) {
    json body = full;
    narrow_answer_schema_to_layout(body, c.layout);
    if (c.narrowed) {
      json expected = full;
      // The null type takes the place of the whole visual schema, so neither its alternatives nor
      // its description remain.
      visual_of(expected) = json{{"type", "null"}};
      EXPECT_EQ(body, expected);
    } else {
      EXPECT_EQ(body, full) << c.layout.value_or("(none)");
    }
  }
}

TEST(AnswerContract, VisualRepairEmptiesTheAnswerAndRequiresTheUiSpec) {
  json body = installed_contract();
  // Copied before the narrowing, so the comparison below shows that maxItems is the one thing
  // changed in the answer schema.
  const json answer_before = body["text"]["format"]["schema"]["properties"]["answer"];
  narrow_answer_schema_to_visual(body);

  json& properties = body["text"]["format"]["schema"]["properties"];
  json expected_answer = answer_before;
  // With maxItems 0 the empty list is the one valid answer, while the member itself stays in the
  // required list.
  expected_answer["maxItems"] = 0;
  EXPECT_EQ(properties["answer"], expected_answer);
  // The second alternative moves up to replace the whole anyOf, so the model can no longer pick
  // the first one.
  EXPECT_EQ(properties["visual"], ui_schema_to_strict(ui_spec_schema()));
  EXPECT_EQ(body["text"]["format"]["schema"]["required"], json::array({"answer", "visual"}));
}

// The repair has no UI spec schema to keep when the visual lost its two
// alternatives: it still empties the answer and leaves the visual as found,
// never a null schema in its place.
TEST(AnswerContract, VisualRepairKeepsAVisualWithoutBothAlternatives) {
  struct Case {
    std::string name;
    json visual;
  };
  // Each visual lacks the second alternative in its own way: no anyOf at all, a list with nothing
  // at index 1, or an object where the list should be.
  const Case cases[] = {
      {"simple layout's null", json{{"type", "null"}}},
      {"one alternative", json{{"anyOf", json::array({json{{"type", "null"}}})}}},
      {"anyOf not a list", json{{"anyOf", json{{"type", "null"}}}}},
      {"no anyOf", json{{"description", "d"}}},
  };
  for (const Case& c : cases) {
    json body = installed_contract();
    visual_of(body) = c.visual;
    narrow_answer_schema_to_visual(body);
    EXPECT_EQ(visual_of(body), c.visual) << c.name;
    EXPECT_EQ(body["text"]["format"]["schema"]["properties"]["answer"]["maxItems"], 0) << c.name;
  }

  // The turn engine's order: Simple layout, then a later repair.
  json body = installed_contract();
  // The layout step has already reduced the visual to the null type, and the repair after it must
  // not bring the UI schema back.
  narrow_answer_schema_to_layout(body, "simple");
  narrow_answer_schema_to_visual(body);
  EXPECT_EQ(visual_of(body), (json{{"type", "null"}}));

  // Nothing installed: the path to maxItems is made, and no visual appears.
  json bare = {{"text", "plain"}};
  // The string under text gives way to an object on the way down to maxItems, so its old value is
  // lost.
  narrow_answer_schema_to_visual(bare);
  EXPECT_EQ(bare, (json{{"text", {{"format", {{"schema", {{"properties", {{"answer", {{"maxItems", 0}}}}}}}}}}}}));
}

TEST(AnswerContract, RepairTextOnlyForAnErrorOpeningWithTheUntypedLinkSentence) {
  const std::string prefix(kUntypedLinkErrorPrefix);
  const std::string longer = prefix + ": [x](https://a.b) in answer part 1";
  // The bare sentence is the shortest error that matches; the longer one shows that what follows
  // it is carried into the repair text.
  for (const std::string& error : {prefix, longer}) {
    const std::optional<std::string> text = answer_contract_error_text(error);
    ASSERT_TRUE(text.has_value()) << error;
    EXPECT_TRUE(text->starts_with(kAnswerContractRepairLead)) << error;
    EXPECT_EQ(text->substr(kAnswerContractRepairLead.size(), error.size()), error);
    // The text is lead, error and tail with nothing between them. 436 is the tail's length from
    // the table above, so the bare 38-byte sentence gives the lead's length plus 474.
    EXPECT_EQ(text->size(), kAnswerContractRepairLead.size() + error.size() + 436) << error;
    EXPECT_TRUE(text->ends_with(kAnswerContractRepairTail)) << error;
  }

  std::string other_last_byte = prefix;
  other_last_byte.back() = 'S';
  std::string lower_first = prefix;
  lower_first.front() = 'a';
  // Near misses: a lower-case first letter, alone and with more text after it, the first 37 of 38
  // bytes, a changed last byte, an empty error and a leading space.
  for (const std::string& error :
       {lower_first, lower_first + " in part 2", prefix.substr(0, 37), other_last_byte, std::string(), " " + prefix}) {
    EXPECT_EQ(answer_contract_error_text(error), std::nullopt) << error;
  }
}

}  // namespace
}  // namespace tarvo::assistant
