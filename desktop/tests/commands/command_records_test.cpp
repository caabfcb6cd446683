// Every command body receives a typed record: its keys, kinds and order must
// be those of the command's table row, and the front end's calls must send
// exactly the record's keys. A mismatch compiles, so these tests are where it
// shows.

#include "desktop/commands/chat/conversation_cursor.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/commands/frontend_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using testing::CommandInvoker;
using testing::FrontEndScan;

// How the front end's sources call commands: `invoke(name, args)` from the
// bridge, and the services' two wrappers that add a dev preview answer.
constexpr CommandInvoker kInvokers[] = {
    {.callee = "invoke", .name_at = 0, .arguments_at = 1},
    {.callee = "ask", .name_at = 0, .arguments_at = 2},        // services/accessServices.ts
    {.callee = "previewOr", .name_at = 1, .arguments_at = 2},  // services/memoryServices.ts
};

// Calls whose arguments object is built where the scan cannot read it.
const std::map<std::string_view, std::string_view> kArgumentsBuiltElsewhere = {
    {"chat_stage_attachment", "a StageAttachmentArgs parameter: {path} or {name, data}"},
    {"browser_set_preferences", "a spread BrowserPreferences {locale, theme, palette}"},
};

// Commands named outside a call the scan reads, by file.
struct Mention {
  std::string_view file;
  std::string_view command;
  std::string_view why;
  bool calls = true;  // the name reaches the command, only not through a call the scan reads
};
constexpr std::string_view kRoutedToServices =
    "the chat screen's invoker routes this name to its services wrapper, which the scan reads";
constexpr std::string_view kChosenByAction = "the update notice chooses between the two names by its action";
constexpr Mention kMentions[] = {
    {"chat/screenCommands.ts", "chat_list_conversations_page", kRoutedToServices},
    {"chat/screenCommands.ts", "chat_get_messages_page", kRoutedToServices},
    {"chat/screenCommands.ts", "chat_get_workspace", kRoutedToServices},
    {"chat/screenCommands.ts", "chat_delete_conversation", kRoutedToServices},
    {"chat/screenCommands.ts", "chat_pick_attachment_paths", kRoutedToServices},
    {"chat/screenCommands.ts", "chat_capture_screenshot", kRoutedToServices},
    {"chat/screenCommands.ts", "chat_stage_attachment", kRoutedToServices},
    {"access/connections/ComputerUseCard.tsx", "ask", "the confirmation hook's member `ask`, not a call", false},
    {"spotlight/SpotlightConversation.tsx", "ask", "the spotlight's button text \"ask\", not a call", false},
    {"update/UpdateNotice.tsx", "update_check", kChosenByAction},
    {"update/UpdateNotice.tsx", "update_download", kChosenByAction},
};

// Commands the front end does not call; the dispatcher serves them to the
// harness and the tests.
const std::set<std::string_view> kNotCalledByTheFrontEnd = {
    "reasoning_capabilities", "set_spotlight_hotkey", "start_spotlight_drag", "version",
    "chat_list_conversations", "chat_search_messages", "index_doc_metadata", "index_embeddings",
    "search_fts", "cancel_spotlight_drag", "clear_runtime_config", "computer_use_available",
    "computer_use_permissions", "computer_use_request_permissions", "desktop_configure_permissions",
    "list_files", "move_spotlight_drag", "sandbox_status", "ask",
};

// Names the front end invokes that the shell answers itself.
const std::set<std::string_view> kShellCommands = {"plugin:dialog|open"};

std::string kind_name(ArgKind kind) { return std::to_string(static_cast<int>(kind)); }

// The row's record type: the reader's for a record, the cursor for a cursor.
const std::type_info* row_record_type(const ArgSpec& arg) {
  if (arg.kind == ArgKind::kConversationCursor) return &typeid(ConversationCursor);
  return arg.record_type;
}

TEST(CommandRecords, EveryRecordDeclaresItsRowsParametersInOrder) {
  const CommandBodies bodies = command_bodies();
  for (const CommandSpec& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    const auto declared = bodies.declared_args(row.name);
    ASSERT_TRUE(declared) << "the body takes no typed record";
    ASSERT_EQ(declared->size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      const ArgDeclaration& field = (*declared)[i];
      const ArgSpec& arg = row.args[i];
      EXPECT_EQ(field.key, arg.key) << "parameter " << i;
      EXPECT_EQ(kind_name(field.kind), kind_name(arg.kind)) << arg.key;
      const std::type_info* expected = row_record_type(arg);
      if (expected == nullptr) {
        EXPECT_EQ(field.record_type, nullptr) << arg.key;
      } else {
        ASSERT_NE(field.record_type, nullptr) << arg.key;
        EXPECT_EQ(*field.record_type, *expected) << arg.key;
      }
    }
  }
}

class FrontEndCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string_view> names;
    for (const CommandSpec& row : command_table()) names.push_back(row.name);
    scan_ = new FrontEndScan(testing::scan_front_end(TARVO_FRONTEND_SOURCES, names, kInvokers));
  }
  static void TearDownTestSuite() {
    delete scan_;
    scan_ = nullptr;
  }

  // The keys of the command's record; with `required_only`, those a call
  // may not leave out.
  static std::set<std::string> record_keys(const CommandBodies& bodies, std::string_view command,
                                           bool required_only = false) {
    std::set<std::string> keys;
    const auto declared = bodies.declared_args(command);
    if (declared) {
      for (const ArgDeclaration& field : *declared) {
        if (!required_only || !is_optional_kind(field.kind)) keys.emplace(field.key);
      }
    }
    return keys;
  }

  static const FrontEndScan* scan_;
};

const FrontEndScan* FrontEndCalls::scan_ = nullptr;

TEST_F(FrontEndCalls, EverySourceIsRead) {
  EXPECT_TRUE(scan_->unreadable.empty()) << "first unreadable source: " << scan_->unreadable.front();
  // The scan finds the calls at all: most commands are called by name.
  EXPECT_GT(scan_->calls.size(), kCommandCount / 2);
}

// A call sends only keys its command's record reads, and every key it
// requires; between them, a command's calls send every key of its record.
TEST_F(FrontEndCalls, CallsSendTheKeysOfTheirCommandsRecord) {
  const CommandBodies bodies = command_bodies();
  std::map<std::string, std::set<std::string>> sent;
  for (const auto& call : scan_->calls) {
    SCOPED_TRACE(call.place.text() + " " + call.command);
    if (find_command(call.command) == nullptr) {
      EXPECT_TRUE(kShellCommands.contains(call.command)) << "no such command in the table";
      continue;
    }
    if (!call.keys) {
      EXPECT_TRUE(kArgumentsBuiltElsewhere.contains(call.command)) << "arguments the scan cannot read";
      continue;
    }
    const std::set<std::string> record = record_keys(bodies, call.command);
    for (const auto& key : *call.keys) EXPECT_TRUE(record.contains(key)) << "sent, but not in the record: " << key;
    for (const auto& key : record_keys(bodies, call.command, true)) {
      EXPECT_TRUE(call.keys->contains(key)) << "required by the record, but not sent: " << key;
    }
    sent[call.command].insert(call.keys->begin(), call.keys->end());
  }
  for (const auto& [command, keys] : sent) {
    for (const auto& key : record_keys(bodies, command)) {
      EXPECT_TRUE(keys.contains(key)) << command << ": in the record, but no call sends it: " << key;
    }
  }
}

TEST_F(FrontEndCalls, EveryCommandIsCalledOrListedAsNotCalled) {
  std::set<std::string_view> called;
  for (const auto& call : scan_->calls) {
    if (const auto* row = find_command(call.command)) called.insert(row->name);
  }
  for (const Mention& entry : kMentions) {
    if (entry.calls) called.insert(entry.command);
  }
  for (const CommandSpec& row : command_table()) {
    if (kNotCalledByTheFrontEnd.contains(row.name)) {
      EXPECT_FALSE(called.contains(row.name)) << row.name << " is called now: take it off the list";
    } else {
      EXPECT_TRUE(called.contains(row.name)) << row.name << " has no call the scan reads";
    }
  }
}

TEST_F(FrontEndCalls, ArgumentsBuiltElsewhereAreTheListedOnes) {
  std::set<std::string_view> unread;
  for (const auto& call : scan_->calls) {
    if (!call.keys) unread.insert(call.command);
  }
  for (const auto& [command, why] : kArgumentsBuiltElsewhere) {
    EXPECT_TRUE(unread.contains(command)) << command << " (" << why << ") is read now: take it off the list";
  }
}

TEST_F(FrontEndCalls, NamesOutsideCallsAreTheListedOnes) {
  std::set<std::pair<std::string, std::string>> found;
  for (const auto& mention : scan_->mentions) {
    found.emplace(mention.place.file, mention.command);
    const bool listed = std::any_of(std::begin(kMentions), std::end(kMentions), [&](const Mention& entry) {
      return entry.file == mention.place.file && entry.command == mention.command;
    });
    EXPECT_TRUE(listed) << mention.place.text() << ": " << mention.command
                        << " is named outside a call the scan reads";
  }
  for (const Mention& entry : kMentions) {
    EXPECT_TRUE(found.contains({std::string(entry.file), std::string(entry.command)}))
        << entry.file << " no longer names " << entry.command << " (" << entry.why << ")";
  }
}

}  // namespace
}  // namespace tarvo::desktop
