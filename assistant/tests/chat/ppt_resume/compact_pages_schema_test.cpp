/*
 * Pins the JSON schema for compact presentation pages, first as a tree and then through the
 * argument checker. The tree test catches a changed key, enum or description length; the bounds
 * test feeds generated decks to the checker and compares its exact error text. Rules that depend
 * on the chosen layout are outside the schema, so some decks that pass here may still be turned
 * down later.
 */
#include "documents/presentation/compact/compact_pages_schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "assistant/chat/arguments/schema_check.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Turns the checker's result into a string that is empty on success, so accepted and refused cases
// fit one table. The "$" is the root that error paths such as $.pages[0].notes grow from.
std::string refusal(const json& schema, const std::string& value) {
  const auto checked = tool_args_validate(json::parse(value), schema, schema, "$");
  return checked ? std::string() : checked.error();
}

TEST(CompactPagesSchema, TreeAsBuilt) {
  const json schema = documents::compact_presentation_schema();
  // Two separate builds must be equal, so the schema does not vary from call to call.
  EXPECT_EQ(schema, documents::compact_presentation_schema());
  EXPECT_EQ(schema.at("required"), json::array({"title", "pages"}));
  EXPECT_EQ(schema.at("properties").at("theme").at("enum"), json::array({"paper", "editorial_dark"}));
  const json& page = schema.at("properties").at("pages").at("items");
  EXPECT_EQ(page.at("required"), json::array({"heading", "body", "notes", "sources"}));
  // Object keys iterate in sorted order, so the joined string does not depend on the order in
  // which the schema adds them.
  std::string keys;
  for (const auto& [key, value] : page.at("properties").items()) keys += (keys.empty() ? "" : " ") + key;
  EXPECT_EQ(keys, "alt body heading image layout notes sections sources");
  EXPECT_EQ(page.at("properties").at("layout").at("enum"),
            json::array({"cover", "photo", "comparison", "process", "statement"}));
  // Only body, layout and sections describe themselves.
  const std::string text = schema.dump();
  std::size_t descriptions = 0;
  // Counts the quoted key in the dumped text, which reaches every nesting level. Moving on by one
  // character is enough to get past the last hit.
  for (std::size_t at = text.find("\"description\""); at != std::string::npos;
       at = text.find("\"description\"", at + 1))
    ++descriptions;
  EXPECT_EQ(descriptions, 3u);
  EXPECT_EQ(documents::kCompactLayoutDescription.size(), 157u);
  EXPECT_EQ(documents::kCompactSectionsDescription.size(), 104u);
}

TEST(CompactPagesSchema, BoundsOfPagesAndSections) {
  // The extra text lands inside each page after sources, so it must be empty or begin with a
  // comma. deck(0, "") gives an empty pages array.
  const auto deck = [](int pages, const std::string& extra) {
    std::string list;
    for (int i = 0; i < pages; ++i)
      list += std::string(i ? "," : "") + R"({"heading":"H","body":"B","notes":"","sources":[])" + extra + "}";
    return R"({"title":"T","pages":[)" + list + "]}";
  };
  // Starts with a comma for that reason, and sets the comparison layout along with the sections.
  const auto sections = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"label":"L","detail":"D"})";
    return R"(,"layout":"comparison","sections":[)" + list + "]";
  };
  struct Case {
    std::string value;
    const char* error;  // empty when accepted
  };
  const Case cases[] = {
      {deck(1, ""), ""},
      {deck(32, ""), ""},
      {deck(0, ""), "$.pages: array violates minItems=1"},
      {deck(33, ""), "$.pages: array violates maxItems=32"},
      {deck(1, sections(2)), ""},
      {deck(1, sections(3)), ""},
      {deck(1, sections(1)), "$.pages[0].sections: array violates minItems=2"},
      {deck(1, sections(4)), "$.pages[0].sections: array violates maxItems=3"},
      // What the schema cannot say is left to the expansion.
      {deck(1, R"(,"layout":"cover")"), ""},
      {R"({"title":"T","pages":[{"heading":"H","body":"B","sources":[]}]})",
       "$.pages[0].notes: required field is missing"},
      {deck(1, R"(,"image":"a.png","x":1)"), "$.pages[0].x: unknown field; remove it"},
  };
  // The printed value is cut to 100 characters because a 33-page deck would flood the failure
  // message.
  for (const Case& c : cases)
    EXPECT_EQ(refusal(documents::compact_presentation_schema(), c.value), c.error) << c.value.substr(0, 100);
}

}  // namespace
}  // namespace tarvo::assistant
