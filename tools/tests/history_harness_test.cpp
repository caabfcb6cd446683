// The windows' history commands through the harness program, over a store
// the test fills itself: conversation lists and pages keep their bounds and
// take the cursor in both forms, the spotlight's history filters and
// previews, message pages walk back to the first message, deletions and
// searches answer as they should; and, signed in against the stand-in
// backend, branches and version switches are told to every window, a branch
// ends the window's own running chat first, a switch is refused while it
// runs, and a signed-out window branches nothing.

#include "assistant/tests/scripted_rounds.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round_opening;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;

// The limit for each single wait for output, not for a whole test.
constexpr auto kPatience = 90s;
constexpr std::string_view kHistoryChanged = "tarvo://history-changed";

// Conversations 1 to 130 share one `updated_at` and hold no messages.
constexpr int kPlainConversations = 130;
// Later than the `updated_at` of the four other conversations (1600000000 to 1600000003), so the
// plain ones lead a list and the four come last, 200 before 203.
constexpr std::int64_t kPlainUpdatedAt = 1700000000;
// A hundred user and assistant messages and a few tool messages between them.
constexpr std::int64_t kPaged = 200;
// The loop that fills the paged conversation adds a tool message at i = 10, 30, 50, 70 and 90;
// changing that loop changes this count.
constexpr int kToolMessages = 5;
// User messages, and a word only its answer holds.
constexpr std::int64_t kPreviewed = 201;
// It must not occur in a title or a user message, or the spotlight's search for it would rightly
// find something.
constexpr std::string_view kAnswerOnlyWord = "xylophone";
// Messages that a search for "budget" finds.
constexpr std::int64_t kBudgets = 202;
// More than the default search limit of 20, so a search without a limit is visibly cut.
constexpr int kBudgetMessages = 25;
constexpr std::int64_t kDoomed = 203;
constexpr int kAllConversations = kPlainConversations + 4;

// Drives one harness and reads its output.
class Harness {
 public:
  Harness(const TempDir& home, std::string_view name, const std::vector<std::string>& environment = {})
      : process_(home, name, environment) {}

  HarnessProcess& process() { return process_; }

  // Gives one entry per printed line, also for a line that is not JSON, which becomes a discarded
  // value. Indexes here and in process().lines() thus name the same line, and callers check
  // is_object() before they read members.
  std::vector<json> parsed() const {
    std::vector<json> lines;
    for (const auto& line : process_.lines()) lines.push_back(json::parse(line, nullptr, false));
    return lines;
  }

