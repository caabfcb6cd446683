// The turn's workspace: how binding settles it for a conversation and sets
// the thread's scope, and the files of that workspace the sources block
// lists for a question about a document (what it skips, its order, its
// bound on the question's words).

#include "assistant/chat/workspace_sources.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <string>
#include <vector>

#include "assistant/tests/chat_store_fixture.hpp"
#include "common/text/unicode.hpp"
#include "documents/tests/timing/manual_timing_clock.hpp"
#include "memory/conversations/conversations.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// SetUp and the race test repeat these ids as literals in their SQL, so a changed number has to
// change there too. kEarlierScope has no workspace row: a scope of 7 after a call can only be the
// one held before it.
constexpr std::int64_t kFinance = 1;
constexpr std::int64_t kLegal = 2;
constexpr std::int64_t kUnbound = 10;
constexpr std::int64_t kBoundToFinance = 11;
constexpr std::int64_t kBoundToDeleted = 12;
// A scope the thread holds before a call, to see what the call returns and
// leaves behind.
constexpr std::int64_t kEarlierScope = 7;

// Holds one conversation for each state a binding can be in: none (10), a workspace that exists
// (11), and an id without a workspace row (12).
class WorkspaceTest : public testing::ChatStoreTest {
 protected:
  // The base SetUp comes first because it opens and migrates the store that connection() reaches
  // into.
  void SetUp() override {
    ChatStoreTest::SetUp();
    exec("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Finance', 0), (2, 'Legal', 0)");
    // Workspace 99 is not among the rows above, which is how conversation 12 comes to have a
    // deleted workspace. The store has to accept such a dangling id, or exec fails here.
    exec(
        "INSERT INTO conversations(id, created_at, updated_at, workspace_id) VALUES "
        "(10, 0, 0, NULL), (11, 0, 0, 1), (12, 0, 0, 99)");
  }

