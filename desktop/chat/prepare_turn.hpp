#pragma once

// Turn preparation: runs on the blocking-pool thread of a chat turn, after
// the turn body passed the conversation's gate and opened the turn's own
// store connection. It binds the workspace, checks the attachments, finds or
// creates the conversation, stores the user message (or finds the
// unanswered one on a retry), creates the turn's event sink and browser
// activity observer and runs the turn.
//
// A failed bind, an attachment id that does not load and a retry
// without a conversation return their own text and tell the window nothing.
// Every later failure, the turn's own included, becomes one short failure
// text ("request failed, try again...", "context_limit_exceeded", ...),
// which is sent to the window as an "error" chat stream event and returned.
//
//   auto reply = prepare_turn(connection, request);

#include "assistant/chat/attachment_source.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "desktop/chat/turn_request.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kStagePrepareAttachments = "desktop.prepare_attachments";
inline constexpr std::string_view kMarkEventDispatchTotals = "ui.event_dispatch_totals";
inline constexpr std::string_view kMissingConversationToResume = "Missing conversation to resume";
inline constexpr std::string_view kNoUnansweredUserMessage = "No unanswered user message to retry";
inline constexpr std::string_view kUserTextEmpty = "user text is empty";
// Not the branch command's refusal (kCombinedAttachmentsTooLarge), which
// words it differently; one name for both would leave the linker to choose.
inline constexpr std::string_view kPreparedAttachmentsTooLarge = "Combined attachments exceed 50 MB";
inline constexpr std::string_view kPreparationCancelled = "turn preparation cancelled";
// The attachments of one message together, in bytes.
inline constexpr std::uint64_t kCombinedAttachmentLimit = 50'000'000;
// A new conversation's title keeps this many characters of its source.
inline constexpr std::size_t kConversationTitleCharacters = 40;

// Runs one turn of a conversation whose user message is stored; the
// program's driver is assistant::run_chat_turn, tests put a scripted one in
// its place.
using TurnDriver = std::function<tl::expected<assistant::ChatTurnReply, assistant::ChatError>(
    store::Store& connection, std::int64_t conversation_id, const std::string& model, bool web_search,
    const assistant::ChatCancellation& turn, const assistant::TurnEventSink& window)>;

// `attachments` is where attachment ids are loaded and stored copies
// checked against their records; tests give a source of their own.
tl::expected<assistant::ChatTurnReply, std::string> prepare_turn(
    store::Store& connection, const TurnRequest& request, const TurnDriver& drive = assistant::run_chat_turn,
    const assistant::AttachmentSource& attachments = assistant::attachment_source());

}  // namespace tarvo::desktop