  // Sends an invocation and waits for its answer; the answer and the
  // history events the harness printed between the two.
  struct Exchange {
    json answer;
    // A parsed json object sorts its members by name, so their printed order can be checked only
    // on this text.
    std::string answer_text;  // as printed, members in their order
    std::vector<json> history_events;
    std::vector<std::string> history_texts;
  };
  // Counts the answers to this command before sending, then polls until there is one more, so
  // answers to earlier calls don't end the wait. An invocation of the same command still pending
  // would be taken for this one, so a caller must not leave one open. Failures come back as an
  // object with `unsent` or `missing`, which reply() and error() then report.
  Exchange call(std::string_view command, const json& args, std::string_view window = "main") {
    // Taken before the send, because the harness may print events before the next statement here
    // runs.
    const std::size_t before = process_.lines().size();
    const std::size_t answers_before = answers_of(command, 0).size();
    const json line = {{"cmd", command}, {"args", args}, {"window", window}};
    Exchange exchange;
    if (!process_.send(line.dump())) {
      exchange.answer = json{{"unsent", command}};
      return exchange;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (answers_of(command, 0).size() <= answers_before) {
      if (std::chrono::steady_clock::now() >= deadline) {
        exchange.answer = json{{"missing", command}};
        return exchange;
      }
      std::this_thread::sleep_for(20ms);
    }
    // A fresh copy, which now holds the answer. The scan starts at the old length and stops at the
    // answer, so an event printed later is not collected: with 10 lines before and the answer at
    // index 13, it looks at 10 to 13.
    const auto texts = process_.lines();
    for (std::size_t i = before; i < texts.size(); ++i) {
      const json at = json::parse(texts[i], nullptr, false);
      if (!at.is_object()) continue;
      if (at.value("event", "") == kHistoryChanged) {
        exchange.history_events.push_back(at);
        exchange.history_texts.push_back(texts[i]);
      }
      if (at.value("cmd", "") == command) {
        exchange.answer = at;
        exchange.answer_text = texts[i];
        break;
      }
    }
    return exchange;
  }

  // The reply of an invocation that must succeed.
  json reply(std::string_view command, const json& args, std::string_view window = "main") {
    // A reply may itself be null, so the check is for the member and not its value. On failure
    // null is returned and the test goes on, since gtest's ASSERT macros work only in functions
    // returning void.
    const Exchange exchange = call(command, args, window);
    EXPECT_TRUE(exchange.answer.contains("reply")) << command << " " << args << ": " << exchange.answer;
    return exchange.answer.value("reply", json());
  }

  // The error text of an invocation that must fail.
  std::string error(std::string_view command, const json& args, std::string_view window = "main") {
    const Exchange exchange = call(command, args, window);
    EXPECT_TRUE(exchange.answer.contains("error")) << command << " " << args << ": " << exchange.answer;
    return exchange.answer.value("error", "");
  }

  // Answer lines of `command` from output line `from` on.
  std::vector<std::size_t> answers_of(std::string_view command, std::size_t from) const {
    // The indexes count from the start of the output, not from `from`, so they can be compared
    // with each other and used on parsed().
    std::vector<std::size_t> found;
    const auto lines = parsed();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].is_object() && lines[i].value("cmd", "") == command) found.push_back(i);
    }
    return found;
  }

  // Meant for an invocation sent without call(), whose answer comes in its own time. `count` is
  // the total since the harness started, not a number of new answers.
  bool wait_for_answers(std::string_view command, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (answers_of(command, 0).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  HarnessProcess process_;
};

// The printed line of an event sent to every window, with this payload text.
std::string everywhere(std::string_view event, std::string_view payload) {
  // Doubled braces print as single ones, and the payload goes in unquoted, so it must already be
  // JSON text: event e with payload {} gives {"event":"e","target":null,"payload":{}}.
  return fmt::format(R"({{"event":"{}","target":null,"payload":{}}})", event, payload);
}

// Keeps the order of the items, which callers compare too. A null value has no items and gives an
// empty list.
std::vector<std::int64_t> ids_of(const json& items) {
  std::vector<std::int64_t> ids;
  for (const auto& item : items) ids.push_back(item["id"].get<std::int64_t>());
  return ids;
}

// Makes the store before a harness opens it, so a test can insert conversations with fixed ids and
// times by SQL. The folder outlives a Harness declared in a test body, since gtest destroys the
// fixture after the body has returned.
class HistoryHarnessTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs on a store without its
  // tables.
  void SetUp() override {
    std::filesystem::create_directories(db_path().parent_path());
    auto store = tarvo::store::open_store_at(db_path());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(tarvo::store::migrate_store(*store));
  }

  // Must agree with the place the harness derives from its data folder, `data` under the home;
  // with another path the rows would land in a store the harness doesn't read.
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  // Opens a connection of its own for each batch, without the create flag, so a wrong path fails
  // instead of making an empty database. A failed ASSERT leaves just this function: the failure is
  // recorded, but the calling test goes on.
  void execute(const std::string& sql) {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    auto done = connection->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message();
  }

  // The title is pasted between single quotes as it is, so it must not hold a single quote itself.
  // The same goes for the role and content in message().
  static std::string conversation(std::int64_t id, std::string_view title, std::int64_t updated_at) {
    return fmt::format(
        "INSERT INTO conversations(id, title, model, created_at, updated_at) VALUES ({}, '{}', 'm', 1600000000, {});\n",
        id, title, updated_at);
  }
  // No id is given here. The tests read message ids from replies and expect them to rise in the
  // order of insertion.
  static std::string message(std::int64_t conversation, std::string_view role, std::string_view content) {
    return fmt::format(
        "INSERT INTO messages(conversation_id, role, content, created_at) VALUES ({}, '{}', '{}', 1600000000);\n",
        conversation, role, content);
  }

  TempDir home_;
};

