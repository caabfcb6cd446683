#include "desktop/commands/records.hpp"

#include "common/json/json_writer.hpp"
#include "common/time/time.hpp"
#include "desktop/commands/command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
// Test instants are well inside the clock's range.
common::SystemTime from_unix_seconds(std::int64_t seconds) { return *common::from_unix_seconds(seconds); }
using common::write_json;

TEST(Records, TimesCarryTheFewestFractionDigitsThatHoldThem) {
  struct Case {
    common::SystemTime time;
    std::string workspace;  // as `created_at`
    std::string history;    // as `paused_until`
  };
  const Case cases[] = {
      {from_unix_seconds(0), "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
      {from_unix_seconds(1) + 250ms, "1970-01-01T00:00:01.250+00:00", "1970-01-01T00:00:01.250Z"},
      {from_unix_seconds(2) + 1us, "1970-01-01T00:00:02.000001+00:00", "1970-01-01T00:00:02.000001Z"},
      {from_unix_seconds(3) + 1ns, "1970-01-01T00:00:03.000000001+00:00", "1970-01-01T00:00:03.000000001Z"},
      {from_unix_seconds(-1) + 500ms, "1969-12-31T23:59:59.500+00:00", "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(serialize_workspace_record({.id = 1, .name = "W", .created_at = c.time})),
              R"({"id":1,"name":"W","created_at":")" + c.workspace + R"("})");
    EXPECT_EQ(write_json(serialize_computer_history_status({.paused_until = c.time, .directory = "/h"})),
              R"({"enabled":false,"paused":false,"paused_until":")" + c.history +
                  R"(","directory":"/h","segment_count":0})");
  }
}