  // ASSERT_TRUE returns from this helper alone. The test is marked as failed, but its caller runs
  // on with whatever rows are there.
  void exec(const std::string& sql) {
    auto done = connection().execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  // Reads the binding straight from the table, not through the code under test. A failed statement
  // and a missing row both fail the expectation, and the NULL check keeps "unbound" apart from an
  // id, as SQLite reads a NULL integer as 0.
  std::optional<std::int64_t> conversation_workspace(std::int64_t id) {
    auto row = connection().prepare("SELECT workspace_id FROM conversations WHERE id=?1");
    EXPECT_TRUE(row && row->bind_all(id) && row->step().value_or(false));
    if (row->column_is_null(0)) return std::nullopt;
    return row->column_int64(0);
  }
};

// Takes each case through the three effects of one call: the returned value is the scope held
// before, the thread's scope becomes the settled one, and the row may gain a binding. For " Legal"
// on conversation 10 the name is trimmed, the row and the scope become 2, and 7 is returned. After
// an error the scope is still 7 and the row still unbound.
TEST_F(WorkspaceTest, BindingSettlesTheTurnsWorkspaceAndReturnsTheThreadsEarlierScope) {
  const std::string kSelectedGone(kSelectedWorkspaceUnavailable);
  const std::string kConversationGone(kConversationWorkspaceUnavailable);
  struct Case {
    const char* name;
    std::optional<std::int64_t> conversation;
    std::optional<std::string> requested;
    documents::WorkspaceScope scope;           // the thread's scope afterwards
    std::string error;              // empty: success
    std::optional<std::int64_t> unbound_afterwards;  // the unbound conversation's binding afterwards
  };
  // The two Legal requests on conversations 11 and 12 show that an existing binding outranks the
  // requested name, even when its workspace is gone: the latter is an error, not a rebinding.
  const Case cases[] = {
      {"no conversation, no name", std::nullopt, std::nullopt, documents::kNoWorkspaceScope, "", std::nullopt},
      {"no conversation, a name with white space", std::nullopt, "\u3000 Finance\t", kFinance, "", std::nullopt},
      {"no conversation, an unknown name", std::nullopt, "Payroll", kEarlierScope, kSelectedGone, std::nullopt},
      {"names are matched exactly", std::nullopt, "finance", kEarlierScope, kSelectedGone, std::nullopt},
      {"a bound conversation keeps its workspace", kBoundToFinance, "Legal", kFinance, "", std::nullopt},
      {"a bound conversation without a name", kBoundToFinance, std::nullopt, kFinance, "", std::nullopt},
      {"a conversation whose workspace was deleted", kBoundToDeleted, "Legal", kEarlierScope, kConversationGone,
       std::nullopt},
      {"an unbound conversation without a name", kUnbound, std::nullopt, documents::kNoWorkspaceScope, "", std::nullopt},
      {"an unbound conversation with a blank name", kUnbound, " \n", documents::kNoWorkspaceScope, "", std::nullopt},
      {"an unbound conversation with an unknown name", kUnbound, "Payroll", kEarlierScope, kSelectedGone,
       std::nullopt},
      {"an unbound conversation is bound to the named workspace", kUnbound, " Legal", kLegal, "", kLegal},
  };
  for (const Case& c : cases) {
    // A successful bind writes to the row, so it is cleared before each case; otherwise the result
    // would depend on the order of the table.
    exec("UPDATE conversations SET workspace_id=NULL WHERE id=10");
    // Lives for one iteration. It sets scope 7 before the call and takes away whatever scope the
    // call leaves, so that no case starts from the scope of another.
    const documents::WorkspaceScopeGuard earlier(kEarlierScope);
    auto bound = bind_conversation_workspace(connection(), c.conversation, c.requested);
    if (c.error.empty()) {
      ASSERT_TRUE(bound) << c.name << ": " << bound.error();
      EXPECT_EQ(*bound, kEarlierScope) << c.name;
    } else {
      ASSERT_FALSE(bound) << c.name;
      EXPECT_EQ(bound.error(), c.error) << c.name;
    }
    EXPECT_EQ(documents::current_workspace_id(), c.scope) << c.name;
    // Checked for every case, including those about other conversations, so a binding written to
    // the wrong row shows up as well.
    EXPECT_EQ(conversation_workspace(kUnbound), c.unbound_afterwards) << c.name;
  }
  EXPECT_EQ(documents::current_workspace_id(), std::nullopt) << "the guards put the fresh thread's scope back";
}

// The name "Finance" exists, so the missing row is the one reason to fail. The error carries the
// store's prefix instead of either "unavailable" text, and the scope set by the guard stays.
TEST_F(WorkspaceTest, AConversationWithoutARowFailsWithTheStoreTextAndKeepsTheScope) {
  const documents::WorkspaceScopeGuard earlier(kEarlierScope);
  auto bound = bind_conversation_workspace(connection(), 404, "Finance");
  ASSERT_FALSE(bound);
  EXPECT_TRUE(bound.error().starts_with("storage error: ")) << bound.error();
  EXPECT_EQ(documents::current_workspace_id(), kEarlierScope);
}

// Uses a database file instead of the fixture's store, since an in-memory database belongs to its
// one connection and two turns need a connection each. Which name wins is left open; what counts
// is that both threads end in the scope the row holds. If Legal is stored first, the turn that
// asked for Finance must also end with 2, without an error.
TEST(WorkspaceBindingRaceTest, TwoTurnsBindingOneConversationBothAdoptTheWorkspaceThatWon) {
  const tarvo::testing::TempDir temp;
  const fs::path file = temp / "tarvo.db";
  {
    auto created = store::open_store_at(file);
    ASSERT_TRUE(created && store::migrate_store(*created));
    ASSERT_TRUE(created->connection.execute_batch(
        "INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Finance', 0), (2, 'Legal', 0);"
        "INSERT INTO conversations(id, created_at, updated_at) VALUES (10, 0, 0);"));
  }
  const std::string names[2] = {"Finance", "Legal"};
  documents::WorkspaceScope scopes[2];
  std::string errors[2];
  // Holds both threads until each has tried to open its connection, so that the two binds run as
  // close together as possible.
  std::latch start(2);
  {
    // The jthreads join when this block ends. The reads of errors and scopes below depend on that
    // join.
    std::vector<std::jthread> turns;
    for (int i = 0; i < 2; ++i) {
      turns.emplace_back([&, i] {
        auto opened = store::repo_open_connection(file, false);
        // Must come before the check of `opened`: a thread that returned without arriving would
        // leave the other waiting forever.
        start.arrive_and_wait();
        if (!opened) {
          errors[i] = opened.error().message();
          return;
        }
        auto bound = bind_conversation_workspace(opened->connection, kUnbound, names[i]);
        if (!bound) errors[i] = bound.error();
        // The scope belongs to the thread, so it has to be read here, before the thread ends. Each
        // thread writes to its own slot, which needs no lock.
        scopes[i] = documents::current_workspace_id();
      });
    }
  }
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  auto reopened = store::open_store_at(file);
  ASSERT_TRUE(reopened);
  auto binding = memory::get_conversation_workspace(reopened->connection, kUnbound);
  // The winner is taken from the stored row. Without a binding there is nothing to compare with,
  // and two absent scopes would otherwise look like agreement.
  ASSERT_TRUE(binding && binding->workspace_id);
  EXPECT_EQ(scopes[0], binding->workspace_id);
  EXPECT_EQ(scopes[1], binding->workspace_id);
}

// The lookup sets the thread's scope itself and returns the one it replaced. Without a name it
// clears scope 7 to std::nullopt, where binding a turn without a name sets kNoWorkspaceScope. An
// empty or blank name counts as none, and "Legal " is trimmed before it is matched.
TEST_F(WorkspaceTest, LookupByNameMakesTheScopeAbsentForNoName) {
  struct Case {
    std::optional<std::string> name;
    documents::WorkspaceScope scope;
  };
  const Case cases[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t", std::nullopt}, {"Legal ", kLegal}};
  for (const Case& c : cases) {
    const documents::WorkspaceScopeGuard earlier(kEarlierScope);
    auto previous = workspace_id_by_name(connection(), c.name);
    ASSERT_TRUE(previous) << c.name.value_or("(none)");
    EXPECT_EQ(*previous, kEarlierScope);
    EXPECT_EQ(documents::current_workspace_id(), c.scope) << c.name.value_or("(none)");
  }
}

// The cases fix how a question is cut into words. "is" and "ab" are too short, a repeated "report"
// counts once, "." separates while "_" and "-" do not, and the digits before "abc" are dropped. Of
// the ten Chinese characters the first eight form the hint, and two characters alone give none.
TEST(FilenameHintsTest, WordsOfTheQuestionInByteOrderWithTheLongestKept) {
  struct Case {
    std::string lowered;
    std::vector<std::string> hints;
  };
  const Case cases[] = {
      {"where is the report about budget", {"about", "budget", "report", "the", "where"}},
      {"report report q3_budget-final.xlsx", {"q3_budget-final", "report", "xlsx"}},
      {"ab 12abc", {"abc"}},
      {"请找季度预算这份报告", {"请找季度预算这份"}},
      {"报告", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(filename_hints(c.lowered), c.hints) << c.lowered;

  // 40 words of 3 to 42 letters: the 32 longest stay, still in byte order.
  std::string question;
  std::vector<std::string> longest;
  for (int length = 3; length <= 42; ++length) {
    // The letter repeats after 26 lengths (3 and 29 both give "d"), but the lengths differ, so all
    // 40 words are distinct.
    const std::string word(static_cast<std::size_t>(length), static_cast<char>('a' + length % 26));
    question += word + " ";
    // Lengths 11 to 42 are the 32 longest words.
    if (length > 10) longest.push_back(word);
  }
  // Order of length is not byte order: the word of 26 letters is all "a" and sorts first, while
  // the one of 11 letters is all "l".
  std::sort(longest.begin(), longest.end());
  EXPECT_EQ(filename_hints(question), longest);
}

// Workspace Finance has the root `finance/` (and `finance/archive/` as a
// second root); Legal has `legal/`. Files named in the store are made on
// disk unless a case says otherwise.
class WorkspaceSourcesTest : public WorkspaceTest {
 protected:
  // The base SetUp inserts the workspaces that the roots refer to. The temp path is made canonical
  // because it may itself run through a link, and the expected paths are compared as text. Root 3
  // lies inside root 1, so one file can be indexed under two roots of the same workspace.
  void SetUp() override {
    WorkspaceTest::SetUp();
    finance_ = fs::canonical(temp_.path()) / "finance";
    legal_ = fs::canonical(temp_.path()) / "legal";
    fs::create_directories(finance_ / "archive");
    fs::create_directories(legal_);
    exec(fmt::format("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '{}', 0), (2, 2, '{}', 0), "
                     "(3, 1, '{}', 0)",
                     finance_.string(), legal_.string(), (finance_ / "archive").string()));
  }

  // A row of the files table, and the file on disk.
  void file(std::int64_t id, std::int64_t root, const fs::path& path, bool on_disk = true) {
    // With on_disk false the row alone is added: for a path that should be missing, or for one the
    // test has already made as a folder or link. The path is stored as given, with any ".." left
    // in.
    if (on_disk) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
    auto inserted = connection().execute(
        "INSERT INTO files(id, root_id, path, indexed_at) VALUES (?1, ?2, ?3, 0)", id, root, path.string());
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  // The question under test is the third of four messages. The newest user message must therefore
  // be searched for: neither the last message nor the first user message would do.
  static std::vector<memory::Message> question(std::string text, std::optional<std::string> attachments = {}) {
    return {memory::Message{.id = 1, .role = memory::MessageRole::kUser, .content = "Earlier question"},
            memory::Message{.id = 2, .role = memory::MessageRole::kAssistant, .content = "Earlier answer"},
            memory::Message{.id = 3, .role = memory::MessageRole::kUser, .content = std::move(text),
                            .attachments = std::move(attachments)},
            memory::Message{.id = 4, .role = memory::MessageRole::kAssistant, .content = "Partial answer"}};
  }

  // The guard limits the scope to this one call. An error yields the JSON string "error" instead
  // of an empty optional, so that a failure cannot pass for "no item".
  std::optional<json> block(const std::vector<memory::Message>& history, documents::WorkspaceScope scope = kFinance) {
    const documents::WorkspaceScopeGuard guard(scope);
    auto item = workspace_sources_block(connection(), history);
    EXPECT_TRUE(item) << item.error().detail();
    return item.value_or(json("error"));
  }

  // The candidate list of the item, or null without one.
  json listed(const std::vector<memory::Message>& history, documents::WorkspaceScope scope = kFinance) {
    // The content is the header line followed by the JSON text, so it is split at the first line
    // break. A header that contained a line break itself would fail the comparison below.
    const std::optional<json> item = block(history, scope);
    if (!item) return nullptr;
    const std::string content = (*item)["content"];
    const std::size_t line_end = content.find('\n');
    EXPECT_EQ(content.substr(0, line_end), kWorkspaceSourcesHeader);
    return json::parse(content.substr(line_end + 1))["candidates"];
  }

  static json candidate(std::int64_t id, const fs::path& path) { return {{"file_id", id}, {"path", path.string()}}; }

  tarvo::testing::TempDir temp_;
  fs::path finance_;
  fs::path legal_;
};

// The item is compared as exact text, so the key order counts: the JSON library sorts object keys,
// which puts "candidates" before "source" and "file_id" before "path". The events are collected
// around the first call alone, hence one mark although Legal is asked later.
TEST_F(WorkspaceSourcesTest, AQuestionAboutAReportListsTheWorkspaceFileNamedByItsWords) {
  file(5, 1, finance_ / "budget_2024.xlsx");
  file(6, 2, legal_ / "budget_legal.xlsx");
  std::optional<json> item;
  const auto events = documents::testing::events_while([&] { item = block(question("Where is the report about budget")); });

  ASSERT_TRUE(item);
  const std::string listing =
      R"({"candidates":[{"file_id":5,"path":")" + (finance_ / "budget_2024.xlsx").string() +
      R"("}],"source":"selected_workspace_index"})";
  EXPECT_EQ(*item, (json{{"role", "user"}, {"content", std::string(kWorkspaceSourcesHeader) + "\n" + listing}}));
  EXPECT_EQ(common::scalar_count(kWorkspaceSourcesHeader), 206u);
  const auto marks = documents::testing::events_named(events, kWorkspaceSourcesMark);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["data"], (json{{"candidate_count", 1}, {"workspace_id", kFinance}}));

  EXPECT_EQ(listed(question("Where is the report about budget"), kLegal),
            json::array({candidate(6, legal_ / "budget_legal.xlsx")}))
      << "each workspace lists only its own files";
}

