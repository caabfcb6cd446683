// Turn preparation over a store of the test's own and a headless shell whose
// event loop runs on a thread of its own. The turn itself is a scripted
// driver that sends the events it is given and ends as it is told, except in
// the last test, where the real turn runs against the stand-in backend. What
// is checked is what the user and the program keep: the stored conversation
// and messages, the events the windows received (and in which order), the
// reply or failure text, and the turn's timing log.

#include "desktop/chat/prepare_turn.hpp"
#include "desktop/commands/chat/chat_turn_job.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "documents/files/thread_scope.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/conversations/messages.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using assistant::Attachment;
using assistant::ChatError;
using assistant::ChatTurnReply;
using nlohmann::json;
using platform::HeadlessShell;
using Clock = std::chrono::steady_clock;

// The stand-in account's chat model; the turn runs with it whatever model
// the controller chose.
constexpr std::string_view kModel = "tarvo-response";
// The general text for failures that have no cause of their own to tell. Tests expect it both as
// the returned error and as the message of the "error" event, while causes such as "disk_full"
// replace it in both places.
constexpr std::string_view kRequestFailed = "request failed, try again...";

// Repeats one character 64 times, so attachment_id('a') and attachment_id('b') are ids of the same
// length that cannot be confused.
std::string attachment_id(char digit) { return std::string(64, digit); }

// Attachments kept in memory by id; every look-up is counted, so a test
// sees which ones were checked.
class ListedAttachments final : public assistant::AttachmentSource {
 public:
  // An id listed twice keeps the later attachment. The id is read before the assignment moves the
  // attachment's contents, since std::move by itself changes nothing. Tests list attachments
  // before they start a turn.
  void add(Attachment attachment) { listed_[attachment.id] = std::move(attachment); }

  tl::expected<Attachment, std::string> load_attachment(std::string_view id) const override {
    const std::lock_guard lock(mutex_);
    // Counted before the search, so a look-up that finds nothing counts as well; the retry test
    // expects 1 for an attachment that is gone.
    ++lookups_;
    const auto found = listed_.find(std::string(id));
    // This text is what the user gets when an attachment does not normalise: the early-failure
    // test expects it unchanged as the reply's error.
    if (found == listed_.end()) return tl::unexpected(std::string("no attachment ") + std::string(id));
    return found->second;
  }

  // A stored copy checks out while its id is still listed.
  tl::expected<void, std::string> verify_attachment(const Attachment& attachment) const override {
    // Goes through load_attachment, so a check also adds one to the count. It must not hold mutex_
    // itself, because load_attachment locks it and a std::mutex cannot be locked twice by one
    // thread.
    auto found = load_attachment(attachment.id);
    if (!found) return tl::unexpected(std::move(found).error());
    return {};
  }

  // Fails on purpose: the scripted driver does not read attachments, and the test of the real turn
  // sends none.
  tl::expected<json, std::string> attachment_input_part(const Attachment&) const override {
    return tl::unexpected(std::string("not read in these tests"));
  }

  int lookups() const {
    const std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  std::map<std::string, Attachment> listed_;
  // Mutable, like the counter, because the look-ups are const in the interface and still have to
  // lock and count.
  mutable std::mutex mutex_;
  mutable int lookups_ = 0;
};

// The scripted turn: sends `events` through the turn's window sink, then
// answers with `answer` or fails with `error`. Records what it was run with.
struct ScriptedDriver {
  // What one call of the driver was given, kept so that a test can compare it after prepare_turn
  // has returned.
  struct Run {
    std::int64_t conversation_id = 0;
    std::string model;
    bool web_search = false;
    documents::WorkspaceScope workspace;
  };

  std::vector<json> events;
  // When set, the turn fails with it, but only after all events were sent, as with a turn that
  // breaks off midway.
  std::optional<ChatError> error;
  std::string answer = "Scripted answer.";
  // One entry for each call. An empty list is how tests show that preparation ended before any
  // turn began.
  std::vector<Run> runs;