TEST(Records, CommandRecordsAreWrittenInDeclarationOrder) {
  struct Case {
    std::string_view name;
    nlohmann::ordered_json json;
    std::string_view text;
  };
  const Case cases[] = {
      {"root",
       serialize_root_record({.id = 4, .workspace_id = 2, .path = "/home/u/Docs", .added_at = from_unix_seconds(60)}),
       R"({"id":4,"workspace_id":2,"path":"/home/u/Docs","added_at":"1970-01-01T00:01:00+00:00"})"},
      {"skill", serialize_skill_record({"pdf", "Reads \"PDF\"", "/skills/pdf", true, 3, "user", true, "ready"}),
       R"({"name":"pdf","description":"Reads \"PDF\"","root":"/skills/pdf","has_scripts":true,"script_count":3,)"
       R"("source":"user","removable":true,"python_env":"ready"})"},
      {"message without stored JSON",
       serialize_chat_message({.id = 9, .conversation_id = 3, .role = Role::kAssistant, .content = "hi",
                               .created_at = 1700000000}),
       R"({"id":9,"conversation_id":3,"role":"assistant","content":"hi","tool_calls":null,"citations":null,)"
       R"("attachments":null,"created_at":1700000000})"},
      {"message with stored JSON as strings",
       serialize_chat_message({.id = 1, .conversation_id = 1, .role = Role::kTool, .content = "",
                               .tool_calls = "[]", .citations = R"([{"n":1}])", .attachments = "[]",
                               .created_at = -1}),
       R"({"id":1,"conversation_id":1,"role":"tool","content":"","tool_calls":"[]","citations":"[{\"n\":1}]",)"
       R"("attachments":"[]","created_at":-1})"},
      {"no messages", serialize_chat_messages({}), "[]"},
      {"attachment", serialize_attachment_record({"a1", "photo.png", "/tmp/a1/photo.png", "image/png", 2048}),
       R"({"id":"a1","name":"photo.png","path":"/tmp/a1/photo.png","mime":"image/png","size":2048})"},
      {"no hits", serialize_search_hit({}), "[]"},
      {"hits",
       [] {
         const SearchHit hits[] = {{1, "/a.txt", "x", 0.5}, {2, "/b.txt", "y", std::nan("")},
                                   {3, "/c.txt", "z", std::numeric_limits<double>::infinity()}};
         return serialize_search_hit(hits);
       }(),
       R"([{"file_id":1,"path":"/a.txt","snippet":"x","score":0.5},{"file_id":2,"path":"/b.txt","snippet":"y",)"
       R"("score":null},{"file_id":3,"path":"/c.txt","snippet":"z","score":null}])"},
      {"last page", serialize_conversation_page(nlohmann::ordered_json::array(), std::nullopt),
       R"({"items":[],"next_cursor":null})"},
      {"next page", serialize_conversation_page(nlohmann::ordered_json::array({1}), ConversationCursor{1700000000, 12}),
       R"({"items":[1],"next_cursor":{"updated_at":1700000000,"id":12}})"},
      {"computer use",
       serialize_computer_use_permissions({kPermissionGranted, kPermissionDenied, "windows", "service", true}),
       R"({"accessibility":"granted","screen_recording":"denied","platform":"windows","executor":"service","ready":true})"},
      {"memory", serialize_memory_stats({1, 2, 3, 4, 5, 6}),
       R"({"prefs_count":1,"episodes_count":2,"conversations_count":3,"graph_nodes":4,"graph_edges":5,"graph_files":6})"},
      {"permissions without a service description",
       serialize_permission_status({kPermissionUnknown, std::nullopt, "service did not answer"}),
       R"({"screenshot":"unknown","computer_use":null,"service_error":"service did not answer"})"},
      {"permissions",
       serialize_permission_status({7, ComputerUsePermissionStatus{-1, 2, "windows", "current_process", true}, {}}),
       R"({"screenshot":"unknown","computer_use":{"accessibility":"unknown","screen_recording":"unknown",)"
       R"("platform":"windows","executor":"current_process","ready":true},"service_error":null})"},
      {"history without a pause", serialize_computer_history_status({true, false, std::nullopt, "/h", 4}),
       R"({"enabled":true,"paused":false,"paused_until":null,"directory":"/h","segment_count":4})"},
      {"browsers with empty lists", serialize_browser_status({.preferred_browser = "auto"}),
       R"({"chrome_installed":false,"edge_installed":false,"edge_store_available":false,)"
       R"("any_extension_connected":false,"preferred_browser":"auto","browsers":[],)"
       R"("chrome_extension_connected":false,"native_host_installed":false,"native_host_auto_setup_available":false,)"
       R"("automatic_install_available":false,"extension_id":"","extension_path":"","protocol_version":"",)"
       R"("connected_instances":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.json), c.text) << c.name;
}

// The search command writes its hits' text itself; the reply must be the one
// the record gives, byte for byte, whatever the paths and snippets hold.
TEST(Records, SearchHitsTextIsTheRecordsText) {
  const std::vector<SearchHit> awkward = {
      {1, "/w/plain.txt", "...[budget] for next year\xE2\x80\xA6", -3.25},
      {0, "", "", 0},
      {std::numeric_limits<std::int64_t>::max(), "/w/quote \" and back\\slash", "tab\tnl\ncr\r\b\f", -0.0},
      {std::numeric_limits<std::int64_t>::min(), std::string("nul \0 byte", 10), "ctl \x01 \x1F del \x7F", 2.0},
      {-7, "/w/caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80.txt", "bad \xFF and cut \xC3", 1e21},
      {42, "/w/overlong \xC0\xAF", "surrogate \xED\xA0\x80", std::numeric_limits<double>::denorm_min()},
      {43, "/w/a", "b", -12.345678901234567},
      {44, "/w/a", "b", std::nan("")},
      {45, "/w/a", "b", std::numeric_limits<double>::infinity()},
      {46, "/w/a", "b", -std::numeric_limits<double>::infinity()},
      {47, "/w/a", "b", std::numeric_limits<double>::max()},
  };
  for (std::size_t count = 0; count <= awkward.size(); ++count) {
    const std::span<const SearchHit> hits(awkward.data(), count);
    SCOPED_TRACE(count);
    const std::string record = write_json(serialize_search_hit(hits));
    EXPECT_EQ(search_hits_text(hits), record);
    // And so is the reply's text.
    EXPECT_EQ(result_text(ordered_text_result(search_hits_text(hits))), record);
  }
}

TEST(Records, BrowserEntriesKeepAscendingKeyOrder) {
  BrowserStatus status;
  status.browsers.push_back({{"name", "Chrome"}, {"id", "chrome"}, {"installed", true}});
  const auto text = write_json(serialize_browser_status(status));
  EXPECT_NE(text.find(R"("browsers":[{"id":"chrome","installed":true,"name":"Chrome"}])"), std::string::npos) << text;
}

TEST(Records, RolesAndPermissionStatesHaveFixedTexts) {
  EXPECT_EQ(memory::message_role_text(Role::kUser), "user");
  EXPECT_EQ(memory::message_role_text(Role::kAssistant), "assistant");
  EXPECT_EQ(memory::message_role_text(Role::kSystem), "system");
  EXPECT_EQ(memory::message_role_text(Role::kTool), "tool");
  EXPECT_EQ(permission_state_text(0), "granted");
  EXPECT_EQ(permission_state_text(1), "denied");
  EXPECT_EQ(permission_state_text(2), "unknown");
  EXPECT_EQ(permission_state_text(-3), "unknown");
}

TEST(Records, OrderedRecordsKeepTheirOrderInsideFreeFormResults) {
  const auto workspace = ordered_result(serialize_workspace_record({.id = 2, .name = "B", .created_at = {}}));
  EXPECT_EQ(result_text(workspace), R"({"id":2,"name":"B","created_at":"1970-01-01T00:00:00+00:00"})");
  // A free-form object sorts its own members; the record inside keeps its order.
  const nlohmann::json page = {{"zeta", nlohmann::json::array({workspace, nullptr})}, {"alpha", 1.0}};
  EXPECT_EQ(result_text(page),
            R"({"alpha":1.0,"zeta":[{"id":2,"name":"B","created_at":"1970-01-01T00:00:00+00:00"},null]})");
  EXPECT_EQ(result_text(nullptr), "null");
  EXPECT_EQ(result_text("0.1.13"), R"("0.1.13")");
}

}  // namespace
}  // namespace tarvo::desktop