// Three of the rows reach one file on disk, and the others each fail for a single reason.
TEST_F(WorkspaceSourcesTest, OnlyExistingFilesInsideTheRootsWhoseNamesHoldAHintAreListedOnce) {
  const tarvo::testing::TempDir outside;
  std::ofstream(outside.path() / "budget_secret.txt") << "x";
  fs::create_directories(finance_ / "budget_dir");
  fs::create_symlink(outside.path() / "budget_secret.txt", finance_ / "budget_link.txt");
  // This link dangles until row 25 below creates its target, so that row has to be added before
  // the listing is read.
  fs::create_symlink(finance_ / "archive" / "budget_2023.xlsx", finance_ / "budget_alias.xlsx");

  file(20, 1, finance_ / "budget" / "notes.txt");                       // only the folder names the hint
  file(21, 1, finance_ / "budget_dir", false);                          // a folder
  file(22, 1, finance_ / "budget_gone.pdf", false);                     // no longer on disk
  file(23, 1, finance_ / "budget_link.txt", false);                     // a link leaving the roots
  file(24, 1, finance_ / ".." / "legal" / "budget_escape.txt");         // ".." leaving the roots
  file(25, 3, finance_ / "archive" / "budget_2023.xlsx");               // the same file as 26
  file(26, 1, finance_ / "budget_alias.xlsx", false);                   // listed: the shortest path
  file(27, 1, finance_ / "archive" / "budget_2023.xlsx", false);        // the same file from another root

  // Of rows 25, 26 and 27 the alias wins: below finance/ its path has 17 characters against 24.
  // The link's own path is expected, not the target it resolves to.
  EXPECT_EQ(listed(question("Which report covers the budget?")),
            json::array({candidate(26, finance_ / "budget_alias.xlsx")}))
      << "the stored path is listed, the file once";
}

