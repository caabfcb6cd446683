/*
 * Pins how a failed turn is described and stored: the label and cause chosen for each error, the
 * items attached to the message, and the row written to the conversation. The first tests call the
 * helpers on plain values and compare JSON dumps, whose object keys come out in alphabetical
 * order. The FailedTurnTest cases then run the whole path against a chat store and read the row
 * back. The last test needs an account environment of its own, without a signed-in account.
 */
#include "assistant/routing/turn_outcome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "account/session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "assistant/answer/answer_renderer.hpp"
#include "assistant/answer/response_format_marker.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "assistant/tests/chat_store_fixture.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Kind = browser::BrowserReadinessKind;

// Takes a JSON array and keeps its elements as they are, strings and nulls included. A malformed
// literal throws and so fails the test that holds it.
std::vector<json> parse_items(const char* text) { return json::parse(text).get<std::vector<json>>(); }

// The input holds two timing items with a reasoning item between them. Both go, the other items
// keep their order, and the new one is last.
TEST(TurnTimingItem, ReplacesEveryEarlierTimingItemAndGoesLast) {
  std::vector<json> items = parse_items(
      R"([{"type":"turn_timing","version":1,"elapsed_ms":5,"status":"failed"},{"type":"reasoning_summary"},)"
      R"({"type":"turn_timing","version":1,"elapsed_ms":7,"status":"stopped"},{"name":"shell"}])");
  upsert_turn_timing_item(items, 1234, kTurnStatusCompleted);
  EXPECT_EQ(json(items).dump(),
            R"([{"type":"reasoning_summary"},{"name":"shell"},)"
            R"({"elapsed_ms":1234,"status":"completed","type":"turn_timing","version":1}])");
}

// Several errors share a label on purpose of the table: LaunchNotAuthorized reads like
// BrowserUnavailable, and InvalidSelection like SelectionRequired. Cancelled has two forms here:
// the readiness kind is labelled "cancelled", whereas ChatError::Cancelled gets the general label
// and says "cancelled" only through its cause.
TEST(FailureLabel, EachErrorHasTheLabelTheUserSees) {
  const auto readiness = [](Kind kind) { return ChatError(ChatError::BrowserReadiness{kind}); };
  struct Case {
    ChatError error;
    std::string_view label;
  };
  const Case cases[] = {
      {ChatError::ContextLimit{}, "context_limit_exceeded"},
      {ChatError::BrowserUnavailable{}, "browser_connection_required"},
      {ChatError::ComputerUseDisabled{}, "computer_use_disabled"},
      {readiness(Kind::BrowserMissing), "browser_not_installed"},
      {readiness(Kind::ExtensionMissing), "browser_extension_missing"},
      {readiness(Kind::ExtensionDisabled), "browser_extension_disabled"},
      {readiness(Kind::ExtensionUnknown), "browser_extension_unconfirmed"},
      {readiness(Kind::SelectionRequired), "browser_selection_required"},
      {readiness(Kind::LaunchNotAuthorized), "browser_connection_required"},
      {readiness(Kind::LaunchFailed), "browser_launch_unconfirmed"},
      {readiness(Kind::InvalidSelection), "browser_selection_required"},
      {readiness(Kind::IdentityUnverified), "browser_identity_unverified"},
      {readiness(Kind::BridgeNotConnected), "browser_bridge_not_connected"},
      {readiness(Kind::ProtocolMismatch), "browser_protocol_mismatch"},
      {readiness(Kind::Cancelled), "cancelled"},
      {ChatError::ComputerUseIncomplete{"the click was not verified"}, "computer_use_unverified"},
      {ChatError::MissingApiKey{}, kRequestFailedLabel},
      {ChatError::Http{500, "<html>"}, kRequestFailedLabel},
      {ChatError::Api{"server_error", "boom", ""}, kRequestFailedLabel},
      {ChatError::BadJson{"stream read: reset"}, kRequestFailedLabel},
      {ChatError::Memory{"disk full"}, kRequestFailedLabel},
      {ChatError::Policy{"locked"}, kRequestFailedLabel},
      {ChatError::ToolFailed{"shell", "exit 1"}, kRequestFailedLabel},
      {ChatError::Attachment{"too large"}, kRequestFailedLabel},
      {ChatError::Cancelled{}, kRequestFailedLabel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_label(c.error), c.label) << c.error.detail();
    // A readiness failure shows the user its label as the error's text too.
    if (c.error.is<ChatError::BrowserReadiness>()) {
      EXPECT_EQ(c.error.message(), c.label);
    }
  }
}