  // The returned function holds a pointer to this object, so the ScriptedDriver must stay alive
  // and in place until the turn has ended.
  TurnDriver driver() {
    return [this](store::Store&, std::int64_t conversation_id, const std::string& model, bool web_search,
                  const assistant::ChatCancellation&,
                  const assistant::TurnEventSink& window) -> tl::expected<ChatTurnReply, ChatError> {
      // The thread's workspace is read here, during the turn, because preparation gives the
      // earlier one back before it returns.
      runs.push_back(Run{conversation_id, model, web_search, documents::current_workspace_id()});
      for (const json& event : events) window(event);
      if (error) return tl::unexpected(*error);
      // Echoes the model it was called with, so the reply shows which model preparation passed on.
      return ChatTurnReply{answer, model, conversation_id};
    };
  }
};

// One event as the windows received it, with the moment it was sent.
struct SeenEvent {
  std::string name;
  // Holds the label of the window addressed, or nothing when the event went to every window.
  std::optional<std::string> target;
  json payload;
  // Taken from a steady clock, so the gap between two events can be measured even if the system
  // time is changed meanwhile.
  Clock::time_point at;
};

class PrepareTurnTest : public account::StandInTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the session held on the next line is opened against
    // its backend.
    account::StandInTest::SetUp();
    held_ = account::hold_session(backend(), account::Verified::kYes);
    // SQLite creates a database file but not the folders above it, so the folder has to exist
    // before the store is opened.
    std::filesystem::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    // A fatal failure here ends SetUp and keeps the test body from running, so tests may take
    // store_ to be filled.
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // Copies each event as it is sent, with its payload parsed from the text form. The lock is
    // there because events may be sent on one thread while the test reads the list on another.
    shell_.set_event_observer([this](const HeadlessShell::RecordedEvent& event) {
      const std::lock_guard lock(seen_mutex_);
      seen_.push_back(SeenEvent{event.event, event.target, json::parse(event.payload_text), Clock::now()});
    });
  }

  store::Connection& connection() { return store_->connection; }

  // A valid request for a new conversation, which tests then change in one or two fields. Its chat
  // model differs from kModel on purpose: a conversation or reply on "controller-model" would show
  // that the request's choice was used.
  TurnRequest request(std::string user_text) {
    TurnRequest request;
    request.shell = &shell_;
    request.user_text = std::move(user_text);
    request.origin_label = "main";
    request.stream_id = "s1";
    request.chat_model = "controller-model";
    return request;
  }

  tl::expected<ChatTurnReply, std::string> prepare(const TurnRequest& request, ScriptedDriver& driver) {
    return prepare_turn(*store_, request, driver.driver(), attachments_);
  }

  // Stages `staged` and sends `text` with them attached.
  tl::expected<ChatTurnReply, std::string> prepare_with(std::string text, const std::vector<Attachment>& staged,
                                                        ScriptedDriver& driver) {
    // The local variable hides the method of the same name, hence the call through this.
    TurnRequest request = this->request(std::move(text));
    // The list is optional, so it must be created before ids are added. An empty `staged` would
    // give a present but empty list, unlike request(), which leaves it absent.
    request.attachment_ids.emplace();
    for (const Attachment& attachment : staged) {
      attachments_.add(attachment);
      request.attachment_ids->push_back(attachment.id);
    }
    return prepare(request, driver);
  }

  // Needed between the cases of one test, since seen_ keeps growing. The store and the timing log
  // are not reset by it.
  void forget_events() {
    const std::lock_guard lock(seen_mutex_);
    seen_.clear();
  }

  // Returns a copy made under the lock, so callers can walk it without holding the mutex.
  std::vector<SeenEvent> seen() const {
    const std::lock_guard lock(seen_mutex_);
    return seen_;
  }

  // The chat stream payloads, each checked to have gone to `label` only.
  std::vector<json> chat_stream(std::string_view label = "main") const {
    std::vector<json> out;
    for (const SeenEvent& event : seen()) {
      if (event.name != kChatStreamEvent) continue;
      // Only a note of failure: the payload is still added, so a wrong target does not hide what
      // follows.
      EXPECT_EQ(event.target, std::optional<std::string>(label)) << event.payload.dump();
      out.push_back(event.payload);
    }
    return out;
  }

  static std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    // An event without a kind shows up as "?" in a comparison instead of throwing.
    for (const json& event : events) out.push_back(event.value("kind", "?"));
    return out;
  }

  std::vector<memory::ConversationListItem> conversations() {
    auto listed = memory::list_recent_conversations(connection(), 100);
    EXPECT_TRUE(listed) << listed.error().message();
    // A failed query is recorded as a test failure and read as an empty list, so the caller does
    // not touch a missing value. The limit of 100 is far above what one test creates.
    return listed ? *listed : std::vector<memory::ConversationListItem>{};
  }

  std::vector<memory::Message> messages(std::int64_t conversation_id) {
    auto listed = memory::list_conversation_messages(connection(), conversation_id);
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? *listed : std::vector<memory::Message>{};
  }

  // The contents of the episodes recorded so far.
  std::vector<std::string> episodes() {
    auto listed = memory::list_memory_episodes(connection(), 100, std::nullopt);
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<std::string> out;
    if (listed) {
      for (const memory::MemoryEpisode& episode : *listed) out.push_back(episode.content);
    }
    return out;
  }

  // Writes straight to the store in the order given, so the last pair becomes the last message,
  // which is what a retry looks at. As prepare_turn is not involved, no events are sent and no
  // episode is recorded for these messages.
  std::int64_t conversation_with(const std::vector<std::pair<memory::MessageRole, std::string>>& history) {
    auto created = memory::create_conversation(connection(), std::string(kModel), std::nullopt);
    EXPECT_TRUE(created);
    for (const auto& [role, content] : history) {
      EXPECT_TRUE(memory::insert_chat_message(connection(), *created, role, content, std::nullopt, std::nullopt,
                                              std::nullopt));
    }
    return *created;
  }

  account::HeldSession held_;
  std::optional<store::Store> store_;
  HeadlessShell shell_{window_configs()};
  // Declared after shell_, so it is constructed after it and destroyed before it.
  platform::EventLoopThread loop_{shell_};
  ListedAttachments attachments_;
  // Made afresh for each test, but shared by the cases within one; a test that needs the stages of
  // a single case makes its own capture.
  assistant::testing::TimingCapture timing_{temp_ / "logs"};
  mutable std::mutex seen_mutex_;
  std::vector<SeenEvent> seen_;
};

