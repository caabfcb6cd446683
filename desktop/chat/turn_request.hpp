#pragma once

// What the chat controller hands a turn: the chat_send arguments and the
// controller's own values, carried through the blocking body to turn
// preparation.

#include "assistant/turn/chat_cancellation.hpp"
#include "cua/client/approvals/authorization_host.hpp"
#include "desktop/chat/computer_use_session.hpp"
#include "platform/shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {

struct TurnRequest {
  std::optional<std::vector<std::string>> attachment_ids;
  // Absent starts a new conversation.
  std::optional<std::int64_t> conversation_id;
  // A workspace name.
  std::optional<std::string> workspace;
  // Events and the activity panel go through it; it outlives every turn.
  platform::Shell* shell = nullptr;
  std::string user_text;
  // The chat was started from the window labelled "spotlight".
  bool spotlight = false;
  SharedComputerUseSessionState session_state = make_computer_use_session_state();
  std::optional<std::string> stream_id;
  // Label of the window that sent chat_send.
  std::string origin_label;
  // Absent counts as false: true retries the conversation's last,
  // unanswered user message.
  std::optional<bool> resume;
  // The model the controller chose; preparation reads the configured model
  // again.
  std::string chat_model;
  // Absent counts as true.
  std::optional<bool> web_search;
  assistant::ChatCancellation cancellation;
  // The turn's computer-use host; none runs no computer use.
  cua_client::CuaHostHandle cua_host{};
};

}  // namespace tarvo::desktop
