/*
 * Pins the window and command permissions to literal expectations, so that a changed grant shows
 * up as a failed count or case. The pattern test covers the label matching on its own, the
 * fixture's tests query a freshly built access list by command, window label and context, and the
 * last test reads the permission manifests directly. Tests share no changes: the one that adds a
 * denial works on a copy.
 */
#include "desktop/shell/access_list.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarvo::desktop {
namespace {

// A star stands for any run of characters, the empty one included, and the rest must match from
// the first character to the last. So "memory-qa-*" takes "memory-qa-" but not "memory-qa", which
// lacks the final hyphen. In "axxbyybc" the first star of "a*b*c" can take "xx" and the second
// "yyb", leaving the closing "c".
TEST(WindowPattern, MatchesTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"memory-qa-*", "memory-qa-3", true},
      {"memory-qa-*", "memory-qa-", true},
      {"memory-qa-*", "memory-qa", false},
      {"memory-qa-*", "xmemory-qa-1", false},
      {"*-pip", "cua-pip", true},
      {"a*b*c", "axxbyybc", true},
      {"a*b*c", "axxbyyb", false},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.label);
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.matches);
  }
}

class AccessListTest : public ::testing::Test {
 protected:
  const AccessList list_ = build_access_list();
};

TEST_F(AccessListTest, GrantsNinetyNineCommandsPerPlugin) {
  std::map<std::string, int> per_plugin;
  for (const auto& [command, entries] : list_.allowed_commands) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    ASSERT_FALSE(entries.empty()) << command;
    // The prefix "plugin:" is 7 characters long. In "plugin:window|hide" the bar is at index 13,
    // so 13 - 7 = 6 characters are taken: "window".
    per_plugin[command.substr(7, command.find('|') - 7)]++;
  }
  EXPECT_EQ(list_.allowed_commands.size(), 99u);
  // The counts add up to the 99 above. Comparing whole maps also catches a plugin that appears or
  // vanishes while the total stays the same.
  const std::map<std::string, int> expected{{"app", 8},     {"dialog", 3}, {"event", 4},     {"image", 5},
                                            {"menu", 22},   {"path", 8},   {"resources", 1}, {"tray", 12},
                                            {"webview", 4}, {"window", 32}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(list_.denied_commands.empty());
  EXPECT_FALSE(list_.app_commands);
}

// Commands granted through two permissions keep two identical entries;
// everything else has one.
TEST_F(AccessListTest, CommandsGrantedTwiceHaveTwoIdenticalEntries) {
  for (const auto& [command, entries] : list_.allowed_commands) {
    SCOPED_TRACE(command);
    // Lists the doubled commands by rule: all of the event plugin, the dialog's open, and the
    // window plugin apart from show, hide, close and set_focus.
    const bool twice =
        command.starts_with("plugin:event|") || command == "plugin:dialog|open" ||
        (command.starts_with("plugin:window|") && command != "plugin:window|show" && command != "plugin:window|hide" &&
         command != "plugin:window|close" && command != "plugin:window|set_focus");
    ASSERT_EQ(entries.size(), twice ? 2u : 1u);
    for (const auto& entry : entries) {
      EXPECT_EQ(entry, entries.front());
      EXPECT_EQ(entry.context, ExecutionContext::local);
      // Vectors compare in order, so the order of the patterns is fixed here along with their
      // content.
      EXPECT_EQ(entry.windows, (std::vector<std::string>{"cua-pip", "main", "memory-qa-*", "spotlight"}));
      EXPECT_TRUE(entry.webviews.empty());
    }
  }
}

// Refusals have different causes: "memory-qa" and "other" match no window pattern, set_size is
// granted to neither window tried, and "chat_send" has no entry. The trailing space in
// "plugin:window|hide " shows that command names are compared exactly.
TEST_F(AccessListTest, WindowsAndCommands) {
  struct Case {
    const char* command;
    const char* label;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|hide", "spotlight", true},
      {"plugin:window|set_focus", "cua-pip", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:event|listen", "memory-qa-3", true},
      {"plugin:event|listen", "memory-qa-", true},
      {"plugin:event|listen", "memory-qa", false},
      {"plugin:window|hide", "memory-qa", false},
      {"plugin:event|listen", "other", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:window|set_size", "spotlight", false},
      {"plugin:window|set_always_on_top", "cua-pip", false},
      {"plugin:window|start_dragging", "spotlight", false},
      {"plugin:window|hide ", "main", false},
      {"chat_send", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label);
    EXPECT_EQ(list_.is_allowed(c.command, c.label), c.allowed);
  }
}

// Walks the granted commands rather than a fixed list, so a new grant that leaves out either
// window fails here. The bare prefix "memory-qa" must get nothing.
TEST_F(AccessListTest, MemoryQaWindowsMayRunExactlyWhatMainMay) {
  for (const auto& [command, entries] : list_.allowed_commands) {
    EXPECT_EQ(list_.is_allowed(command, "memory-qa-3"), list_.is_allowed(command, "main")) << command;
    EXPECT_FALSE(list_.is_allowed(command, "memory-qa")) << command;
  }
}

TEST_F(AccessListTest, PagesCannotDriveUpdatesShortcutsOrGrantRemotePages) {
  for (const auto& [command, entries] : list_.allowed_commands) {
    EXPECT_FALSE(command.starts_with("plugin:updater|")) << command;
    EXPECT_FALSE(command.starts_with("plugin:global-shortcut|")) << command;
    // Calls without a third argument ask for the local context; the same command and window must
    // be refused as soon as the context is remote.
    EXPECT_FALSE(list_.is_allowed(command, "main", ExecutionContext::remote)) << command;
  }
}

TEST_F(AccessListTest, ADeniedEntryOverridesTheGrant) {
  AccessList list = list_;
  // The grant for this command stays in the list, so the refusal below can come only from the
  // denial. It names just the spotlight, which is why the main window keeps its access.
  list.denied_commands["plugin:window|hide"].push_back(
      AllowedCommandEntry{.context = ExecutionContext::local, .windows = {"spotlight"}});
  EXPECT_FALSE(list.is_allowed("plugin:window|hide", "spotlight"));
  EXPECT_TRUE(list.is_allowed("plugin:window|hide", "main"));
}

TEST(PermissionManifests, ThirteenManifestsWithTheirDefaultSets) {
  const auto manifests = permission_manifests();
  std::vector<std::string> names;
  for (const auto& [name, manifest] : manifests) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                             "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                             "global-shortcut", "updater"}));
  // The order within a default set counts as well, because vectors are compared.
  EXPECT_EQ(manifests.at("updater").default_set,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_TRUE(manifests.at("global-shortcut").default_set.empty());
  // Asking and confirming are message boxes.
  EXPECT_EQ(manifests.at("dialog").permissions.at("allow-confirm").allow, std::vector<std::string>{"message"});
  // Denying "ask" names the same command that allowing "confirm" grants, so the two permissions
  // meet on "message".
  EXPECT_EQ(manifests.at("dialog").permissions.at("deny-ask").deny, std::vector<std::string>{"message"});
  // Permission names are written with hyphens, the command they grant with an underscore.
  EXPECT_EQ(manifests.at("core:window").permissions.at("allow-set-focus").allow, std::vector<std::string>{"set_focus"});
}

}  // namespace
}  // namespace tarvo::desktop
