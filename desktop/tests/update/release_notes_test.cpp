/*
 * Checks how the localized notes in an update feed become a map from locale to text, and how that
 * map appears in the status sent as JSON. The first two tests hand JSON values straight to the
 * collector; the last stores its result in the shared update state and compares the serialized
 * text.
 */
#include "desktop/update/release_notes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/json/json_writer.hpp"
#include "desktop/update/updates.hpp"

namespace tarvo::desktop {
namespace {

using Notes = std::map<std::string, std::string>;

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ReleaseNotes, PicksTheWantedLocalesWithText) {
  struct Case {
    const char* name;
    nlohmann::json feed;
    Notes expected;
  };
  const Case cases[] = {
      {"both", {{"notes_i18n", {{"en", "Fixes"}, {"zh-CN", "修复"}}}}, {{"en", "Fixes"}, {"zh-CN", "修复"}}},
      {"blank and wrong types skipped", {{"notes_i18n", {{"en", " \n\t\u3000"}, {"zh-CN", 5}}}}, {}},
      {"null and object skipped", {{"notes_i18n", {{"en", nullptr}, {"zh-CN", {{"a", "b"}}}}}}, {}},
      {"letter case counts", {{"notes_i18n", {{"EN", "Fixes"}, {"zh-cn", "修复"}}}}, {}},
      {"others ignored, spaces kept",
       {{"notes_i18n", {{"fr", "Corrections"}, {"en", "  Fixes\n"}}}},
       {{"en", "  Fixes\n"}}},
      {"notes as a string", {{"notes_i18n", "Fixes"}}, {}},
      {"notes as an array", {{"notes_i18n", nlohmann::json::array({"en", "Fixes"})}}, {}},
      {"no notes", {{"version", "1.2.3"}}, {}},
      {"not an object", nlohmann::json::array({1, 2}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect_localized_release_notes(c.feed), c.expected);
  }
}

TEST(ReleaseNotes, LongNotesAreCutAtCharactersNotBytes) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside the Basic Multilingual Plane: one character
  // Both texts end at 4000 characters. For the emoji that is 16000 bytes, where a limit of 4000
  // bytes would have kept just 1000 of them.
  const nlohmann::json feed = {{"notes_i18n", {{"en", repeat("a", 5000)}, {"zh-CN", repeat(emoji, 4001)}}}};
  const auto notes = collect_localized_release_notes(feed);
  EXPECT_EQ(notes.at("en"), repeat("a", 4000));
  EXPECT_EQ(notes.at("zh-CN"), repeat(emoji, 4000));
}

TEST(ReleaseNotes, TheStatusListsLocalesInAscendingOrderAndSnapshotsStayApart) {
  Updates updates;
  UpdateStatus snapshot;
  {
    auto state = updates.state().lock();
    ASSERT_TRUE(state.has_value());
    (*state)->status.notes_i18n =
        collect_localized_release_notes({{"notes_i18n", {{"zh-CN", "修复"}, {"en", "Fixes"}}}});
    // Copied while the notes are still there; the live status is changed right after, and the
    // snapshot must not follow it.
    snapshot = update_status_snapshot((*state)->status);
    (*state)->status.phase = kPhaseChecking;
    (*state)->status.notes_i18n.clear();
  }
  // Compares exact text, so the order of members counts: en comes before zh-CN although the feed
  // gave them the other way round.
  EXPECT_EQ(common::write_json(serialize_update_status(snapshot)),
            R"({"phase":"idle","current_version":"0.1.13","version":null,"notes":null,)"
            R"("notes_i18n":{"en":"Fixes","zh-CN":"修复"},"downloaded":0,"total":null,"error":null,"enabled":true})");
  EXPECT_EQ(lock_update_state(updates).phase, "checking");
  EXPECT_EQ(common::write_json(serialize_update_status(lock_update_state(updates))),
            R"({"phase":"checking","current_version":"0.1.13","version":null,"notes":null,)"
            R"("notes_i18n":{},"downloaded":0,"total":null,"error":null,"enabled":true})");
}

}  // namespace
}  // namespace tarvo::desktop