TEST_F(PrepareTurnTest, ANewMessageStartsAConversationAndTheWindowHearsOfItFirst) {
  const auto workspace = store::repo_create_workspace(*store_, "W");
  ASSERT_TRUE(workspace) << workspace.error().message();
  // Puts the thread in a workspace that is not the one requested, so that both the switch during
  // the turn and the way back can be seen. The value before it is kept for the end.
  const documents::WorkspaceScope before = documents::set_current_workspace_id(4242);

  ScriptedDriver driver;
  driver.events = {assistant::text_delta_event("Hi"), assistant::done_event("Hi", 99, 1, 5)};
  // The space in front and the line feed at the end tell stored text from derived text: the
  // message keeps them, the title and the episode do not.
  TurnRequest request = this->request(" What is our 2025 budget?\n");
  request.workspace = "W";
  const auto reply = prepare(request, driver);
  ASSERT_TRUE(reply) << reply.error();

  // One conversation, in the workspace, on the configured model, with the
  // text stored as it came.
  const auto listed = conversations();
  ASSERT_EQ(listed.size(), 1U);
  const std::int64_t conversation_id = listed[0].id;
  EXPECT_EQ(listed[0].model, std::string(kModel));
  EXPECT_EQ(listed[0].title, "What is our 2025 budget?");
  auto bound = memory::get_conversation_workspace(connection(), conversation_id);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->workspace_id, workspace->id);
  const auto stored = messages(conversation_id);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].role, memory::MessageRole::kUser);
  EXPECT_EQ(stored[0].content, " What is our 2025 budget?\n");
  EXPECT_EQ(stored[0].attachments, std::nullopt);
  EXPECT_EQ(episodes(), (std::vector<std::string>{"What is our 2025 budget?"}));

  // The turn ran there, in the bound workspace, and its reply is returned;
  // the thread's workspace is given back afterwards.
  ASSERT_EQ(driver.runs.size(), 1U);
  EXPECT_EQ(driver.runs[0].conversation_id, conversation_id);
  EXPECT_EQ(driver.runs[0].model, kModel);
  EXPECT_EQ(driver.runs[0].workspace, workspace->id);
  EXPECT_EQ(*reply, (ChatTurnReply{"Scripted answer.", std::string(kModel), conversation_id}));
  // Setting returns the value that was in force. This one call therefore checks that preparation
  // gave 4242 back and also restores what the thread had before the test.
  EXPECT_EQ(documents::set_current_workspace_id(before), 4242);

  // "user_message" first, then the turn's events, all with the stream id;
  // the history changed after the message was stored.
  const auto events = chat_stream();
  // The driver scripted just two of these; "user_message" comes from preparation itself, before
  // the driver is called.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"user_message", "text_delta", "done"}));
  EXPECT_EQ(events[0], (json{{"kind", "user_message"},
                             {"conversation_id", conversation_id},
                             {"message_id", stored[0].id},
                             {"stream_id", "s1"}}));
  for (const json& event : events) EXPECT_EQ(event["stream_id"], "s1");
  const auto all = seen();
  // Guards the index below. The history change must come second, straight after "user_message" and
  // before the first delta.
  ASSERT_GE(all.size(), 2U);
  EXPECT_EQ(all[1].name, kHistoryChangedEvent);
  EXPECT_EQ(all[1].payload["conversation_id"], conversation_id);

  // The attachment stage ended "ok" and the dispatch totals count the three
  // events.
  const auto stage = timing_.stage_events(kStagePrepareAttachments);
  // A stage leaves two records: the start carries the metadata, here the number of attachments,
  // and the end carries the outcome.
  ASSERT_EQ(stage.size(), 2U);
  EXPECT_EQ(stage[0]["data"]["metadata"], (json{{"count", 0}}));
  EXPECT_EQ(stage[1]["data"]["outcome"], "ok");
  const json totals = timing_.mark(kMarkEventDispatchTotals);
  ASSERT_TRUE(totals.is_object()) << "no dispatch totals";
  // Three chat events were dispatched: "user_message" and the two scripted ones. The history
  // change, though sent to the windows too, is not among them.
  EXPECT_EQ(totals["count"], 3);
  EXPECT_EQ(totals["errors"], 0);
  EXPECT_GE(totals["max_us"].get<std::uint64_t>(), 0U);
  EXPECT_LE(totals["max_us"].get<std::uint64_t>(), totals["total_us"].get<std::uint64_t>());
}

