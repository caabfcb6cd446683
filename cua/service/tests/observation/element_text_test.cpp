/*
 * Fixes the exact text and JSON made from an observed window: the numbered listing, its
 * differences from the one before, the candidate projection and the sanitised names. Small
 * builders make elements and observations by hand, so no desktop is needed. The registry carries
 * the state from one call to the next, holding the numbers given to identity keys and what the
 * next listing is compared with. Within a test the order of calls on one registry therefore
 * matters, and the expected numbers follow from it.
 */
#include "cua/service/observation/element_text.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua::service {
namespace {

// Picture and window are both 800 by 600, so nothing is scaled and only the window's origin is
// taken off: the builder's bounds at (110,60) print as (10,10).
const ImageFrame kSameSize{800, 600, 800, 600, 100, 50};

// The index stays unset, since numbering is the registry's work. Names, identifiers and the
// enabled state are marked as exactly known, and a test clears the flag it is about.
SemanticElement element(std::string runtime_id, std::string role, std::string name, std::string id = "",
                        std::size_t depth = 0) {
  SemanticElement e;
  e.runtime_id = std::move(runtime_id);
  e.role = std::move(role);
  e.name = std::move(name);
  e.automation_id = std::move(id);
  e.depth = depth;
  e.bounds = {110, 60, 80, 24};
  e.name_exact = true;
  e.automation_id_exact = true;
  e.enabled = true;
  e.enabled_known = true;
  return e;
}

// The window here matches the one in the identity, which the projection depends on: a test that
// changes `window` alone gets no candidates.
SemanticObservation observation_of(std::vector<SemanticElement> elements) {
  SemanticObservation o;
  o.identity = WindowIdentity{0x400001, 777, 42};
  o.app_name = "cua_test_app";
  o.elements = std::move(elements);
  o.window = 0x400001;
  o.window_bounds = {100, 50, 800, 600};
  o.revision = 9;
  o.pid = 42;
  return o;
}

// Takes the observation by value, so a test can pass the same one again and whatever is remembered
// between calls lies in the registry. A failure is reported here and gives an empty text.
std::string text_of(ElementIdRegistry& registry, SemanticObservation o, bool disable_diff = false) {
  auto text = ui_tree_diff_text(registry, o, kSameSize, disable_diff);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

TEST(ElementText, FullListingThenUnchangedThenChangedAndRemoved) {
  ElementIdRegistry registry;
  const auto first = observation_of({element(":1.5/0", "frame", "App"), element(":1.5/1", "button", "OK", "ok", 1),
                                     element(":1.5/2", "text", "Name", "name-entry", 1)});
  EXPECT_EQ(text_of(registry, first),
            "AT-SPI: cua_test_app pid=42 revision=9\n"
            "[1] frame name=\"App\" automation_id=\"\" value=\"\" enabled=true bounds=(10,10,80,24)\n"
            "  [2] button name=\"OK\" automation_id=\"ok\" value=\"\" enabled=true bounds=(10,10,80,24)\n"
            "  [3] text name=\"Name\" automation_id=\"name-entry\" value=\"\" enabled=true bounds=(10,10,80,24)");
  EXPECT_EQ(text_of(registry, first),
            "AT-SPI: cua_test_app pid=42 revision=9\n"
            "UI unchanged; use the fresh screenshot for visual state.");
  EXPECT_EQ(text_of(registry, first, true).find("UI unchanged"), std::string::npos) << "disableDiff lists in full";

  // The button with number 2 is gone and the text field has a new value. The frame is the same as
  // before, so it is not listed, and the field keeps number 3 because its identity is unchanged.
  auto changed = observation_of({element(":1.5/0", "frame", "App"), element(":1.5/2", "text", "Name", "name-entry", 1)});
  changed.elements[1].value = "hi";
  EXPECT_EQ(text_of(registry, changed),
            "AT-SPI: cua_test_app pid=42 revision=9\n"
            "  [3] text name=\"Name\" automation_id=\"name-entry\" value=\"hi\" enabled=true bounds=(10,10,80,24)\n"
            "\tRemoved [2]");
}

TEST(ElementText, PartialAndEmptyObservationsResetTheNumbering) {
  ElementIdRegistry registry;
  auto complete = observation_of({element("a", "button", "A"), element("b", "button", "B")});
  text_of(registry, complete);
  auto partial = complete;
  partial.truncation = "node_limit";
  // The partial listing does not reuse 1 and 2 but goes on with 3 and 4. Numbers from before the
  // reset are thus not handed to other controls.
  const std::string partial_text = text_of(registry, partial);
  EXPECT_NE(partial_text.find("\nAT-SPI partial snapshot (node_limit); omitted controls are unknown, not absent. "
                              "Re-observe before relying on completeness.\n[3] button"),
            std::string::npos)
      << partial_text;
  // The complete observation after it keeps the partial one's numbers.
  EXPECT_NE(text_of(registry, complete).find("UI unchanged"), std::string::npos);

  const std::string empty = text_of(registry, observation_of({}));
  // Skips the header line and pins the length of the fixed notice that stands in for a listing, so
  // a change to its wording shows up here.
  EXPECT_EQ(empty.substr(empty.find('\n') + 1).size(), 264u);
  EXPECT_TRUE(empty.ends_with("subject to focus and password protection."));
  EXPECT_NE(text_of(registry, complete).find("[5] button name=\"A\""), std::string::npos)
      << "after an empty observation the listing is full and numbers are new";
}

TEST(ElementText, LineFormsQuotingIndentAndRounding) {
  struct Case {
    SemanticElement e;
    std::string want;
  };
  SemanticElement quoted = element("r", "label", "a\"b\nc\\");
  // At two spaces a level, depth 15 would indent by 30. The expected 24 shows that the indent
  // stops growing at twelve levels.
  SemanticElement deep = element("r", "label", "x", "", 15);
  SemanticElement left = element("r", "label", "\xcc\x81\xc2\xa0\x01");  // combining mark, no-break space, SOH
  // Less the window's origin, x is 99.6 - 100 = -0.4, which rounds to zero but keeps its sign. The
  // sizes are halves, which go to the even neighbour: 10.5 gives 10 and 11.5 gives 12.
  left.bounds = {99.6, 50, 10.5, 11.5};
  left.enabled = false;
  const Case cases[] = {
      {quoted, "[0] label name=\"a\\\"b\\nc\\\\\" automation_id=\"\" value=\"\" enabled=true bounds=(10,10,80,24)"},
      {deep, std::string(24, ' ') + "[0] label name=\"x\" automation_id=\"\" value=\"\" enabled=true bounds=(10,10,80,24)"},
      {left, "[0] label name=\"\\u{301}\\u{a0}\\u{1}\" automation_id=\"\" value=\"\" enabled=false bounds=(-0,0,10,12)"},
  };
  // These elements were not numbered, hence the [0] in the expected lines.
  for (const Case& c : cases) EXPECT_EQ(element_line(c.e, kSameSize), c.want);
}

TEST(ElementText, NumbersAreStableAndTheRegistryIsBounded) {
  ElementIdRegistry registry;
  auto o = observation_of({element("a", "button", "A"), element("a", "button", "A again"), element("b", "button", "B")});
  ASSERT_TRUE(assign_element_id(registry, o));
  EXPECT_EQ(o.elements[0].index, 1u);
  EXPECT_EQ(o.elements[1].index, 1u) << "one identity key, one number";
  EXPECT_EQ(o.elements[2].index, 2u);

  // The size is looked at before new keys are added, so the registry may pass its limit until the
  // next call. With 4094 it holds 4096 after two more, and the third brings 4097. With 4095 it
  // already holds 4097 when the third arrives, is emptied, and ends with that one key.
  for (std::size_t extra : {std::size_t{4094}, std::size_t{4095}}) {
    ElementIdRegistry full;
    for (std::size_t i = 0; i < extra; ++i) full.keys.emplace("k" + std::to_string(i), 1);
    auto again = observation_of({element("a", "button", "A"), element("b", "button", "B")});
    ASSERT_TRUE(assign_element_id(full, again));
    // 4096 kept with the two; 4097 at the next numbering empties it.
    auto third = observation_of({element("c", "button", "C")});
    ASSERT_TRUE(assign_element_id(full, third));
    EXPECT_EQ(full.keys.size(), extra == 4094 ? 4097u : 1u) << extra;
  }

  ElementIdRegistry exhausted;
  // The largest 32-bit value is refused as a number, and the one below it is the last that can be
  // given out.
  exhausted.next_index = 4294967295u;
  auto last = observation_of({element("z", "button", "Z")});
  EXPECT_EQ(assign_element_id(exhausted, last).error(), "AT-SPI IDs exhausted");
  exhausted.next_index = 4294967294u;
  EXPECT_TRUE(assign_element_id(exhausted, last));
}

TEST(ElementText, ProjectionCandidatesAndElementList) {
  // Six elements go in and two come out as candidates: "k" and the plain label. The password
  // field, the inexact identifier and both elements sharing the runtime id "d" are left out, which
  // is why `omitted` is true.
  ElementIdRegistry registry;
  SemanticElement password = element("p", "password text", "Secret", "secret");
  password.is_password = true;
  password.value = "[protected]";
  SemanticElement inexact = element("i", "button", "I", "has space");
  inexact.automation_id_exact = false;
  SemanticElement plain = element("e", "label", "Plain");
  plain.enabled_known = false;
  auto o = observation_of({element("k", "button", "OK", "ok"), password, inexact, element("d", "button", "D1"),
                           element("d", "button", "D2"), plain});
  ASSERT_TRUE(assign_element_id(registry, o));
  // Numbering gave both "d" elements the number 4, as they share a key. Changing one makes the
  // identity ambiguous, and then neither is offered.
  o.elements[4].index = 99;  // the same runtime id under two numbers
  const nlohmann::json projection = build_indexed_target_projection(o);
  EXPECT_EQ(projection["omitted"], true);
  ASSERT_EQ(projection["candidates"].size(), 2u) << projection.dump();
  EXPECT_EQ(projection["candidates"][0].dump(),
            R"({"automationId":"ok","enabled":true,"index":1,"nativeName":"OK","nativeNameStatus":"known",)"
            R"("observed_native_actions":[],"requires_expected_identifier":true,"role":"button",)"
            R"("verification":"host_probe_required"})");
  // The plain label has an empty identifier and an unknown enabled state. Both become null in the
  // projection, and with no identifier to compare, none is required.
  EXPECT_EQ(projection["candidates"][1]["automationId"], nullptr);
  EXPECT_EQ(projection["candidates"][1]["enabled"], nullptr);
  EXPECT_EQ(projection["candidates"][1]["requires_expected_identifier"], false);

  auto foreign = o;
  foreign.window = 5;
  EXPECT_TRUE(build_indexed_target_projection(foreign)["candidates"].empty());

  std::vector<SemanticElement> many;
  // One element more than the projection holds: 160 are kept and the cut is shown by `omitted`.
  for (int i = 0; i < 161; ++i) many.push_back(element("m" + std::to_string(i), "button", "B"));
  auto big = observation_of(many);
  ASSERT_TRUE(assign_element_id(registry, big));
  const nlohmann::json capped = build_indexed_target_projection(big);
  EXPECT_EQ(capped["candidates"].size(), 160u);
  EXPECT_EQ(capped["omitted"], true);

  EXPECT_FALSE(element_list_entry(o.elements[1])) << "a password field is never listed";
  EXPECT_FALSE(element_list_entry(SemanticElement{})) << "an unnumbered element is left out";
  // The list entry is less strict than the projection: the same label shows an empty identifier
  // and enabled as true, although that state is marked unknown.
  EXPECT_EQ(element_list_entry(o.elements[5])->dump(),
            R"({"automationId":"","enabled":true,"index":5,"name":"Plain","role":"label","value":"","valueSupported":false})");
}

TEST(ElementText, SanitisingAndRevision) {
  // The second value says whether the text is exactly what was given. It is false when the text
  // was cut to 400 characters, when a line break became a space and when there was no name.
  EXPECT_EQ(sanitize_name_text(std::string(401, 'a')), std::make_pair(std::string(400, 'a'), false));
  EXPECT_EQ(sanitize_name_text(std::string("a\nb")), std::make_pair(std::string("a b"), false));
  EXPECT_EQ(sanitize_name_text(std::nullopt), std::make_pair(std::string(), false));
  // An empty identifier counts as exact, while one made of spaces or holding a tab does not.
  EXPECT_TRUE(sanitize_automation_id("").second);
  EXPECT_FALSE(sanitize_automation_id("   ").second);
  EXPECT_FALSE(sanitize_automation_id("a\tb").second);
  EXPECT_TRUE(sanitize_automation_id("name-entry").second);
  EXPECT_EQ(window_bounds_text({10, 20, 300, 24.5}), "WindowBounds { x: 10.0, y: 20.0, width: 300.0, height: 24.5 }");

  const auto base = observation_of({element("a", "button", "A"), element("b", "text", "B")}).elements;
  const std::uint64_t revision = observation_revision_of(base);
  EXPECT_EQ(observation_revision_of(base), revision);
  // Each variant differs from the base in one respect: a name, a position by one pixel, the order
  // or the number of elements. Order counts too, so the same two elements swapped give another
  // revision.
  auto renamed = base;
  renamed[1].name = "C";
  auto moved = base;
  moved[0].bounds.x += 1;
  auto swapped = std::vector<SemanticElement>{base[1], base[0]};
  auto fewer = std::vector<SemanticElement>{base[0]};
  for (const auto& other : {renamed, moved, swapped, fewer}) EXPECT_NE(observation_revision_of(other), revision);
}

}  // namespace
}  // namespace tarvo::cua::service