// Seven files match and six are listed. Ids follow the shuffled names, so an order by id would put
// budget_long_name.xlsx (30) first; by length it comes last and drops out. budget_dd.xlsx follows
// budget_e.xlsx because length is compared before the text.
TEST_F(WorkspaceSourcesTest, SixFilesAreListedInTheOrderOfPathLengthPathAndId) {
  const std::vector<std::string> names = {"budget_long_name.xlsx", "budget_c.xlsx", "budget_a.xlsx", "budget.xlsx",
                                          "budget_b.xlsx",         "budget_dd.xlsx", "budget_e.xlsx"};
  for (std::size_t i = 0; i < names.size(); ++i) file(30 + static_cast<std::int64_t>(i), 1, finance_ / names[i]);
  EXPECT_EQ(listed(question("the budget report please")),
            json::array({candidate(33, finance_ / "budget.xlsx"), candidate(32, finance_ / "budget_a.xlsx"),
                         candidate(34, finance_ / "budget_b.xlsx"), candidate(31, finance_ / "budget_c.xlsx"),
                         candidate(36, finance_ / "budget_e.xlsx"), candidate(35, finance_ / "budget_dd.xlsx")}));
}

// Most refusals change one thing about a question that is otherwise listed. The browser and news
// questions still hold "budget" and "report", so it is their subject that rules them out. listed()
// gives null when there is no item, which is_array() turns into false.
TEST_F(WorkspaceSourcesTest, NoItemUnlessTheNewestUserMessageAsksAboutADocumentOfTheWorkspace) {
  file(5, 1, finance_ / "budget_2024.xlsx");
  const std::string asks = "Where is the report about budget";
  struct Case {
    const char* name;
    std::vector<memory::Message> history;
    documents::WorkspaceScope scope;
    bool listed;
  };
  const Case cases[] = {
      {"the workspace's question", question(asks), kFinance, true},
      {"an empty attachment list counts as none", question(asks, "[]"), kFinance, true},
      {"an empty attachment text counts as none", question(asks, ""), kFinance, true},
      {"upper case is lowered first", question("WHERE IS THE BUDGET REPORT"), kFinance, true},
      {"a Chinese document word", question("budget 文件在哪里"), kFinance, true},
      {"an absent scope", question(asks), std::nullopt, false},
      {"no workspace", question(asks), documents::kNoWorkspaceScope, false},
      {"an empty history", {}, kFinance, false},
      {"only assistant messages", {memory::Message{.role = memory::MessageRole::kAssistant, .content = asks}},
       kFinance, false},
      {"a message with attachments", question(asks, R"([{"path":"/tmp/a.png"}])"), kFinance, false},
      {"no document word", question("where is budget"), kFinance, false},
      {"a browser question", question("用chrome打开budget report"), kFinance, false},
      {"public web research", question("latest news about the budget report"), kFinance, false},
      {"a hint that names no file", question("where is the payroll report"), kFinance, false},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.history, c.scope).is_array(), c.listed) << c.name;
}