TEST_F(PrepareTurnTest, ANewConversationIsTitledByItsFirstFortyCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string title;
  };
  const std::string forty(40, 'x');
  std::string forty_accents;
  // "é" takes two bytes in UTF-8, so forty of them are 80 bytes. A title cut by bytes would stop
  // after twenty.
  for (int i = 0; i < 40; ++i) forty_accents += "é";
  // The boundary lies between the first two rows: 40 characters are kept as they are, while with
  // 41 the last is dropped and an ellipsis put in its place, so the title again has 41 characters.
  const Case cases[] = {
      {"forty characters stay", forty, forty},
      {"forty-one become forty and an ellipsis", forty + "y", forty + "…"},
      {"characters, not bytes, are counted", forty_accents + "é", forty_accents + "…"},
      {"line feeds become spaces", "a\nb", "a b"},
      {"the text is trimmed first", "\n  hello  \t\n", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver;
    const auto reply = prepare(request(c.text), driver);
    ASSERT_TRUE(reply) << reply.error();
    const auto listed = conversations();
    ASSERT_FALSE(listed.empty());
    // Conversations of the earlier cases are still in the store, so the new one is found by the id
    // in the reply and not by its place in the list.
    const auto made = std::find_if(listed.begin(), listed.end(),
                                   [&](const memory::ConversationListItem& item) { return item.id == reply->conversation_id; });
    ASSERT_NE(made, listed.end());
    EXPECT_EQ(made->title, c.title);
  }
}

TEST_F(PrepareTurnTest, AMessageOfAttachmentsAloneIsTitledByTheFirstAndStoresTheirRecords) {
  const Attachment first{attachment_id('a'), "Quarterly report.pdf", "/staged/a/Quarterly report.pdf",
                         "application/pdf", 1200};
  const Attachment second{attachment_id('b'), "chart.png", "/staged/b/chart.png", "image/png", 30};
  ScriptedDriver driver;
  // Empty text is accepted here because there are attachments; without them it is refused. With no
  // text to shorten, the title is the name of the first attachment.
  const auto reply = prepare_with("", {first, second}, driver);
  ASSERT_TRUE(reply) << reply.error();

  const auto listed = conversations();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].title, "Quarterly report.pdf");
  const auto stored = messages(listed[0].id);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].content, "");
  ASSERT_TRUE(stored[0].attachments);
  // Both sides are parsed, so spacing and key order in the stored text do not matter, while the
  // order of the two attachments does.
  EXPECT_EQ(json::parse(*stored[0].attachments),
            json::parse(R"([{"id":")" + first.id +
                        R"(","name":"Quarterly report.pdf","path":"/staged/a/Quarterly report.pdf",)"
                        R"("mime":"application/pdf","size":1200},{"id":")" +
                        second.id + R"(","name":"chart.png","path":"/staged/b/chart.png","mime":"image/png","size":30}])"));
  // Each was normalised, then checked again before the message was stored.
  EXPECT_EQ(attachments_.lookups(), 4);
  const auto stage = timing_.stage_events(kStagePrepareAttachments);
  ASSERT_EQ(stage.size(), 2U);
  EXPECT_EQ(stage[0]["data"]["metadata"], (json{{"count", 2}}));
  EXPECT_EQ(stage[1]["data"]["outcome"], "ok");
}

// A failure after the sink exists reaches the window as one "error" event
// with the stream id, after the dispatch totals were recorded; nothing of
// the refused message is stored.
TEST_F(PrepareTurnTest, ARefusedNewMessageStoresNothingAndTellsTheWindow) {
  // Together with the next one this makes 25'000'000 + 25'000'001 = 50'000'001 bytes. Each alone
  // is far below the limit, so it is the sum that is refused.
  const Attachment half{attachment_id('c'), "half.bin", "/staged/c/half.bin", "application/octet-stream",
                        25'000'000};
  const Attachment half_and_one{attachment_id('d'), "more.bin", "/staged/d/more.bin", "application/octet-stream",
                                25'000'001};
  // Both are listed, so that normalising them succeeds and the size is the only ground for
  // refusal.
  attachments_.add(half);
  attachments_.add(half_and_one);

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> attachment_ids;
    bool cancelled = false;
  };
  // The second row ends in a no-break space, which is not ASCII: trimming that knew ASCII white
  // space alone would leave it and take the message as not empty.
  const Case cases[] = {
      {"empty text", "", {}},
      {"white space only", " \n\t\u00a0", {}},
      {"attachments one byte over the limit", "see these", {half.id, half_and_one.id}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_events();
    const int lookups_before = attachments_.lookups();
    ScriptedDriver driver;
    TurnRequest request = this->request(c.text);
    // Cases without attachments leave the list absent, as in a plain text message.
    if (!c.attachment_ids.empty()) request.attachment_ids = c.attachment_ids;
    if (c.cancelled) assistant::chat_cancellation_request(request.cancellation);

    const auto reply = prepare(request, driver);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kRequestFailed);
    EXPECT_TRUE(driver.runs.empty());
    // No case stores anything, so this holds for the store as a whole and not just for the current
    // case.
    EXPECT_TRUE(conversations().empty());
    EXPECT_EQ(chat_stream(), (std::vector<json>{{{"kind", "error"}, {"message", kRequestFailed}, {"stream_id", "s1"}}}));
    // Counts events of every name, so a history change for a message that was not stored would
    // fail here.
    EXPECT_EQ(seen().size(), 1U) << "nothing but the error is sent";
    // Only the normalisation looked the attachments up: the size check and
    // the stop came before any was read again.
    EXPECT_EQ(attachments_.lookups() - lookups_before, static_cast<int>(c.attachment_ids.size()));
  }
  const json totals = timing_.mark(kMarkEventDispatchTotals);
  ASSERT_TRUE(totals.is_object());
  EXPECT_EQ(totals["count"], 0);
}