// A general failure carries the cause the window words for the user; one
// whose label says what happened carries none.
TEST(FailureCause, NamesWhatTheUserCanActOn) {
  // The arguments are timeout, connect, kind, but the error itself is built as kind, timeout,
  // connect, detail. The detail "x" matches no certificate text, so the flags and the kind alone
  // decide the cause.
  const auto network = [](bool timeout, bool connect, HttpErrorKind kind) {
    return ChatError(ChatError::Network{{kind, timeout, connect, "x"}});
  };
  // An empty cause is an expected answer, not a gap in the table: the error either explains itself
  // by its label or has nothing more to tell the user.
  struct Case {
    ChatError error;
    std::optional<std::string_view> cause;
  };
  const Case cases[] = {
      {network(false, true, HttpErrorKind::kRequest), "network_connect"},
      {network(true, false, HttpErrorKind::kRequest), "network_timeout"},
      {network(false, false, HttpErrorKind::kBody), "network_request"},
      {network(false, false, HttpErrorKind::kRequest), "network_request"},
      {ChatError::Http{400, "bad"}, "service_refused"},
      {ChatError::Http{401, "expired"}, "signed_out"},
      {ChatError::Http{402, "pay"}, "billing"},
      {ChatError::Http{429, "slow down"}, "rate_limited"},
      {ChatError::Http{503, "busy"}, "server_error"},
      {ChatError::Api{"server_error", "boom", ""}, "server_error"},
      {ChatError::Api{"insufficient_quota", "no credit", ""}, "billing"},
      {ChatError::Api{"rate_limit_exceeded", "slow down", ""}, "rate_limited"},
      {ChatError::Api{"invalid_prompt", "no", ""}, "service_refused"},
      {ChatError::BadJson{"stream read: reset"}, "stream_interrupted"},
      {ChatError::ServiceWait{std::chrono::hours(27)}, "service_wait_too_long"},
      {ChatError::ContextLimit{}, std::nullopt},
      {ChatError::ToolFailed{"shell", "exit 1"}, std::nullopt},
      {ChatError::ToolFailed{"browser", std::string(kNoProgressHaltReason)}, "no_progress"},
      {ChatError::Cancelled{}, "cancelled"},
      // As curl and OpenSSL word a certificate the clock puts outside its dates.
      {ChatError(ChatError::Network{{HttpErrorKind::kRequest, false, true,
                                     "SSL certificate problem: certificate is not yet valid"}}),
       "clock_wrong"},
      {ChatError(ChatError::Network{{HttpErrorKind::kRequest, false, true,
                                     "SSL certificate problem: certificate has expired"}}),
       "clock_wrong"},
      {ChatError::Memory{"storage error: the disk is full: nothing more can be saved in /data. Free some space"},
       "disk_full"},
      {ChatError::Memory{"disk I/O error"}, std::nullopt},
      // An answer the check refused says what it held.
      {ChatError::BadJson{std::string(kLinksOrHtmlInAnswer)}, "answer_links"},
      {ChatError::BadJson{std::string(kLocalHostWebReference) + " tarvo.local web URL."}, "answer_links"},
      {ChatError::BadJson{std::string(kCitationMarkersInAnswer)}, "answer_markers"},
      {ChatError::BadJson{std::string(kInteractiveViewInAnswer)}, "answer_interactive_view"},
      {ChatError::BadJson{std::string(kInvalidFileReference)}, "answer_reference"},
      {ChatError::BadJson{std::string(kInvalidWebReference)}, "answer_reference"},
      {ChatError::BadJson{std::string(kInvalidStructuredAnswer) + "expected a value"}, "answer_malformed"},
      {ChatError::BadJson{std::string(kMissingVisual)}, "answer_malformed"},
      {ChatError::BadJson{"Invalid request recovery metadata"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_cause(c.error), c.cause) << c.error.detail();
    // The item must leave the key out when there is no cause; a null value would still count as
    // contained and fail here.
    const json item = turn_failure_item(c.error);
    EXPECT_EQ(item.contains("cause"), c.cause.has_value()) << item.dump();
  }
  // For this error the label and the cause are the same words, unlike the general label that goes
  // with most causes above.
  EXPECT_EQ(failure_label(ChatError::ServiceWait{std::chrono::hours(27)}), kServiceWaitTooLong);
}

// Covers which entries are touched and how far the count reaches. An entry without a name, a bare
// string and a null stay as they were, a count of 0 changes nothing, and a count of 5 on a single
// entry is cut to 1.
TEST(UnconfirmedToolCalls, OnlyAnnouncedCallsWithoutAnOutcomeAreClosed) {
  // A fragment without outer braces, to be spliced into the expected objects. It goes last there
  // because "result_summary" sorts after "name" and "pending".
  const std::string unconfirmed =
      R"("result_summary":{"error":"Tool announced but no result received; execution outcome unconfirmed",)"
      R"("outcome":"unconfirmed"})";
  // The count says how many entries from the front are to be closed; with two entries and a count
  // of 1, only "a" gets the unconfirmed outcome.
  struct Case {
    const char* entries;
    std::size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {R"([{"name":"shell","pending":true}])", 1, R"([{"name":"shell","pending":false,)" + unconfirmed + "}]"},
      {R"([{"name":"shell"}])", 1, R"([{"name":"shell",)" + unconfirmed + "}]"},
      // An outcome of any form is kept; only the pending state goes.
      {R"([{"name":"shell","pending":true,"result":"ok"}])", 1, R"([{"name":"shell","pending":false,"result":"ok"}])"},
      {R"([{"name":"shell","summary":null}])", 1, R"([{"name":"shell","summary":null}])"},
      {R"([{"name":"shell","result_summary":"done"}])", 1, R"([{"name":"shell","result_summary":"done"}])"},
      {R"([{"pending":true},"shell",null])", 3, R"([{"pending":true},"shell",null])"},
      {R"([{"name":"shell","pending":true}])", 0, R"([{"name":"shell","pending":true}])"},
      {R"([{"name":"a"},{"name":"b"}])", 1, R"([{"name":"a",)" + unconfirmed + R"(},{"name":"b"}])"},
      {R"([{"name":"a"}])", 5, R"([{"name":"a",)" + unconfirmed + "}]"},
  };
  for (const Case& c : cases) {
    std::vector<json> entries = parse_items(c.entries);
    mark_tool_call_unconfirmed(entries, c.count);
    EXPECT_EQ(json(entries).dump(), c.expected) << c.entries << " count " << c.count;
  }
}

// An existing marker is kept at its own version, so version 1 is not raised to 2. An array as the
// type, or a bare string with the same text, is no marker, and a new one is added after them.
TEST(ResponseFormatMarker, AddedOnlyWhenNoItemOfItsTypeIsPresent) {
  struct Case {
    const char* items;
    const char* expected;
  };
  const Case cases[] = {
      {"[]", R"([{"type":"response_format","version":2}])"},
      {R"([{"type":"response_format","version":1}])", R"([{"type":"response_format","version":1}])"},
      {R"([{"type":["response_format"]},"response_format"])",
       R"([{"type":["response_format"]},"response_format",{"type":"response_format","version":2}])"},
  };
  for (const Case& c : cases) {
    std::vector<json> items = parse_items(c.items);
    ensure_response_format_marker(items);
    EXPECT_EQ(json(items).dump(), c.expected) << c.items;
  }
}

// Gives each test a conversation of its own in the fixture's store, and a way to read a message
// back as it was saved.
class FailedTurnTest : public testing::ChatStoreTest {
 protected:
  // The base fixture must come first, since it provides the connection used here. A fatal failure
  // in this step keeps the test body from running.
  void SetUp() override {
    testing::ChatStoreTest::SetUp();
    auto conversation = memory::create_conversation(connection(), std::string("model"), std::nullopt);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_ = *conversation;
  }

  // Finds the row through the conversation's message list, which also shows that it was stored
  // under the right conversation. An unknown id is recorded as a failure and an empty message
  // returned, because a fatal assertion cannot be used in a function that returns a value.
  memory::Message stored(std::int64_t id) {
    auto messages = memory::list_conversation_messages(connection(), conversation_);
    EXPECT_TRUE(messages) << messages.error().message();
    for (const memory::Message& message : *messages) {
      if (message.id == id) return message;
    }
    ADD_FAILURE() << "no message " << id;
    return {};
  }

  std::int64_t conversation_ = 0;
};

// Follows one failure from start to end. The pending tool call is closed, the format marker is
// added because none was given, and the failure item is last. That item has no "cause", since the
// context limit is already told by its label.
TEST_F(FailedTurnTest, StoresTheTextWithItsLabelAndTheClosedItems) {
  const std::vector<json> items = parse_items(R"([{"name":"shell","pending":true}])");
  auto message = persist_failed_turn_message(connection(), conversation_, "partial", items,
                                             ChatError::ContextLimit{});
  ASSERT_TRUE(message) << message.error().detail();
  const std::string text =
      "partial\n\nRequest failed: context_limit_exceeded\nWork may be incomplete. Completed actions were not rolled "
      "back.";
  EXPECT_EQ(message->text, text);

  // Read back from the store, so that the saved row is checked and not just the returned value.
  const memory::Message row = stored(message->id);
  EXPECT_EQ(row.role, memory::MessageRole::kAssistant);
  EXPECT_EQ(row.content, text);
  EXPECT_FALSE(row.citations);
  ASSERT_TRUE(row.tool_calls);
  EXPECT_EQ(*row.tool_calls,
            R"([{"name":"shell","pending":false,"result_summary":{"error":"Tool announced but no result received; )"
            R"(execution outcome unconfirmed","outcome":"unconfirmed"}},{"type":"response_format","version":2},)"
            R"({"automatic_retry":false,"kind":"context_limit_exceeded","message":"context_limit_exceeded",)"
            R"("type":"turn_failure","version":1}])");
  // The caller's list is a copy's source, not changed.
  EXPECT_EQ(items[0]["pending"], true);
}

