#pragma once

// What a chat turn borrows from its caller for the length of the call: the
// store, the conversation and model, the session, the stop token and the
// sink of the turn's events.
//
//   const TurnInputs inputs{.store = store, .conversation_id = id, ..., .turn = turn, .events = sink};
//   auto answer = chat_turn_loop(inputs);

#include "assistant/model/responses_call.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "cua/client/approvals/authorization_host.hpp"
#include "store/connection.hpp"

#include <cstdint>
#include <string>

namespace tarvo::assistant {

struct TurnInputs {
  // The store handle: its connection serves the turn's thread, its path
  // lets parallel workers open their own connections.
  store::Store& store;
  std::int64_t conversation_id;
  std::string model;
  bool web_search = false;
  std::string session_token;
  // The managed backend's base URL; requests go to it without its trailing
  // "/" followed by "/responses".
  std::string base_url;
  // The turn's token: read at the loop's check points, lent to the model
  // client, the browser and the tools.
  const ChatCancellation& turn;
  // Records every event in the caller's turn record and forwards it to the
  // window.
  const TurnEventSink& events;
  // The desktop's authorization host for computer use; none when the caller
  // attaches none, and then cua_repl refuses to run.
  cua_client::CuaHostHandle cua_host{};
};

}  // namespace tarvo::assistant
