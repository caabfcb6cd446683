#pragma once

// Turn preparation: runs on the blocking-pool thread of a chat turn, after
// the turn body passed the conversation's gate and opened the turn's own
// store connection. It binds the workspace, checks the attachments, finds or
// creates the conversation, stores the user message (or finds the
// unanswered one on a retry), creates the turn's event sink and browser
// activity observer and runs the turn. Every failure becomes one short
// failure text, sent to the window as an "error" chat stream event and
// returned.
//
//   auto reply = prepare_turn(connection, request);

#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "desktop/chat/turn_request.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace tarvo::desktop {

// Runs one turn of a conversation whose user message is stored; the
// program's driver is assistant::run_chat_turn, tests put a scripted one in
// its place.
using TurnDriver = std::function<tl::expected<assistant::ChatTurnReply, assistant::ChatError>(
    store::Store& connection, std::int64_t conversation_id, const std::string& model, bool web_search,
    const assistant::ChatCancellation& turn, const assistant::TurnEventSink& window)>;

tl::expected<assistant::ChatTurnReply, std::string> prepare_turn(store::Store& connection, const TurnRequest& request,
                                                                 const TurnDriver& drive = assistant::run_chat_turn);

}  // namespace tarvo::desktop