// A store with no room left (SQLite's page limit stands for a full disk)
// cannot take the new conversation: the window is told the disk is full, a
// cause it words in its language, and nothing runs.
TEST_F(PrepareTurnTest, AFullDiskIsToldAsItsCause) {
  ASSERT_TRUE(connection().execute("CREATE TABLE filler(body BLOB)"));
  // The blob makes the database file grow, so the page count read next is that of a store already
  // holding data.
  ASSERT_TRUE(connection().execute("INSERT INTO filler VALUES (zeroblob(200000))"));
  const auto pages = connection().pragma_number("page_count");
  ASSERT_TRUE(pages);
  // Caps the file at its present size, so SQLite cannot add a single page. The setting belongs to
  // the connection, which is why it is made on the one the turn uses.
  ASSERT_TRUE(connection().execute("PRAGMA max_page_count = " + std::to_string(*pages)));
  ScriptedDriver driver;
  // A short message might still fit into partly filled pages. 100'000 characters cannot: at 4096
  // bytes a page they need about 25.
  const auto reply = prepare(request(std::string(100'000, 'x')), driver);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "disk_full");
  EXPECT_TRUE(driver.runs.empty());
  EXPECT_EQ(chat_stream(), (std::vector<json>{{{"kind", "error"}, {"message", "disk_full"}, {"stream_id", "s1"}}}));
}

// A turn stopped before it runs is a stopped turn, not a failure: the window
// gets no error, the send answers with the stop's text, nothing is stored.
TEST_F(PrepareTurnTest, ATurnStoppedBeforeItRunsIsStoppedNotFailed) {
  // Half the limit, so the size is no reason to refuse it and the stop alone decides the outcome.
  const Attachment half{attachment_id('c'), "half.bin", "/staged/c/half.bin", "application/octet-stream",
                        25'000'000};
  attachments_.add(half);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> attachment_ids;
  };
  // The stop is noticed at different points: with an attachment during the attachment checks,
  // without one just before the message would be stored.
  const Case cases[] = {
      {"stopped while attachments are checked", "see this", {half.id}},
      {"stopped before the message is stored", "hello", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_events();
    const int lookups_before = attachments_.lookups();
    ScriptedDriver driver;
    TurnRequest request = this->request(c.text);
    if (!c.attachment_ids.empty()) request.attachment_ids = c.attachment_ids;
    // Requested before prepare is called, so the outcome does not depend on how two threads happen
    // to run.
    assistant::chat_cancellation_request(request.cancellation);

    const auto reply = prepare(request, driver);
    ASSERT_FALSE(reply);
    // The stop comes back through the error side of the result, so it is the text that tells it
    // from a failure.
    EXPECT_EQ(reply.error(), kStoppedByUser);
    EXPECT_TRUE(driver.runs.empty());
    EXPECT_TRUE(conversations().empty());
    EXPECT_TRUE(chat_stream().empty()) << "no error reaches the window";
    // Covers all event names: with nothing stored, no history change may be sent either.
    EXPECT_TRUE(seen().empty());
    // The attachment is looked up once, when it is normalised; the second look-up, before storing,
    // is not reached. The case without attachments expects 0.
    EXPECT_EQ(attachments_.lookups() - lookups_before, static_cast<int>(c.attachment_ids.size()));
  }
}

TEST_F(PrepareTurnTest, CombinedAttachmentsOfExactlyFiftyMillionBytesPass) {
  // Two ids are needed, as the source keeps one attachment per id. The sum is exactly 50'000'000,
  // and with the refused 50'000'001 of the earlier test it fixes the limit to the byte.
  const Attachment half{attachment_id('c'), "half.bin", "/staged/c/half.bin", "application/octet-stream",
                        25'000'000};
  const Attachment other{attachment_id('e'), "other.bin", "/staged/e/other.bin", "application/octet-stream",
                         25'000'000};
  ScriptedDriver driver;
  const auto reply = prepare_with("both", {half, other}, driver);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(driver.runs.size(), 1U);
}

// Failures before the turn's sink is used return their own text and send
// nothing at all.
TEST_F(PrepareTurnTest, EarlyFailuresReturnTheirOwnTextAndSendNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> workspace;
    std::optional<std::vector<std::string>> attachment_ids;
    std::optional<bool> resume;
    std::string error;
    std::optional<std::string> stage_outcome;  // absent: the stage never started
  };
  // The outcomes show the order of the checks. An unknown workspace ends the turn before the
  // attachment stage starts, a bad attachment interrupts the stage, and a retry without a
  // conversation is found out only after the stage ended "ok".
  const Case cases[] = {
      {"unknown workspace", "Nowhere", std::nullopt, std::nullopt,
       std::string(assistant::kSelectedWorkspaceUnavailable), std::nullopt},
      {"attachment that does not normalise", std::nullopt, std::vector<std::string>{attachment_id('f')}, std::nullopt,
       "no attachment " + attachment_id('f'), "interrupted"},
      {"retry without a conversation", std::nullopt, std::nullopt, true, std::string(kMissingConversationToResume),
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture and folder for each case, so that the stages of one case are not read as those of
    // the next.
    assistant::testing::TimingCapture timing(temp_ / c.name);
    ScriptedDriver driver;
    // The text is valid, so it cannot be the cause of the failure.
    TurnRequest request = this->request("hello");
    request.workspace = c.workspace;
    request.attachment_ids = c.attachment_ids;
    request.resume = c.resume;
    const auto reply = prepare(request, driver);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_TRUE(driver.runs.empty());
    EXPECT_TRUE(conversations().empty());
    EXPECT_TRUE(seen().empty());
    // No totals mark was written: unlike the refused messages above, these turns end before the
    // sink counts for anything.
    EXPECT_EQ(timing.mark(kMarkEventDispatchTotals), nullptr);
    const auto stage = timing.stage_events(kStagePrepareAttachments);
    if (!c.stage_outcome) {
      EXPECT_TRUE(stage.empty());
    } else {
      ASSERT_EQ(stage.size(), 2U);
      EXPECT_EQ(stage[1]["data"]["outcome"], *c.stage_outcome);
    }
  }
}

TEST_F(PrepareTurnTest, ARetryAnswersTheLastUserMessageWithoutStoringAnother) {
  // The last message is the user's and has no answer, which is the condition for a retry. The
  // first one, already answered, must not be chosen.
  const std::int64_t conversation_id =
      conversation_with({{memory::MessageRole::kUser, "first"},
                         {memory::MessageRole::kAssistant, "answer"},
                         {memory::MessageRole::kUser, "unanswered"}});
  const auto before = messages(conversation_id);
  ScriptedDriver driver;
  // A retry takes its text from the stored message, so the empty text that would be refused in a
  // new message does no harm here.
  TurnRequest request = this->request("");
  request.conversation_id = conversation_id;
  request.resume = true;
  const auto reply = prepare(request, driver);
  ASSERT_TRUE(reply) << reply.error();

  EXPECT_EQ(messages(conversation_id).size(), before.size());
  ASSERT_EQ(driver.runs.size(), 1U);
  EXPECT_EQ(driver.runs[0].conversation_id, conversation_id);
  const auto events = chat_stream();
  ASSERT_EQ(events.size(), 1U);
  // The event names the message that was already stored, so the window ties the answer to it and
  // not to a new one.
  EXPECT_EQ(events[0], (json{{"kind", "user_message"},
                             {"conversation_id", conversation_id},
                             {"message_id", before.back().id},
                             {"stream_id", "s1"}}));
  // The episode holds the text of the message being answered. "first" is absent because
  // conversation_with wrote it past prepare_turn.
  EXPECT_EQ(episodes(), (std::vector<std::string>{"unanswered"}));
}

// The attachments of the message a retry answers are checked again first;
// one that is gone, or a record that does not read, ends the retry.
TEST_F(PrepareTurnTest, ARetryChecksTheStoredAttachmentsAgain) {
  const Attachment kept{attachment_id('a'), "kept.txt", "/staged/a/kept.txt", "text/plain", 5};
  attachments_.add(kept);
  // Built with the program's own attachment_json, so this case follows the stored format. The next
  // record is written out by hand, for an attachment that was never listed.
  const std::string kept_record = "[" + assistant::attachment_json(kept).dump() + "]";
  const std::string gone_record =
      R"([{"id":")" + attachment_id('9') + R"(","name":"gone.txt","path":"/staged/9/gone.txt","mime":"text/plain","size":5}])";
  struct Case {
    const char* name;
    std::string attachments;
    bool answered;
    int lookups;
  };
  // A stored attachment is only verified, not normalised first, so one look-up is expected where a
  // new message takes two. The broken record expects none, because it fails to read before there
  // is an id to look for.
  const Case cases[] = {
      {"still there", kept_record, true, 1},
      {"gone from the store", gone_record, false, 1},
      {"a record that does not read", "[{\"id\":", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_events();
    auto created = memory::create_conversation(connection(), std::string(kModel), std::nullopt);
    ASSERT_TRUE(created);
    ASSERT_TRUE(memory::insert_chat_message(connection(), *created, memory::MessageRole::kUser, "look", std::nullopt,
                                            std::nullopt, c.attachments));
    const int lookups_before = attachments_.lookups();
    ScriptedDriver driver;
    TurnRequest request = this->request("");
    request.conversation_id = *created;
    request.resume = true;
    const auto reply = prepare(request, driver);

    EXPECT_EQ(reply.has_value(), c.answered);
    EXPECT_EQ(driver.runs.size(), c.answered ? 1U : 0U);
    // Holds for both outcomes: a retry adds no user message, and the scripted driver stores no
    // answer.
    EXPECT_EQ(messages(*created).size(), 1U);
    const auto events = chat_stream();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["kind"], c.answered ? "user_message" : "error");
    EXPECT_EQ(attachments_.lookups() - lookups_before, c.lookups);
  }
}

TEST_F(PrepareTurnTest, ARetryWithoutAnUnansweredMessageStoresNothingAndTellsTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<memory::MessageRole, std::string>> history;
  };
  const Case cases[] = {
      {"the last message is the answer", {{memory::MessageRole::kUser, "q"}, {memory::MessageRole::kAssistant, "a"}}},
      {"no message at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_events();
    const std::int64_t conversation_id = conversation_with(c.history);
    ScriptedDriver driver;
    // Not empty on purpose: if the text were taken as a new message, the count of messages below
    // would rise.
    TurnRequest request = this->request("ignored on a retry");
    request.conversation_id = conversation_id;
    request.resume = true;
    const auto reply = prepare(request, driver);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kRequestFailed);
    EXPECT_TRUE(driver.runs.empty());
    // For the second case this is 0, so the retry may not fill an empty conversation either.
    EXPECT_EQ(messages(conversation_id).size(), c.history.size());
    EXPECT_EQ(chat_stream(), (std::vector<json>{{{"kind", "error"}, {"message", kRequestFailed}, {"stream_id", "s1"}}}));
  }
}

TEST_F(PrepareTurnTest, WebSearchIsOnUnlessTheRequestTurnsItOff) {
  const std::optional<bool> settings[] = {std::nullopt, true, false};
  // Matched to settings by index. The first entry is the one to note: a request that says nothing
  // searches the web.
  const bool expected[] = {true, true, false};
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    SCOPED_TRACE(i);
    ScriptedDriver driver;
    TurnRequest request = this->request("search, maybe");
    request.web_search = settings[i];
    ASSERT_TRUE(prepare(request, driver));
    ASSERT_EQ(driver.runs.size(), 1U);
    EXPECT_EQ(driver.runs[0].web_search, expected[i]);
  }
}

// The driver announces its failure with "turn_failed"; preparation then
// sends the failure's text as "error", the user's message staying stored.
TEST_F(PrepareTurnTest, AFailedTurnEndsWithTheErrorTextOfItsKind) {
  struct Case {
    const char* name;
    ChatError error;
    std::string text;
  };
  // The first two causes have texts of their own. The last is told in general words, so the detail
  // "disk I/O error" must not appear in the reply or the events.
  const Case cases[] = {
      {"context limit", ChatError::ContextLimit{}, "context_limit_exceeded"},
      {"browser readiness",
       ChatError::BrowserReadiness{browser::BrowserReadinessKind::ExtensionMissing}, "browser_extension_missing"},
      {"store failure", ChatError::Memory{"disk I/O error"}, std::string(kRequestFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_events();
    ScriptedDriver driver;
    // The ids 77 and 1 are just script and need not match the store; the test looks up the
    // conversation through driver.runs.
    driver.events = {assistant::turn_failed_event(c.text, "Request failed", 77, 1, 12)};
    driver.error = c.error;
    const auto reply = prepare(request("will fail"), driver);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.text);
    ASSERT_EQ(driver.runs.size(), 1U);
    EXPECT_EQ(messages(driver.runs[0].conversation_id).size(), 1U) << "the user's message stays";

    const auto events = chat_stream();
    // Both events are expected, in this order: "turn_failed" comes from the driver while the turn
    // still runs, "error" from preparation once the driver has returned its failure.
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"user_message", "turn_failed", "error"}));
    EXPECT_EQ(events[2], (json{{"kind", "error"}, {"message", c.text}, {"stream_id", "s1"}}));
  }
}

