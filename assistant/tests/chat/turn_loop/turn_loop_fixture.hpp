/*
 * Builds model streams out of small JSON pieces and holds the setup that turn tests share. The
 * builders nest: text goes into an envelope, the envelope into a message item, and the item into
 * both its done event and the completion. Tests first fill the store and queue answers, then take
 * inputs(), which connects a turn to the fixture's store, turn_ and sink_. The sink appends under
 * events_mutex_, and the readers work on copies taken under the same lock, so they can be used
 * while a turn runs on another thread.
 */
#pragma once

// Turn-loop tests against the stand-in backend: a signed-in session, a store
// in the test's folder holding one conversation, the turn's timing log, and
// an event sink that keeps every chat stream event the turn sends. Model
// answers are scripted as server-sent events on POST /responses.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/stream_stand_in.hpp"
#include "documents/files/thread_scope.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant::testing {

// {"answer": [one part holding `text`], "visual": visual}
inline std::string answer_envelope(std::string_view text, const nlohmann::json& visual = nullptr) {
  // The model's text is itself JSON, so the envelope is dumped to a string here and escaped again
  // inside the event that carries it. A null visual stands for an answer without one.
  return nlohmann::json{{"answer", {{{"content", text}, {"references", nlohmann::json::array()}, {"break_after", "none"}}}},
                        {"visual", visual}}
      .dump();
}

// An assistant message output item with one output_text part.
inline nlohmann::json message_item(std::string_view text, nlohmann::json annotations = nlohmann::json::array(),
                                   std::string_view id = "msg_1") {
  return {{"type", "message"},
          {"id", id},
          {"role", "assistant"},
          {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", std::move(annotations)}}}}};
}

inline nlohmann::json text_delta(std::string_view text) {
  return {{"type", "response.output_text.delta"}, {"delta", text}};
}

inline nlohmann::json item_done(nlohmann::json item) {
  return {{"type", "response.output_item.done"}, {"item", std::move(item)}};
}

inline nlohmann::json completed(nlohmann::json output, std::string_view id = "resp_1") {
  // The id is what a follow-up request names as previous_response_id, so a script for a second
  // round takes a different one.
  return {{"type", "response.completed"},
          {"response", {{"id", id}, {"status", "completed"}, {"output", std::move(output)}}}};
}

// A whole answer: the envelope as one delta, its message item, completion.
inline std::vector<nlohmann::json> scripted_answer(std::string_view text, const nlohmann::json& visual = nullptr,
                                                   std::string_view response_id = "resp_1") {
  // One string feeds the delta, the item and the completion, so the three cannot disagree about
  // the text.
  const std::string envelope = answer_envelope(text, visual);
  const nlohmann::json message = message_item(envelope);
  return {text_delta(envelope), item_done(message), completed(nlohmann::json::array({message}), response_id)};
}

class TurnLoopTest : public ModelStandInTest {
 protected:
  // The base class goes first, since temp_ and responses_url_ are used below. A failed ASSERT here
  // keeps the test body from running, so tests dereference store_ and timing_ without checking.
  void SetUp() override {
    ModelStandInTest::SetUp();
    auto opened = store::open_store_at(temp_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    auto conversation = memory::create_conversation(store_->connection, std::string("rvz-test"), std::nullopt);
    ASSERT_TRUE(conversation);
    conversation_id_ = *conversation;
    // Cuts the 10 characters of /responses off the end, so a URL ending in /v1/responses leaves
    // /v1.
    base_url_ = responses_url_.substr(0, responses_url_.size() - std::string_view("/responses").size());
    timing_.emplace(temp_ / "logs");
  }

  void TearDown() override {
    // The log lies under temp_, so it is let go before the base class's TearDown.
    timing_.reset();
    // Roots left set by one test would be seen by the next on this thread.
    documents::set_turn_extra_roots({});
    ModelStandInTest::TearDown();
  }

  std::int64_t add_message(memory::MessageRole role, std::string_view content,
                           const std::optional<std::string>& tool_calls = std::nullopt) {
    auto id = memory::insert_chat_message(store_->connection, conversation_id_, role, content, tool_calls, std::nullopt,
                                          std::nullopt);
    // ASSERT needs a void function, so a failed insert is recorded with EXPECT and 0 is returned
    // as the id.
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }

  void queue_events(const std::vector<nlohmann::json>& events) {
    backend().queue_answer("POST", "/responses", event_answer(sse_chunks(events)));
  }

  TurnInputs inputs() {
    return TurnInputs{.store = *store_,
                      .conversation_id = conversation_id_,
                      .model = "rvz-test",
                      .web_search = false,
                      .session_token = token_,
                      .base_url = base_url_,
                      .turn = turn_,
                      .events = sink_};
  }

  // The bodies of the requests sent to /responses, in order.
  std::vector<nlohmann::json> request_bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& request : backend().requests("POST", "/responses")) {
      out.push_back(nlohmann::json::parse(request.body));
    }
    return out;
  }

  std::vector<nlohmann::json> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // Waits until an event of `kind` was sent, at most `timeout`.
  bool wait_for_event(std::string_view kind, std::chrono::milliseconds timeout) {
    std::unique_lock lock(events_mutex_);
    // The list is checked before waiting, so an event sent earlier counts as well. False means the
    // time ran out.
    return events_changed_.wait_for(lock, timeout, [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const nlohmann::json& event) { return event.value("kind", "") == kind; });
    });
  }

  std::vector<nlohmann::json> events_of(std::string_view kind) {
    std::vector<nlohmann::json> out;
    for (auto& event : events()) {
      if (event.value("kind", "") == kind) out.push_back(event);
    }
    return out;
  }

  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (auto& event : events()) out.push_back(event.value("kind", ""));
    return out;
  }

  // The stored messages of the conversation, oldest first.
  std::vector<memory::Message> stored_messages() {
    auto messages = memory::list_conversation_messages(store_->connection, conversation_id_);
    EXPECT_TRUE(messages);
    return messages ? *messages : std::vector<memory::Message>{};
  }

  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
  std::string base_url_;
  ChatCancellation turn_;
  std::optional<TimingCapture> timing_;
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::vector<nlohmann::json> events_;
  TurnEventSink sink_ = [this](nlohmann::json event) {
    {
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    events_changed_.notify_all();
  };
};

}  // namespace tarvo::assistant::testing
