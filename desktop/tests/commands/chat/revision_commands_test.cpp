/*
 * Exercises the commands that branch a conversation, list and select its revisions, and delete it,
 * over a real migrated store and mostly through the dispatcher. The shared fixture seeds two
 * questions with answers, then tests compare replies, revision lists, message texts and the events
 * sent to the windows. Changes to one conversation are serialised by a gate fetched from the
 * reader pool, and several tests hold or break that gate to see who waits and what is reported.
 * Branching also needs a verified account session, which is shared state: setup installs one and
 * teardown clears it.
 */
#include "desktop/commands/chat/revision_commands.hpp"

#include "account/session.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/error.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using json = nlohmann::json;
using testing::Answer;
using testing::json_string;

Answer ok(std::string json_text) { return Answer{true, std::move(json_text)}; }
// Encodes the text as a JSON string, because that is how a refusal reaches the window.
Answer error(std::string_view text) { return Answer{false, json_string(text)}; }

const std::string kNotOurs = "invalid input: Version does not belong to this conversation";
const std::string kNotEditable = "invalid input: Select a user message to edit or an answer to retry";
// Copied from the lock's own constant, so the tests follow its wording.
const std::string kPoisoned(common::kPoisonedLockMessage);
// One digit short of the 64 that a well-formed attachment id has here.
const std::string kShortId(63, 'a');

// Only the verified flag varies between tests.
account::AccountSession signed_in(bool verified) {
  return account::AccountSession{.token = "token", .request_key = nullptr, .email_verified = verified};
}