// From the spotlight window, a turn that fails during a browser session
// ends the session on the panel before the window hears of the failure.
TEST_F(PrepareTurnTest, AFailureDuringABrowserSessionAbortsItBeforeTheErrorIsSent) {
  ScriptedDriver driver;
  // The tool call opens a browser session and nothing in the script ends it, so it is still open
  // when the turn fails.
  driver.events = {assistant::tool_call_start_event("browser", json{{"provider", "edge"}}),
                   assistant::turn_failed_event(std::string(kRequestFailed), "Request failed", 77, 1, 12)};
  driver.error = ChatError::Http{502, "bad gateway"};
  TurnRequest request = this->request("book a table");
  request.origin_label = std::string(kSpotlightWindow);
  request.spotlight = true;
  request.stream_id = "s9";
  const auto reply = prepare(request, driver);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kRequestFailed);

  // The order the windows saw things in, history changes left out.
  std::vector<std::string> order;
  std::optional<Clock::time_point> aborted_at;
  std::optional<Clock::time_point> error_at;
  // Goes through both event names in the order sent. The times of "pip aborted" and "error" are
  // kept, because the order alone would not show the pause between them.
  for (const SeenEvent& event : seen()) {
    if (event.name == kHistoryChangedEvent) continue;
    const std::string kind = event.payload.value("kind", "?");
    if (event.name == kBrowserPipEvent) {
      order.push_back("pip " + kind);
      if (kind == "aborted") {
        aborted_at = event.at;
        EXPECT_EQ(event.payload["reason"], kRequestFailed);
      }
      if (kind == "action") {
        // The call named a provider but no action: the panel gets "browse" as the action and the
        // provider "edge" as the description "Edge".
        EXPECT_EQ(event.payload, (json{{"kind", "action"}, {"action", "browse"}, {"description", "Edge"},
                                       {"phase", "started"}}));
      }
      continue;
    }
    // After the two names handled above, only the chat stream may remain; an event of any other
    // name ends the test here.
    ASSERT_EQ(event.name, kChatStreamEvent);
    EXPECT_EQ(event.target, std::optional<std::string>("spotlight"));
    EXPECT_EQ(event.payload["stream_id"], "s9") << event.payload.dump();
    order.push_back(kind);
    if (kind == "error") {
      error_at = event.at;
      EXPECT_EQ(event.payload["message"], kRequestFailed);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"user_message", "tool_call_start", "pip started", "pip action",
                                             "turn_failed", "pip aborted", "error"}));
  // Both times must have been found before they are read in the subtraction below.
  ASSERT_TRUE(aborted_at && error_at);
  // The error waits until the panel has shown the abort for its pause. Only the lower bound is
  // checked, as a slow machine may add to it.
  EXPECT_GE(*error_at - *aborted_at, 450ms);
  EXPECT_TRUE(timing_.mark(kMarkEventDispatchTotals).is_object());
}