TEST_F(WorkspaceSourcesTest, AQuestionOfFiveHundredWordsStillFindsTheFile) {
  file(5, 1, finance_ / "budget_2024.xlsx");
  std::string text = "Where is the report about budget";
  // Adds 500 distinct words of four letters, from "waaa" to "wejj". The hints keep the longest
  // words, so "budget" with six letters survives where a cut by position or byte order might
  // depend on the filler.
  for (int i = 0; i < 500; ++i) {
    text += fmt::format(" w{}{}{}", static_cast<char>('a' + i / 100), static_cast<char>('a' + i / 10 % 10),
                        static_cast<char>('a' + i % 10));
  }
  // Shows that the limit is really reached; otherwise the listing below would say nothing about a
  // shortened list of hints.
  ASSERT_EQ(filename_hints(common::to_lower_full(text)).size(), kFilenameHintLimit);
  EXPECT_EQ(listed(question(text)), json::array({candidate(5, finance_ / "budget_2024.xlsx")}));
}

// A store that cannot be read is an error, not a missing item. With files renamed the roots are
// still read, and the result is a Policy error. With both tables renamed the failure is
// ToolFailed, which shows that the roots are read first; the order of the two renames matters for
// that.
TEST_F(WorkspaceSourcesTest, UnreadableRootsOrFilesEndTheTurn) {
  file(5, 1, finance_ / "budget_2024.xlsx");
  const documents::WorkspaceScopeGuard guard(kFinance);
  exec("ALTER TABLE files RENAME TO files_moved");
  auto no_files = workspace_sources_block(connection(), question("Where is the report about budget"));
  ASSERT_FALSE(no_files);
  ASSERT_TRUE(no_files.error().is<ChatError::Policy>()) << no_files.error().detail();

  exec("ALTER TABLE roots RENAME TO roots_moved");
  auto no_roots = workspace_sources_block(connection(), question("Where is the report about budget"));
  ASSERT_FALSE(no_roots);
  const auto* failed = no_roots.error().get_if<ChatError::ToolFailed>();
  ASSERT_NE(failed, nullptr) << no_roots.error().detail();
  EXPECT_EQ(failed->tool, "workspace_context");
}

}  // namespace
}  // namespace tarvo::assistant