// Polls `done` until it holds or the answer deadline passes.
bool eventually(const std::function<bool()>& done) {
  // Uses the steady clock, so a change of the system time cannot shorten or stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + testing::kAnswerDeadline;
  while (!done()) {
    // The condition is tested before the time, so it is evaluated at least once, even on a slow
    // machine.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Staged attachments by id, each only a size; records every id it is asked.
class SizedAttachments final : public assistant::AttachmentSource {
 public:
  // An id missing from the map stands for an attachment that cannot be loaded.
  explicit SizedAttachments(std::map<std::string, std::uint64_t> sizes) : sizes_(std::move(sizes)) {}

  tl::expected<Attachment, std::string> load_attachment(std::string_view id) const override {
    // Recorded before the lookup, so ids that turn out to be unknown are in the list as well.
    asked.emplace_back(id);
    const auto found = sizes_.find(std::string(id));
    if (found == sizes_.end()) return tl::unexpected(std::string("Invalid attachment storage path"));
    // The name, path and type are derived from the id and fixed text; only the size matters to the
    // limit under test.
    return Attachment{.id = found->first, .name = found->first + ".pdf", .path = "/staged/" + found->first,
                      .mime = "application/pdf", .size = found->second};
  }
  // This method and the next answer with errors, so an edit that depended on either would be
  // refused and the case that expects success would fail.
  tl::expected<void, std::string> verify_attachment(const Attachment&) const override {
    return tl::unexpected(std::string("not checked by a branch"));
  }
  tl::expected<json, std::string> attachment_input_part(const Attachment&) const override {
    return tl::unexpected(std::string("not read by a branch"));
  }

  // Mutable because load_attachment is const in the interface yet has to record its calls. The
  // list grows until a test clears it.
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::uint64_t> sizes_;
};

// A conversation of two questions and their answers.
struct Seeded {
  // The ids are given out by the store; 0 means that nothing was inserted.
  std::int64_t id = 0;
  std::int64_t question1 = 0;
  std::int64_t answer1 = 0;
  std::int64_t question2 = 0;
  std::int64_t answer2 = 0;
};

// Owns a store, a recording shell and a dispatcher with the revision commands. The helpers that
// read or write the store directly take its lock themselves, so a test must not call them while
// holding that lock.
class RevisionCommandsTest : public ::testing::Test {
 protected:
  RevisionCommandsTest() : dispatcher_(fixture_.state(), fixture_.shell(), bodies()) {}

  void SetUp() override {
    {
      // The guard is limited to this block, so the writer is free again before the readers are
      // opened. The tables must exist first, as the readers open the same file.
      auto guard = state().store.lock();
      ASSERT_TRUE(guard);
      ASSERT_TRUE(store::migrate_store(**guard));
    }
    auto readers = open_ui_reader_connections(state().store.path());
    ASSERT_TRUE(readers) << readers.error();
    // Commands reach the readers through the state, so the pool must be in place before the first
    // call.
    state().ui_readers = std::make_shared<UiReaderPool>(state().store.path(), std::move(*readers));
    // Branching needs a verified sign-in.
    ASSERT_TRUE(account::set_account_session(signed_in(true)));
  }

  // The session is set through a free function and not through the fixture, so it would otherwise
  // remain for the next test in this process.
  void TearDown() override { ASSERT_TRUE(account::set_account_session(std::nullopt)); }

  // The "tarvo://history-changed" payloads sent so far, as the windows got them.
  std::vector<std::string> history_events() {
    std::vector<std::string> payloads;
    for (const auto& event : fixture_.shell().recorded_events()) {
      // Other events are skipped, so a test can compare the complete list of history events.
      if (event.event == "tarvo://history-changed") payloads.push_back(event.payload_text);
    }
    return payloads;
  }
  // Called before a step whose events are to be counted, as seeding and branching may already have
  // sent some.
  void forget_events() { fixture_.shell().clear_recorded_events(); }

  AppState& state() { return fixture_.state(); }
  // Valid only after SetUp has created the pool.
  UiReaderPool& database() { return *state().ui_readers; }

  Answer call(std::string name, json args, std::string window = "main") {
    // A missing answer is reported here and replaced by a placeholder refusal, so the caller's
    // comparison fails without reading an empty optional.
    auto answer = fixture_.call(dispatcher_, std::move(name), std::move(args), std::move(window));
    EXPECT_TRUE(answer) << "no answer before the deadline";
    return answer.value_or(Answer{false, "<no answer>"});
  }

  // Returns at once, for commands that are expected to block. An undelivered call gives an invalid
  // future, so callers check valid() before waiting.
  std::future<Answer> send(std::string name, json args) {
    auto answer = fixture_.send(dispatcher_, std::move(name), std::move(args));
    EXPECT_TRUE(answer) << "not delivered";
    return answer ? std::move(*answer) : std::future<Answer>{};
  }

  // The tag goes into the message texts, so conversations seeded in one test can be told apart.
  // The store stays locked until the function returns.
  Seeded seed(std::string_view tag) {
    auto guard = state().store.lock();
    EXPECT_TRUE(guard);
    store::Connection& db = (*guard)->connection;
    auto add = [&](std::int64_t conversation, memory::MessageRole role, std::string content) {
      // The message functions are called directly, so seeding goes through no command and creates
      // no revision.
      auto id = memory::insert_chat_message(db, conversation, role, content, std::nullopt, std::nullopt, std::nullopt);
      EXPECT_TRUE(id) << id.error().message();
      return id.value_or(0);
    };
    Seeded seeded;
    // value() throws if the conversation cannot be created, which ends the test instead of seeding
    // under a wrong id.
    seeded.id = memory::create_conversation(db, std::string("gpt-test"), std::nullopt).value();
    // Inserted oldest first, the order in which transcript() is expected to return them.
    seeded.question1 = add(seeded.id, memory::MessageRole::kUser, fmt::format("{} question one", tag));
    seeded.answer1 = add(seeded.id, memory::MessageRole::kAssistant, fmt::format("{} answer one", tag));
    seeded.question2 = add(seeded.id, memory::MessageRole::kUser, fmt::format("{} question two", tag));
    seeded.answer2 = add(seeded.id, memory::MessageRole::kAssistant, fmt::format("{} answer two", tag));
    return seeded;
  }

  // Through the command, as the window reads it.
  json revisions(std::int64_t conversation) {
    // A refused listing is reported and gives a null value, so the text of a refusal is not
    // mistaken for a list.
    const Answer listed = call("chat_revision_list", {{"conversationId", conversation}});
    EXPECT_TRUE(listed.ok) << listed.json;
    return listed.ok ? json::parse(listed.json) : json();
  }

  std::vector<std::string> transcript(std::int64_t conversation) {
    // Reads the active path from the store itself, which checks the effect of a command without
    // relying on another command.
    auto guard = state().store.lock();
    EXPECT_TRUE(guard);
    auto messages = memory::list_conversation_messages((*guard)->connection, conversation);
    EXPECT_TRUE(messages);
    std::vector<std::string> contents;
    for (const auto& message : messages.value_or(std::vector<memory::Message>{})) contents.push_back(message.content);
    return contents;
  }

  // `more` carries optional arguments such as editedText or attachmentIds. The two ids are written
  // last and win over equal keys in it.
  Answer branch(std::int64_t conversation, std::int64_t message, json more = json::object()) {
    more["conversationId"] = conversation;
    more["messageId"] = message;
    return call("chat_branch", std::move(more));
  }

  // Edits the second question, so the conversation has two revisions.
  std::vector<std::int64_t> branched(const Seeded& seeded) {
    // A conversation has no revisions until its first branch, which records the old path as well
    // as the new one. The result is therefore two ids: [0] the original and [1] the edited path,
    // now active.
    EXPECT_TRUE(branch(seeded.id, seeded.question2, {{"editedText", "edited"}}).ok);
    std::vector<std::int64_t> ids;
    // Kept in a named variable because the loop refers into it; looping over a member of the
    // temporary itself could leave the reference dangling.
    const json listed = revisions(seeded.id);
    for (const auto& version : listed["versions"]) ids.push_back(version["id"].get<std::int64_t>());
    EXPECT_EQ(ids.size(), 2u);
    return ids;
  }

  // Comes from the same pool as the commands use, so while a reference lives, a test and a command
  // meet at the same gate.
  std::shared_ptr<ConversationGate> gate_of(std::int64_t conversation) {
    return database().conversation_gates().conversation_gate(conversation).value();
  }

 private:
  // A static function, because it runs in the constructor's initialiser list while the dispatcher
  // is being built.
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_revision_commands(bodies);
    return bodies;
  }

  // Must stay above dispatcher_: members are built in order of declaration, and the dispatcher
  // takes the fixture's state and shell.
  testing::DispatchFixture fixture_;
  Dispatcher dispatcher_;
};

TEST_F(RevisionCommandsTest, BranchingMakesANewRevisionAndSelectingBringsTheOldPathBack) {
  const Seeded seeded = seed("budget");
  // Before the first branch even the original path is not listed as a version.
  EXPECT_EQ(call("chat_revision_list", {{"conversationId", seeded.id}}), ok(R"({"active":null,"versions":[]})"));

  // The spaces and the line break around the text are expected to be trimmed before it is stored.
  const Answer edited = branch(seeded.id, seeded.question2, {{"editedText", "  revised question \n"}});
  ASSERT_TRUE(edited.ok) << edited.json;
  const json message = json::parse(edited.json);
  // An edit adds a message with a higher id; the old question is not overwritten, which is why it
  // can be brought back below.
  EXPECT_GT(message["id"].get<std::int64_t>(), seeded.answer2);
  EXPECT_EQ(message["conversation_id"], seeded.id);
  EXPECT_EQ(message["role"], "user");
  EXPECT_EQ(message["content"], "revised question");
  EXPECT_EQ(message["tool_calls"], nullptr);
  EXPECT_EQ(message["attachments"], nullptr);
  // Checked on the raw text, since the parsed value sorts its members. `{"id":` is exactly six
  // characters.
  EXPECT_EQ(edited.json.substr(0, 6), R"({"id":)") << "the message's members keep their order";

  const json listed = revisions(seeded.id);
  ASSERT_EQ(listed["versions"].size(), 2u);
  // Versions are listed oldest first, so index 0 is the path from before the edit.
  const std::int64_t original = listed["versions"][0]["id"];
  const std::int64_t revised = listed["versions"][1]["id"];
  EXPECT_LT(original, revised);
  EXPECT_EQ(listed["active"], revised);
  EXPECT_TRUE(listed["versions"][0]["created_at"].is_number_integer());
  // The new path keeps what came before the edited question and ends with it. "budget answer two"
  // replied to the old wording and is left out.
  EXPECT_EQ(transcript(seeded.id),
            (std::vector<std::string>{"budget question one", "budget answer one", "revised question"}));

  // Selecting only moves the active mark; the transcript then shows all four original messages
  // again.
  EXPECT_EQ(call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", original}}), ok("null"));
  EXPECT_EQ(revisions(seeded.id)["active"], original);
  EXPECT_EQ(transcript(seeded.id), (std::vector<std::string>{"budget question one", "budget answer one",
                                                             "budget question two", "budget answer two"}));

  // Asking again for the first answer hands back the question it answered.
  const Answer retried = branch(seeded.id, seeded.answer1);
  ASSERT_TRUE(retried.ok) << retried.json;
  // No copy is made for a retry: the returned id is that of the existing first question.
  EXPECT_EQ(json::parse(retried.json)["id"], seeded.question1);
  EXPECT_EQ(json::parse(retried.json)["content"], "budget question one");
  // The retry adds a third version beside the original and the edited one.
  EXPECT_EQ(revisions(seeded.id)["versions"].size(), 3u);
  // The path now stops at the question, ready for a new answer to follow it.
  EXPECT_EQ(transcript(seeded.id), (std::vector<std::string>{"budget question one"}));
}

TEST_F(RevisionCommandsTest, RefusedChangesLeaveTheConversationAsItWas) {
  const Seeded seeded = seed("mine");
  const Seeded other = seed("other");
  // Gives this conversation revisions too, so the snapshots below have an active version and a
  // list that could be spoilt.
  branched(seeded);
  const std::vector<std::int64_t> other_versions = branched(other);

  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string error;
  };
  // Right length but wrong case, whereas the next one passes the format check and fails only when
  // its file is looked for.
  const std::string upper_id(64, 'A');
  const std::string well_formed_id(64, 'e');
  // The cases fail at different stages: revision ownership, the kind of message, the id's format,
  // and loading the attachment. The id other_versions[1] + 100 lies beyond the revisions created
  // here, and it gets the same text as a revision of another conversation.
  const Case cases[] = {
      {"another conversation's revision", "chat_revision_select",
       {{"conversationId", seeded.id}, {"revisionId", other_versions[0]}}, kNotOurs},
      {"an unknown revision", "chat_revision_select",
       {{"conversationId", seeded.id}, {"revisionId", other_versions[1] + 100}}, kNotOurs},
      {"an answer with new text", "chat_branch",
       {{"conversationId", seeded.id}, {"messageId", seeded.answer1}, {"editedText", "new"}}, kNotEditable},
      {"a 63-digit attachment id", "chat_branch",
       {{"conversationId", seeded.id}, {"messageId", seeded.question1}, {"attachmentIds", json::array({kShortId})}},
       "Invalid attachment ID"},
      {"upper-case hexadecimal digits", "chat_branch",
       {{"conversationId", seeded.id}, {"messageId", seeded.question1}, {"attachmentIds", json::array({upper_id})}},
       "Invalid attachment ID"},
      {"a well-formed id with nothing stored under it", "chat_branch",
       {{"conversationId", seeded.id},
        {"messageId", seeded.question1},
        {"attachmentIds", json::array({well_formed_id})}},
       "No such file or directory (os error 2)"},
  };
  // Snapshots are taken after branching and compared after each refusal, so a change is pinned to
  // the case that made it.
  const json before = revisions(seeded.id);
  const auto before_transcript = transcript(seeded.id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args), error(c.error));
    EXPECT_EQ(revisions(seeded.id), before);
    EXPECT_EQ(transcript(seeded.id), before_transcript);
  }
  // The refused selection named a revision of this conversation, so its own active version is
  // checked as well.
  EXPECT_EQ(revisions(other.id)["active"], other_versions[1]);
}