// The program's own turn against the stand-in backend: the answer streams to
// the window that sent the chat, every event carrying the stream id, and is
// stored after the question.
TEST_F(PrepareTurnTest, TheRealTurnStreamsToTheOriginWindowAndStoresTheAnswer) {
  const std::string answer = "The 2025 budget is 42,000.";
  // Queued before the turn starts, so that the answer is ready when the turn posts its request. It
  // is split into chunks and so arrives as a stream.
  backend().queue_answer("POST", "/responses",
                         assistant::testing::event_answer(assistant::testing::sse_chunks(
                             assistant::testing::text_round("resp_1", assistant::testing::structured_answer(answer)))));
  const TurnRequest request = this->request("What is our 2025 budget?");
  // Called without a driver or an attachment source, so the program's own are used.
  const auto reply = prepare_turn(*store_, request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->model, kModel);

  const auto stored = messages(reply->conversation_id);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0].content, "What is our 2025 budget?");
  EXPECT_EQ(stored[1].role, memory::MessageRole::kAssistant);
  // The stored answer and the returned one must be the same text; the next check only asks that it
  // contains the scripted sentence.
  EXPECT_EQ(stored[1].content, reply->text);
  EXPECT_NE(reply->text.find(answer), std::string::npos) << reply->text;

  const auto events = chat_stream();
  // How many deltas the answer is split into is not fixed, so the test pins the first and the last
  // event and asks for at least one delta between them.
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front()["kind"], "user_message");
  EXPECT_EQ(events.back()["kind"], "done");
  EXPECT_EQ(events.back()["status"], "completed");
  // The window can find the stored answer by this id, so it must be the assistant's message and
  // not the question.
  EXPECT_EQ(events.back()["message_id"], stored[1].id);
  for (const json& event : events) EXPECT_EQ(event["stream_id"], "s1") << event.dump();
  const auto all_kinds = kinds(events);
  EXPECT_NE(std::find(all_kinds.begin(), all_kinds.end(), "text_delta"), all_kinds.end());
}

}  // namespace
}  // namespace tarvo::desktop
