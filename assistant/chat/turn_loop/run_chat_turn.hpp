#pragma once

// The entry point of one chat turn. The chat commands call it on a blocking
// thread once the user's message is stored. It checks the account session,
// gives the turn a task-timing log (or writes into the one its caller made
// current), runs the turn loop, and takes care of the two endings the loop
// leaves to it: a turn the user stopped and a turn that failed. Both are
// stored as an assistant message holding what was done so far, and announced
// to the window with a final event. A completed turn was already stored and
// announced by the loop.
//
//   auto reply = run_chat_turn(store, conversation_id, model, web_search, turn, window);
//   if (!reply) show(reply.error().message());   // a stopped turn is a reply

#include "assistant/model/responses_call.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "assistant/turn/chat_error.hpp"
#include "cua/client/approvals/authorization_host.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Stored after a stopped turn's text, in English: the model reads it in later
// turns. The windows recognise it by these exact bytes and show it in their
// own language (desktop/frontend/src/chat/answer/stoppedTurn.ts).
inline constexpr std::string_view kStoppedTurnNotice = "Stopped. Work may be incomplete.";
inline constexpr std::string_view kCancellationSourceItemType = "cancellation_source";
inline constexpr std::string_view kTurnLogsFolder = "logs/task-timing";
inline constexpr std::string_view kTurnTimingSource = "assistant";
inline constexpr std::string_view kFailedAttemptNotStored = "failed to persist failed chat attempt";
inline constexpr std::string_view kChatAttemptFailed = "chat attempt failed";

// What a finished or stopped turn gives its caller.
struct ChatTurnReply {
  std::string text;  // the stored answer
  std::string model;
  std::int64_t conversation_id = 0;

  bool operator==(const ChatTurnReply&) const = default;
};

// Runs one turn of `conversation_id`, whose user message is already stored.
// `window` receives every chat stream event of the turn. Returns after the
// loop, the end of the turn's log and any storing are done. A stopped turn is
// a reply holding the stopped text; only a failed turn is an error, and then
// it is exactly the error the turn failed with (or the store's error when a
// stopped attempt could not be stored). No authorization host for computer
// use is attached, so cua_repl refuses to run.
tl::expected<ChatTurnReply, ChatError> run_chat_turn(store::Store& store, std::int64_t conversation_id,
                                                     const std::string& model, bool web_search,
                                                     const ChatCancellation& turn, const TurnEventSink& window);

// The same with the desktop's authorization host for computer use.
tl::expected<ChatTurnReply, ChatError> run_chat_turn_with_cua_host(store::Store& store, std::int64_t conversation_id,
                                                                   const std::string& model, bool web_search,
                                                                   const ChatCancellation& turn,
                                                                   const TurnEventSink& window,
                                                                   cua_client::CuaHostHandle cua_host);

// The text stored for a stopped turn: the partial answer, a blank line and
// the stopped notice, trimmed of white space at both ends.
std::string stopped_turn_text(std::string_view partial_text);

// "logs/task-timing" beside the store's database file; none for a database
// without a file (in memory, temporary) or a file without a parent folder.
std::optional<std::filesystem::path> turn_logs_folder(const store::Store& store);

// `file` without the leading source-tree folder, as stored in the
// cancellation source item; a path outside the tree is kept as it is.
std::string source_tree_path(std::string_view file);

}  // namespace tarvo::assistant