TEST_F(RevisionCommandsTest, SelectingWaitsForTheHolderOfTheConversationGate) {
  const Seeded seeded = seed("held");
  const Seeded other = seed("free");
  const std::vector<std::int64_t> versions = branched(seeded);
  const std::vector<std::int64_t> other_versions = branched(other);

  // This reference is the one the use_count check starts from: the waiting selection has to hold a
  // second one, which raises the count above 1.
  const std::shared_ptr<ConversationGate> gate = gate_of(seeded.id);
  auto taken = gate->lock();
  ASSERT_TRUE(taken);
  // Moved into an optional so that reset() can release the gate at a chosen point instead of at
  // the end of the scope.
  std::optional<ConversationGate::Guard> held(std::move(*taken));

  // Sent, not called, because the answer cannot come while this thread holds the gate.
  std::future<Answer> selected =
      send("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", versions[0]}});
  ASSERT_TRUE(selected.valid());
  // The body has fetched the gate and can go no further while it is held.
  ASSERT_TRUE(eventually([&] { return gate.use_count() > 1; })) << "the selection never reached the gate";

  // Another conversation's gate is its own.
  EXPECT_EQ(call("chat_revision_select", {{"conversationId", other.id}, {"revisionId", other_versions[0]}}),
            ok("null"));
  // A malformed attachment is refused before the gate is asked for.
  EXPECT_EQ(branch(seeded.id, seeded.question1, {{"attachmentIds", json::array({kShortId})}}),
            error("Invalid attachment ID"));

  // A wait of zero only asks whether the answer is there.
  EXPECT_EQ(selected.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Listing still answers while the gate is held, so the check itself does not block; it must
  // still show the edited version.
  EXPECT_EQ(revisions(seeded.id)["active"], versions[1]) << "the selection went ahead of the holder";

  // From here the selection may take the gate and finish.
  held.reset();
  // The bounded wait comes before get(), which would hang the test if the selection stayed stuck.
  ASSERT_EQ(selected.wait_for(testing::kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(selected.get(), ok("null"));
  EXPECT_EQ(revisions(seeded.id)["active"], versions[0]);
  // The two selections ended in different conversations and neither disturbed the other.
  EXPECT_EQ(revisions(other.id)["active"], other_versions[0]);
}

TEST_F(RevisionCommandsTest, AttachmentsOfAnEditAddUpToAtMostFiftyMillionBytes) {
  const std::string first(64, '1');
  const std::string second(64, '2');
  const std::string over(64, '3');
  const std::string unknown(64, '4');
  // 30,000,000 + 20,000,000 is exactly the limit and passes; 30,000,000 + 20,000,001 is one byte
  // over.
  SizedAttachments source({{first, 30'000'000}, {second, 20'000'000}, {over, 20'000'001}});

  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<std::string> error;  // none: the edit is stored
    // The ids that the branch must ask for, in order. After a refusal the remaining ids must not
    // be asked for.
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"exactly fifty million bytes", {first, second}, std::nullopt, {first, second}},
      {"one byte more", {first, over}, std::string("Combined attachments cannot exceed 50 MB"), {first, over}},
      {"the first refusal ends the checks", {unknown, first}, std::string("Invalid attachment storage path"),
       {unknown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new conversation per case, so "nothing is stored" can be checked as an empty revision
    // list.
    const Seeded seeded = seed(c.name);
    // The source is shared by the cases, so the ids of the case before must go.
    source.asked.clear();
    // Called directly, since this is where a source of the test's own can be passed in.
    auto stored = branch_chat(database(), source,
                              BranchRequest{.conversation_id = seeded.id,
                                            .message_id = seeded.question2,
                                            .edited_text = std::string("with files"),
                                            .attachment_ids = c.ids});
    // Compared before the expected records are built below, as that loop calls load_attachment and
    // would add to the list.
    EXPECT_EQ(source.asked, c.asked);
    if (c.error) {
      EXPECT_EQ(stored, tl::unexpected(*c.error));
      EXPECT_EQ(revisions(seeded.id), json::parse(R"({"active":null,"versions":[]})")) << "nothing is stored";
      continue;
    }
    ASSERT_TRUE(stored) << stored.error();
    std::vector<Attachment> expected;
    for (const auto& id : c.ids) expected.push_back(source.load_attachment(id).value());
    // The message keeps its attachments as JSON text, in the order in which the ids were given.
    EXPECT_EQ(stored->attachments, serialize_attachment_records(expected).dump());
    EXPECT_EQ(transcript(seeded.id).back(), "with files");
  }
}

TEST_F(RevisionCommandsTest, DeletingAConversationAnswersWhetherOneWasThere) {
  const Seeded doomed = seed("doomed");
  const Seeded kept = seed("kept");
  branched(doomed);

  // The same call is made twice: the first finds the conversation, the second finds nothing and
  // answers false instead of an error.
  EXPECT_EQ(call("chat_delete_conversation", {{"conversationId", doomed.id}}), ok("true"));
  EXPECT_EQ(call("chat_delete_conversation", {{"conversationId", doomed.id}}), ok("false"));
  EXPECT_EQ(call("chat_delete_conversation", {{"conversationId", kept.id + 1000}}), ok("false"));

  // Reading a deleted conversation gives an empty list, not a failure.
  EXPECT_TRUE(transcript(doomed.id).empty());
  EXPECT_EQ(revisions(doomed.id), json::parse(R"({"active":null,"versions":[]})")) << "revisions go with it";
  // The two questions and two answers of the other conversation are still there.
  EXPECT_EQ(transcript(kept.id).size(), 4u);
}

TEST_F(RevisionCommandsTest, BrokenLocksAndAnUnopenableStoreAreReportedAndLetGo) {
  const Seeded seeded = seed("broken");
  const std::vector<std::int64_t> versions = branched(seeded);
  {
    // Holding this reference keeps the poisoned gate alive, so the commands below are given the
    // same one and not a new one.
    const std::shared_ptr<ConversationGate> gate = gate_of(seeded.id);
    try {
      auto failing = gate->lock();
      // Leaving the block by an exception while the guard is held marks the gate as poisoned.
      throw std::runtime_error("a turn failed while holding the gate");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", versions[0]}}),
              error(kPoisoned));
    // Branching uses the same gate as selecting and reports the same text.
    EXPECT_EQ(branch(seeded.id, seeded.question1, {{"editedText", "again"}}), error(kPoisoned));
  }
  // The broken gate went with its last holder.
  EXPECT_EQ(call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", versions[0]}}), ok("null"));

  tarvo::testing::TempDir elsewhere;
  // The directory "missing" is not created, so a database cannot be opened there.
  const auto unopenable = elsewhere / "missing" / "tarvo.db";
  // Opening the same path here supplies the error whose text the command is expected to report.
  const auto open_error = store::repo_open_connection(unopenable, false);
  ASSERT_FALSE(open_error);
  auto readers = open_ui_reader_connections(state().store.path());
  ASSERT_TRUE(readers);
  // The readers come from the working store and only the path is bad, so the failure has to come
  // from opening that path.
  UiReaderPool broken(unopenable, std::move(*readers));
  // versions[1] is a real revision of this conversation, which rules out an ownership refusal as
  // the cause.
  EXPECT_EQ(select_chat_revision(broken, seeded.id, versions[1]),
            tl::unexpected(store::repo_error_display(open_error.error())));
  const std::shared_ptr<ConversationGate> gate = broken.conversation_gates().conversation_gate(seeded.id).value();
  // try_lock does not wait, so a gate left locked by the failed selection shows up at once. Both
  // layers are tested: the lock is not poisoned, and it was obtained.
  auto after = gate->try_lock();
  EXPECT_TRUE(after && *after) << "the gate is free again";

  {
    try {
      // Breaks the writer's lock in the same way as the gate above, but here the next command is
      // expected to succeed.
      auto failing = state().store.lock();
      throw std::runtime_error("a body failed while holding the shared store");
    } catch (const std::runtime_error&) {
    }
  }
  // The program's writer recovers from a holder that threw.
  EXPECT_EQ(call("chat_delete_conversation", {{"conversationId", seeded.id}}), ok("true"));
}

TEST_F(RevisionCommandsTest, EveryWindowHearsOfBranchesSwitchesAndDeletionsAndOfNothingRefused) {
  const Seeded seeded = seed("events");
  // The doubled braces are fmt's way of writing single ones; only the empty pair is filled with
  // the id. The origin is the window that made the call.
  const std::string changed = fmt::format(
      R"({{"conversation_id":{},"deleted":false,"origin":"spotlight","path_changed":true}})", seeded.id);
  // Starts the count from nothing, whatever the setup may have sent.
  forget_events();

  const Answer first = call(
      "chat_branch", {{"conversationId", seeded.id}, {"messageId", seeded.question2}, {"editedText", "new"}},
      "spotlight");
  ASSERT_TRUE(first.ok) << first.json;
  // The whole list is compared, so a second event for the same branch would fail too.
  EXPECT_EQ(history_events(), std::vector<std::string>{changed});
  const json listed = revisions(seeded.id);
  ASSERT_EQ(listed["versions"].size(), 2u);
  EXPECT_EQ(listed["active"], listed["versions"][1]["id"]);

  // Selecting the version that is already active still tells every window.
  forget_events();
  const Answer same =
      call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", listed["active"]}}, "spotlight");
  EXPECT_EQ(same, ok("null"));
  EXPECT_EQ(history_events(), std::vector<std::string>{changed});

  // Refusals send nothing.
  forget_events();
  // The first refusal is about the revision, the second about the message; neither may leave an
  // event behind.
  EXPECT_EQ(call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", 987654}}), error(kNotOurs));
  EXPECT_EQ(branch(seeded.id, seeded.answer1, {{"editedText", "no"}}), error(kNotEditable));
  EXPECT_TRUE(history_events().empty());

  // Called without naming a window, so the origin is the helper's default, "main". The deletion
  // event has no path_changed member.
  EXPECT_EQ(call("chat_delete_conversation", {{"conversationId", seeded.id}}), ok("true"));
  EXPECT_EQ(history_events(), std::vector<std::string>{fmt::format(
                                  R"({{"conversation_id":{},"deleted":true,"origin":"main"}})", seeded.id)});
  forget_events();
  // Deleting what is already gone succeeds with false, but nothing changed, so no window is told.
  EXPECT_EQ(call("chat_delete_conversation", {{"conversationId", seeded.id}}), ok("false"));
  EXPECT_TRUE(history_events().empty());
}

TEST_F(RevisionCommandsTest, BranchingNeedsAVerifiedSignInAndSwitchingAWindowWithoutARunningChat) {
  const Seeded seeded = seed("guarded");
  // Leaves versions[1] active, so selecting versions[0] later is a real switch.
  const std::vector<std::int64_t> versions = branched(seeded);
  const std::vector<std::string> before = transcript(seeded.id);
  // branched() has just sent an event, which must not be counted among those of the refused calls.
  forget_events();

  struct Case {
    std::string name;
    // An empty session stands for being signed out.
    std::optional<account::AccountSession> session;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"signed out", std::nullopt, "account_sign_in_required"},
      {"e-mail not verified", signed_in(false),
       "account_verification_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(account::set_account_session(c.session));
    // The arguments are valid, so the session alone decides the refusal.
    EXPECT_EQ(branch(seeded.id, seeded.question1, {{"editedText", "refused"}}), error(c.expected));
  }
  EXPECT_EQ(transcript(seeded.id), before);
  EXPECT_TRUE(history_events().empty());
  // The remaining steps branch again and need the verified session back.
  ASSERT_TRUE(account::set_account_session(signed_in(true)));

  // A chat of the main window: the switch is refused before the store is
  // touched, even for a conversation that does not exist; another window
  // switches freely.
  {
    // The lock on the running chats is limited to this block: the commands called next look into
    // the same map.
    auto chats = state().running_chats.lock();
    ASSERT_TRUE(chats);
    (*chats)->emplace("main", RunningChat(std::nullopt, assistant::ChatCancellation()));
  }
  const Answer refused = error(kStopBeforeSwitchingVersions);
  EXPECT_EQ(call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", versions[0]}}), refused);
  // The missing conversation gets the same refusal and not the ownership error, which shows that
  // the running chat is checked first.
  EXPECT_EQ(call("chat_revision_select", {{"conversationId", seeded.id + 1000}, {"revisionId", 1}}), refused);
  // The refused switch left the edited version active.
  EXPECT_EQ(revisions(seeded.id)["active"], versions[1]);
  // The entry in the map is for "main" only, so the same switch from "spotlight" goes through.
  const Answer other =
      call("chat_revision_select", {{"conversationId", seeded.id}, {"revisionId", versions[0]}}, "spotlight");
  EXPECT_EQ(other, ok("null"));
  EXPECT_EQ(history_events().size(), 1u) << "only the switch that ran is told";

  // A branch from that window stops its chat first: the chat's token is
  // cancelled, and the branch waits until the chat's record is gone.
  std::thread ending([this] {
    // Plays the part of the chat that ends when cancelled. The lock is taken anew for each poll
    // and dropped in between, so the branch can reach the map to cancel the token.
    const bool cancelled = eventually([this] {
      auto chats = state().running_chats.lock();
      if (!chats) return false;
      const auto found = (*chats)->find("main");
      // A record that is already gone also ends the wait, as there would be nothing left to
      // cancel.
      return found == (*chats)->end() || found->second.cancellation().is_cancelled();
    });
    EXPECT_TRUE(cancelled);
    auto chats = state().running_chats.lock();
    // Removed even if the cancellation was not seen, so that the branch is not left waiting for
    // this record.
    if (chats) (*chats)->erase("main");
  });
  // This call blocks until the record is gone, which is why the removal runs on another thread.
  const Answer branched_after_stop = branch(seeded.id, seeded.question1, {{"editedText", "after the stop"}});
  // Joined before the checks: the thread uses the fixture, and destroying a thread that is still
  // joinable would end the program.
  ending.join();
  EXPECT_TRUE(branched_after_stop.ok) << branched_after_stop.json;
  // The first question was edited, so nothing precedes it and the new path holds the new text
  // alone.
  EXPECT_EQ(transcript(seeded.id), (std::vector<std::string>{"after the stop"}));
}

}  // namespace
}  // namespace tarvo::desktop