// One store serves all the blocks and is filled in a single transaction before the harness starts.
// The deletion block has to come last, because the lists before it count kDoomed among the 134
// conversations.
TEST_F(HistoryHarnessTest, ListsPagesSearchesAndDeletionsKeepTheirBounds) {
  std::string sql = "BEGIN;\n";
  for (int id = 1; id <= kPlainConversations; ++id) sql += conversation(id, fmt::format("Plain {}", id), kPlainUpdatedAt);
  sql += conversation(kPaged, "Paged", 1600000003);
  for (int i = 0; i < 100; ++i) {
    sql += message(kPaged, i % 2 == 0 ? "user" : "assistant", fmt::format("paged {}", i));
    if (i % 20 == 10) sql += message(kPaged, "tool", fmt::format("tool output {}", i));
  }
  std::string previewed_user;
  for (int i = 0; i < 200; ++i) previewed_user += "\xC3\xBC";  // 200 letters of two bytes each
  sql += conversation(kPreviewed, "Previewed", 1600000002);
  sql += message(kPreviewed, "user", "an older question");
  sql += message(kPreviewed, "assistant", fmt::format("an answer about a {}", kAnswerOnlyWord));
  // Comes after "an older question", so the preview has to show this message even when a search
  // matches the older one.
  sql += message(kPreviewed, "user", previewed_user);
  sql += message(kPreviewed, "assistant", "the last answer");
  sql += conversation(kBudgets, "Money", 1600000001);
  sql += message(kBudgets, "user", "Budgets for the coming year");
  // Starts at 1 because the message with the plural above is the first of the 25.
  for (int i = 1; i < kBudgetMessages; ++i) sql += message(kBudgets, "assistant", fmt::format("budget line {}", i));
  sql += conversation(kDoomed, "Doomed", 1600000000);
  sql += message(kDoomed, "user", "soon gone");
  sql += "COMMIT;\n";
  execute(sql);

  Harness harness(home_, "history");
  ASSERT_TRUE(harness.process().started());

  {
    SCOPED_TRACE("conversation lists");
    // The cursor names the last conversation already seen, 42, so the page begins at 41. The
    // default size of 40 makes it end at 2, which is the id in the next cursor.
    const auto first = harness.call("chat_list_conversations_page", {{"cursor", {kPlainUpdatedAt, 42}}});
    const json by_array = first.answer.value("reply", json());
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 41; id >= 2; --id) expected.push_back(id);
    EXPECT_EQ(ids_of(by_array["items"]), expected) << "ties continue with lower ids";
    // Members in their order.
    EXPECT_TRUE(first.answer_text.starts_with(fmt::format(
        R"({{"cmd":"chat_list_conversations_page","reply":{{"items":[{{"id":41,"title":"Plain 41","model":"m","created_at":1600000000,"updated_at":{}}},)",
        kPlainUpdatedAt)))
        << first.answer_text;
    EXPECT_TRUE(
        first.answer_text.ends_with(fmt::format(R"(],"next_cursor":{{"updated_at":{},"id":2}}}}}})", kPlainUpdatedAt)))
        << first.answer_text;
    EXPECT_EQ(harness.reply("chat_list_conversations_page", {{"cursor", {{"updated_at", kPlainUpdatedAt}, {"id", 42}}}}),
              by_array);
    EXPECT_EQ(harness.reply("chat_list_conversations_page",
                            {{"cursor", {{"updated_at", kPlainUpdatedAt}, {"id", 42}, {"page", 9}}}}),
              by_array)
        << "other members are ignored";

    // The last page of the plain conversations: one left after id 2.
    const json last = harness.reply("chat_list_conversations_page", {{"cursor", by_array["next_cursor"]}});
    // Id 1 is left of the plain ones, and the four older conversations follow by falling time.
    // These five don't fill a page of 40, so no further cursor is given.
    EXPECT_EQ(ids_of(last["items"]), (std::vector<std::int64_t>{1, kPaged, kPreviewed, kBudgets, kDoomed}));
    EXPECT_EQ(last["next_cursor"], nullptr);

    struct Refused {
      json args;
      std::string names;
    };
    // A cursor without its id, lists that don't have exactly two elements, and limits that are
    // negative or a fraction. Each must be refused with an error that names both the argument and
    // the command.
    const std::vector<Refused> refused = {
        {{{"cursor", {{"updated_at", kPlainUpdatedAt}}}}, "`cursor`"},
        {{{"cursor", {kPlainUpdatedAt}}}, "`cursor`"},
        {{{"cursor", {kPlainUpdatedAt, 42, 1}}}, "`cursor`"},
        {{{"limit", -1}}, "`limit`"},
        {{{"limit", 2.5}}, "`limit`"},
    };
    for (const Refused& r : refused) {
      const std::string text = harness.error("chat_list_conversations_page", r.args);
      EXPECT_NE(text.find(r.names), std::string::npos) << r.args << ": " << text;
      EXPECT_NE(text.find("chat_list_conversations_page"), std::string::npos) << text;
    }

    struct Sized {
      std::string_view command;
      json args;
      std::size_t items;
    };
    // Limits out of range are moved to the nearest bound, not refused: 0 becomes 1, and 1000
    // becomes 100 for pages. A missing limit means 40 for pages and 50 for the plain list, where
    // null means the same as missing and 100000 yields all 134.
    const std::vector<Sized> sized = {
        {"chat_list_conversations_page", {{"limit", 0}}, 1},
        {"chat_list_conversations_page", {{"limit", 1000}}, 100},
        {"chat_list_conversations_page", json::object(), 40},
        {"chat_list_conversations", json::object(), 50},
        {"chat_list_conversations", {{"limit", nullptr}}, 50},
        {"chat_list_conversations", {{"limit", 0}}, 1},
        {"chat_list_conversations", {{"limit", 100000}}, kAllConversations},
    };
    for (const Sized& s : sized) {
      const json got = harness.reply(s.command, s.args);
      // The page command wraps its items in an object, while the plain list is the array itself.
      const json& items = got.is_array() ? got : got["items"];
      EXPECT_EQ(items.size(), s.items) << s.command << " " << s.args;
    }
    // Newest first over the whole store.
    const json all = harness.reply("chat_list_conversations", {{"limit", 500}});
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kAllConversations));
    // Among equal times the highest id comes first, so 130 leads.
    EXPECT_EQ(all[0]["id"], kPlainConversations);
    EXPECT_EQ(ids_of(all).back(), kDoomed);
  }

  {
    SCOPED_TRACE("spotlight history");
    // Blanks match everything; the pages of 20 follow each other to the end.
    std::vector<std::int64_t> listed;
    json cursor = nullptr;
    // Seven pages hold the 134 conversations, six of 20 and one of 14. The bound of 20 rounds ends
    // the loop even if the cursor never becomes null.
    for (int page = 0; page < 20; ++page) {
      const json got = harness.reply("spotlight_history_page", {{"query", " \t \n "}, {"cursor", cursor}});
      EXPECT_LE(got["items"].size(), 20u);
      for (auto id : ids_of(got["items"])) listed.push_back(id);
      cursor = got["next_cursor"];
      if (cursor.is_null()) break;
    }
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kAllConversations));
    // A set drops duplicates, so equal sizes mean that no conversation came up twice.
    EXPECT_EQ(std::set<std::int64_t>(listed.begin(), listed.end()).size(), listed.size());

    // The word stands only in an assistant message, which this search leaves aside; the two
    // searches below match a user message and a title.
    EXPECT_EQ(harness.reply("spotlight_history_page", {{"query", kAnswerOnlyWord}}),
              json::parse(R"({"items":[],"next_cursor":null})"));
    // Outer blanks and letter case make no difference. The match is in the older user message, yet
    // the preview comes from the newest one.
    const json found = harness.reply("spotlight_history_page", {{"query", "  AN OLDER question "}});
    ASSERT_EQ(found["items"].size(), 1u) << found;
    const json& item = found["items"][0];
    EXPECT_EQ(item["id"], kPreviewed);
    std::string cut;
    // 160 letters are 320 bytes here, so a cut by bytes would keep only 80 letters and fail.
    for (int i = 0; i < 160; ++i) cut += "\xC3\xBC";
    EXPECT_EQ(item["preview"], cut) << "the newest user message, cut to 160 letters";
    // Ids end at 130, so just one title holds this text; "Plain 1" would match many.
    const json plain = harness.reply("spotlight_history_page", {{"query", "Plain 17"}});
    ASSERT_EQ(plain["items"].size(), 1u) << plain;
    EXPECT_EQ(plain["items"][0]["preview"], "") << "no user message";
  }

  {
    SCOPED_TRACE("messages");
    // This command returns the tool messages too, 105 in all, while the page command leaves them
    // out. `talk` therefore collects the ids that the pages must add up to.
    const json all = harness.reply("chat_get_messages", {{"conversationId", kPaged}});
    ASSERT_EQ(all.size(), static_cast<std::size_t>(100 + kToolMessages));
    std::vector<std::int64_t> talk;
    int tools = 0;
    for (const auto& message : all) {
      if (message["role"] == "tool") {
        ++tools;
      } else {
        talk.push_back(message["id"].get<std::int64_t>());
      }
    }
    EXPECT_EQ(tools, kToolMessages);

    std::vector<std::size_t> sizes;
    std::vector<std::int64_t> paged;
    // Null asks for the newest page; later rounds pass on the `next_before` of the page just read.
    json before = nullptr;
    for (int page = 0; page < 5; ++page) {
      const json got =
          harness.reply("chat_get_messages_page", {{"conversationId", kPaged}, {"limit", 40}, {"before", before}});
      const std::vector<std::int64_t> ids = ids_of(got["items"]);
      sizes.push_back(ids.size());
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "ascending within the page";
      for (const auto& message : got["items"]) EXPECT_NE(message["role"], "tool");
      // Pages run from newest to oldest while each is ascending inside, so putting each new page
      // in front rebuilds the whole conversation in order.
      paged.insert(paged.begin(), ids.begin(), ids.end());
      before = got["next_before"];
      if (before.is_null()) break;
      // The bound is the oldest message of this page, and the next page ends just before it.
      EXPECT_EQ(before, ids.front());
    }
    // Tool messages take up no places in a page: the 100 others at 40 a page make 40, 40 and 20.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{40, 40, 20}));
    EXPECT_EQ(paged, talk);
    EXPECT_EQ(harness.reply("chat_get_messages_page", {{"conversationId", 999999}}),
              json::parse(R"({"items":[],"next_before":null})"));
  }

  {
    SCOPED_TRACE("search");
    const json budget = harness.reply("chat_search_messages", {{"query", "budget"}, {"limit", 100}});
    // The query must find the capital plural "Budgets" as well as the 24 lines with the bare word.
    ASSERT_EQ(budget.size(), static_cast<std::size_t>(kBudgetMessages));
    std::set<std::string> contents;
    for (const auto& message : budget) contents.insert(message["content"].get<std::string>());
    EXPECT_TRUE(contents.contains("Budgets for the coming year"));

    struct Sized {
      json args;
      std::size_t items;
    };
    // A query without a word in it finds nothing, unlike the blanks in the spotlight, which match
    // everything. The last three show the lower bound of 1 and the default of 20.
    const std::vector<Sized> sized = {
        {{{"query", "?!"}}, 0},
        {{{"query", "   "}}, 0},
        {{{"query", "budget"}, {"limit", 0}}, 1},
        {{{"query", "budget"}}, 20},
        {{{"query", "budget"}, {"limit", nullptr}}, 20},
    };
    for (const Sized& s : sized) EXPECT_EQ(harness.reply("chat_search_messages", s.args).size(), s.items) << s.args;
  }

  {
    SCOPED_TRACE("deletion");
    const auto gone = harness.call("chat_delete_conversation", {{"conversationId", kDoomed}});
    EXPECT_EQ(gone.answer, json({{"cmd", "chat_delete_conversation"}, {"reply", true}}));
    EXPECT_EQ(gone.history_texts,
              std::vector<std::string>{everywhere(
                  kHistoryChanged, fmt::format(R"({{"conversation_id":{},"deleted":true,"origin":"main"}})", kDoomed))});
    // Deleting again is no error: the reply is false, and as nothing changed, no window is told.
    const auto again = harness.call("chat_delete_conversation", {{"conversationId", kDoomed}}, "spotlight");
    EXPECT_EQ(again.answer, json({{"cmd", "chat_delete_conversation"}, {"reply", false}}));
    EXPECT_TRUE(again.history_events.empty());
    EXPECT_EQ(harness.reply("chat_get_messages", {{"conversationId", kDoomed}}), json::array());
    // The message must be gone from the search as well, not just from its conversation.
    EXPECT_EQ(harness.reply("chat_search_messages", {{"query", "soon gone"}}), json::array());
  }

  // WEXITSTATUS has a meaning only when WIFEXITED holds, so the two are tested in this order.
  const int status = harness.process().finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The steps build on each other: two branches make three versions, a running chat stands between