// An answer of white space disappears when the text is trimmed, together with the line breaks that
// would separate it from the heading. The item's "kind" is the code "request_failed" while
// "message" is the label shown to the user; the two were the same word in the case above. The
// marker that was passed in is not doubled.
TEST_F(FailedTurnTest, AnEmptyAnswerStartsWithTheFailureAndTheKindIsTheFailureCode) {
  const std::vector<json> items = parse_items(R"([{"type":"response_format","version":1}])");
  auto message = persist_failed_turn_message(connection(), conversation_, " \n", items,
                                             ChatError::Api{"server_error", "boom", ""});
  ASSERT_TRUE(message) << message.error().detail();
  EXPECT_EQ(message->text,
            "Request failed: request failed, try again...\nWork may be incomplete. Completed actions were not rolled "
            "back.");
  EXPECT_EQ(stored(message->id).tool_calls,
            R"([{"type":"response_format","version":1},{"automatic_retry":false,"cause":"server_error",)"
            R"("kind":"request_failed","message":"request failed, try again...","type":"turn_failure","version":1}])");
}

// The conversation id is moved 1000 past the only one created, so the insert has no conversation
// to belong to. The error returned is the store's, not the ContextLimit that ended the turn.
TEST_F(FailedTurnTest, AStoreFailureComesBackAsMemory) {
  auto message = persist_failed_turn_message(connection(), conversation_ + 1000, "partial", {},
                                             ChatError::ContextLimit{});
  ASSERT_FALSE(message);
  EXPECT_TRUE(message.error().is<ChatError::Memory>()) << message.error().detail();
}

class ChatModelAvailable : public account::IsolatedAccountTest {};

// The account's own wording must arrive unchanged as the reason, under the tool name "chat".
TEST_F(ChatModelAvailable, WithoutAnAccountTheChatToolFailsWithTheAccountsReason) {
  auto model = chat_model_available();
  ASSERT_FALSE(model);
  const auto* failed = model.error().get_if<ChatError::ToolFailed>();
  // Stops here on another kind of error, since the pointer is dereferenced next.
  ASSERT_NE(failed, nullptr) << model.error().detail();
  EXPECT_EQ(failed->tool, "chat");
  EXPECT_EQ(failed->reason, account::kSignInAndVerify);
}

}  // namespace
}  // namespace tarvo::assistant