// them, and the switch back at the end shows that the original history is still whole. The backend
// is declared before the harness, so the harness is destroyed first and has its backend for as
// long as it lives.
TEST_F(HistoryHarnessTest, BranchesAndSwitchesAreToldToEveryWindowAndRespectTheWindowsChat) {
  auto started = FakeBackend::start();
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<FakeBackend> backend = std::move(*started);
  constexpr std::int64_t kTalk = 7;
  std::string sql = "BEGIN;\n" + conversation(kTalk, "Talk", 1600000000);
  for (std::string_view text : {"first question", "first answer", "second question", "second answer"}) {
    // The last word picks the role, so user and assistant messages alternate.
    sql += message(kTalk, text.ends_with("question") ? "user" : "assistant", text);
  }
  sql += "COMMIT;\n";
  execute(sql);

  Harness harness(home_, "branches",
                  {"TARVO_HARNESS_CONNECT_TO=" + backend->connect_to(),
                   "TARVO_HARNESS_CA_FILE=" + backend->ca_file().string(),
                   "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()});
  ASSERT_TRUE(harness.process().started());
  const json login = harness.call("account_login", {{"email", "user@example.com"}, {"password", "correct horse battery"}})
                         .answer;
  ASSERT_TRUE(login.contains("reply")) << login;
  // The memory learner would take model rounds meant for the chat below.
  execute("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0);");

  // Kept for comparison after the switch back to the original version, and again after signing
  // out.
  const json messages = harness.reply("chat_get_messages", {{"conversationId", kTalk}});
  ASSERT_EQ(messages.size(), 4u);
  const std::int64_t first_question = messages[0]["id"];
  const std::int64_t second_question = messages[2]["id"];
  EXPECT_EQ(harness.reply("chat_revision_list", {{"conversationId", kTalk}}),
            json::parse(R"({"active":null,"versions":[]})"));
  const std::string path_changed = everywhere(
      kHistoryChanged,
      fmt::format(R"({{"conversation_id":{},"deleted":false,"origin":"spotlight","path_changed":true}})", kTalk));

  // The first branch keeps the whole history as a version of its own.
  const auto edited = harness.call(
      "chat_branch", {{"conversationId", kTalk}, {"messageId", second_question}, {"editedText", "  second, edited "}},
      "spotlight");
  ASSERT_TRUE(edited.answer.contains("reply")) << edited.answer;
  // The edited text is stored without its outer blanks.
  EXPECT_EQ(edited.answer["reply"]["content"], "second, edited");
  EXPECT_EQ(edited.history_texts, std::vector<std::string>{path_changed});
  const json versions = harness.reply("chat_revision_list", {{"conversationId", kTalk}});
  // One branch makes two versions, the original path first and then the new one, which becomes
  // active.
  ASSERT_EQ(versions["versions"].size(), 2u) << versions;
  EXPECT_EQ(versions["active"], versions["versions"][1]["id"]);
  const std::int64_t original = versions["versions"][0]["id"];
  const std::int64_t branched = versions["versions"][1]["id"];

  // Selecting the active version succeeds and is told all the same.
  const auto same = harness.call("chat_revision_select", {{"conversationId", kTalk}, {"revisionId", branched}},
                                 "spotlight");
  EXPECT_EQ(same.answer, json({{"cmd", "chat_revision_select"}, {"reply", nullptr}}));
  EXPECT_EQ(same.history_texts, std::vector<std::string>{path_changed});

  // A chat of the main window whose answer trickles in.
  auto trickle = event_answer(sse_chunks(text_round_opening("resp_1", structured_answer("A slow answer indeed"), 24)));
  // Half a second between chunks keeps the chat running while the next commands are sent. With a
  // quick answer the chat could end before the switch is tried, and the switch would then not be
  // refused.
  trickle.chunk_interval = 500ms;
  // Queued before the chat is sent, so that the answer is ready when the harness asks for it.
  backend->queue_answer("POST", "/responses", std::move(trickle));
  // Sent directly because call() would block until the chat's own answer, while the steps below
  // need the chat still running.
  ASSERT_TRUE(harness.process().send(fmt::format(
      R"({{"cmd":"chat_send","args":{{"userText":"third question","conversationId":{},"streamId":"t1"}},"nowait":true}})",
      kTalk)));
  // Waits for the first text of stream t1, so the steps below meet a chat that is already
  // answering and not one about to start.
  ASSERT_TRUE(harness.process().send(
      R"({"await_event":"tarvo://chat-stream","match":{"kind":"text_delta","stream_id":"t1"},"timeout_ms":60000})"));
  ASSERT_TRUE(harness.process().wait_for_output(R"({"await_event")", kPatience));

  // While it runs, the main window may not switch versions; nothing is told.
  const auto refused = harness.call("chat_revision_select", {{"conversationId", kTalk}, {"revisionId", original}});
  EXPECT_EQ(refused.answer,
            json({{"cmd", "chat_revision_select"}, {"error", "Stop the current answer before switching versions"}}));
  EXPECT_TRUE(refused.history_events.empty());
  // The refusal must leave the edited version active, not just report an error.
  EXPECT_EQ(harness.reply("chat_revision_list", {{"conversationId", kTalk}})["active"], branched);

  // A branch from the main window ends the chat first, then branches.
  const auto rebranched = harness.call(
      "chat_branch", {{"conversationId", kTalk}, {"messageId", first_question}, {"editedText", "first, edited"}});
  ASSERT_TRUE(rebranched.answer.contains("reply")) << rebranched.answer;
  // The chat's answer need not be printed before the branch's, so wait for it before taking the
  // copy of the output that the indexes below refer to.
  ASSERT_TRUE(harness.wait_for_answers("chat_send", 1));
  const auto lines = harness.parsed();
  const std::size_t chat_ended = harness.answers_of("chat_send", 0).front();
  // The first answer to this command belongs to the spotlight's edit, so the last one is taken.
  const std::size_t branch_answered = harness.answers_of("chat_branch", 0).back();
  EXPECT_TRUE(lines[chat_ended].contains("error")) << lines[chat_ended];
  std::optional<std::size_t> done_at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& line = lines[i];
    if (line.is_object() && line.value("event", "") == "tarvo://chat-stream" && line["payload"]["stream_id"] == "t1" &&
        line["payload"]["kind"] == "done") {
      // The chat ends as stopped, not as finished, and its own invocation answers with an error.
      EXPECT_EQ(line["payload"]["status"], "stopped") << line;
      done_at = i;
    }
  }
  ASSERT_TRUE(done_at);
  // Output order stands for time here: the end of the chat must be printed before the branch
  // answers.
  EXPECT_LT(*done_at, branch_answered);
  // The ended chat may tell of its own change; the branch tells once.
  std::vector<std::string> switched;
  for (std::size_t i = 0; i < rebranched.history_events.size(); ++i) {
    if (rebranched.history_events[i]["payload"].contains("path_changed")) switched.push_back(rebranched.history_texts[i]);
  }
  EXPECT_EQ(switched,
            std::vector<std::string>{everywhere(
                kHistoryChanged,
                fmt::format(R"({{"conversation_id":{},"deleted":false,"origin":"main","path_changed":true}})", kTalk))});
  // Oldest first, these are the original, the edit of the second question and the edit of the
  // first.
  const json three = harness.reply("chat_revision_list", {{"conversationId", kTalk}});
  ASSERT_EQ(three["versions"].size(), 3u) << three;
  EXPECT_EQ(three["active"], three["versions"][2]["id"]);
  const json now = harness.reply("chat_get_messages", {{"conversationId", kTalk}});
  // The edit replaces the very first message, so nothing that came after it belongs to this path.
  ASSERT_EQ(now.size(), 1u) << now;
  EXPECT_EQ(now[0]["content"], "first, edited");

  // With the chat over, the main window switches back to the whole history.
  EXPECT_EQ(harness.call("chat_revision_select", {{"conversationId", kTalk}, {"revisionId", original}}).answer,
            json({{"cmd", "chat_revision_select"}, {"reply", nullptr}}));
  // The third question was asked on the edited version, so the original still has just its four
  // messages, with the same ids.
  EXPECT_EQ(harness.reply("chat_get_messages", {{"conversationId", kTalk}}), messages);

  // Signed out, nothing branches and nothing is told.
  EXPECT_TRUE(harness.call("account_logout", json::object()).answer.contains("reply"));
  const auto signed_out = harness.call(
      "chat_branch", {{"conversationId", kTalk}, {"messageId", first_question}, {"editedText", "not now"}});
  // Being signed out stops the branching alone; the reads below still answer.
  EXPECT_EQ(signed_out.answer, json({{"cmd", "chat_branch"}, {"error", "account_sign_in_required"}}));
  EXPECT_TRUE(signed_out.history_events.empty());
  const json unchanged = harness.reply("chat_revision_list", {{"conversationId", kTalk}});
  EXPECT_EQ(unchanged["versions"], three["versions"]);
  // The refused branch must add no version and must not move the active one away from the original
  // chosen above.
  EXPECT_EQ(unchanged["active"], original);
  EXPECT_EQ(harness.reply("chat_get_messages", {{"conversationId", kTalk}}), messages);

  const int status = harness.process().finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
