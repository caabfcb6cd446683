#include "desktop/chat/prepare_turn.hpp"

#include "documents/files/thread_scope.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/records/attachment_record.hpp"
#include "assistant/routing/turn_outcome.hpp"
#include "documents/timing/task_timing.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "desktop/chat/browser_activity.hpp"
#include "desktop/chat/chat_stream_sink.hpp"
#include "desktop/commands/chat/chat_turn_job.hpp"
#include "desktop/windows/events.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/memory_error.hpp"
#include "memory/conversations/messages.hpp"
#include "store/storage_fault.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using assistant::Attachment;
using assistant::ChatTurnReply;

// Puts back the workspace scope the thread held before the bind, on every
// way out of preparation.
class RestoreWorkspaceScope {
 public:
  explicit RestoreWorkspaceScope(documents::WorkspaceScope previous) : previous_(previous) {}
  ~RestoreWorkspaceScope() { documents::set_current_workspace_id(previous_); }
  RestoreWorkspaceScope(const RestoreWorkspaceScope&) = delete;
  RestoreWorkspaceScope& operator=(const RestoreWorkspaceScope&) = delete;

 private:
  documents::WorkspaceScope previous_;
};

// A prepared turn's reply, or the failure text the window and the
// controller get.
using TurnOutcome = tl::expected<ChatTurnReply, std::string>;

// What the two ways of starting a turn share, all owned by prepare_turn.
struct PreparedTurn {
  store::Store& connection;
  const TurnRequest& request;
  const TurnDriver& drive;
  const assistant::AttachmentSource& attachments;
  ChatStreamSink& sink;
  const assistant::TurnEventSink& window;
};

// Preparation's own failures reach the window as the general failure text,
// or, for a disk that is full or read-only, as that cause, which the window
// words in its language; the cause goes to the log.
tl::unexpected<std::string> preparation_failed(std::string_view cause) {
  common::logger(assistant::kChatLogTarget)->warn("chat turn preparation failed error={}", cause);
  if (const auto fault = store::storage_fault_in(cause)) {
    return tl::unexpected(std::string(store::storage_fault_code(*fault)));
  }
  return tl::unexpected(std::string(assistant::kRequestFailedLabel));
}

// Checks each attachment's stored copy against its record again, reading
// the cancellation before each one and after the last.
tl::expected<void, std::string> check_attachments(const PreparedTurn& turn,
                                                  const std::vector<Attachment>& attachments) {
  for (const Attachment& attachment : attachments) {
    if (turn.request.cancellation.is_cancelled()) return preparation_failed(kPreparationCancelled);
    auto checked = turn.attachments.verify_attachment(attachment);
    if (!checked) return preparation_failed(checked.error());
  }
  if (turn.request.cancellation.is_cancelled()) return preparation_failed(kPreparationCancelled);
  return {};
}

// The trimmed text, or the first attachment's name when there is no text;
// line feeds become spaces, and a long title keeps its first characters
// followed by "…".
std::string conversation_title(std::string_view user_text, const std::vector<Attachment>& attachments) {
  std::string title = common::trim_white_space(user_text);
  if (title.empty() && !attachments.empty()) title = attachments.front().name;
  std::replace(title.begin(), title.end(), '\n', ' ');
  return common::truncate_with_ellipsis(title, kConversationTitleCharacters);
}

std::string attachments_text(const std::vector<Attachment>& attachments) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const Attachment& attachment : attachments) records.push_back(assistant::attachment_json(attachment));
  return common::write_json(records);
}

// Tells the window which user message the turn answers and records it as
// an episode; an episode that cannot be recorded does not stop the turn.
void announce_user_message(const PreparedTurn& turn, std::int64_t conversation_id, std::int64_t message_id) {
  turn.sink.dispatch(assistant::user_message_event(conversation_id, message_id));
  (void)memory::record_message_episode(turn.connection.connection, message_id, std::nullopt, std::nullopt);
}

TurnOutcome run_turn(const PreparedTurn& turn, std::int64_t conversation_id, const std::string& model) {
  auto reply = turn.drive(turn.connection, conversation_id, model, turn.request.web_search.value_or(true),
                          turn.request.cancellation, turn.window);
  if (!reply) return tl::unexpected(std::string(assistant::failure_label(reply.error())));
  return std::move(*reply);
}

// A retry: the conversation's last message must be the user's, unanswered.
TurnOutcome retry_last_message(const PreparedTurn& turn, std::int64_t conversation_id) {
  store::Connection& connection = turn.connection.connection;
  auto last = memory::last_conversation_messages(connection, conversation_id, 1);
  if (!last) return preparation_failed(memory::fmt_memory_error(last.error()));
  if (last->empty() || last->back().role != memory::MessageRole::kUser) {
    return preparation_failed(kNoUnansweredUserMessage);
  }
  const memory::Message& message = last->back();

  std::vector<Attachment> stored;
  if (message.attachments) {
    auto records = assistant::read_attachment_records(*message.attachments);
    if (!records) return preparation_failed(records.error().message());
    stored = std::move(*records);
  }
  if (auto checked = check_attachments(turn, stored); !checked) return tl::unexpected(std::move(checked.error()));

  announce_user_message(turn, conversation_id, message.id);
  auto model = assistant::chat_model_available();
  if (!model) return preparation_failed(model.error().detail());
  return run_turn(turn, conversation_id, *model);
}

// A new user message, in the request's conversation or in a new one.
TurnOutcome send_new_message(const PreparedTurn& turn, const std::vector<Attachment>& attachments) {
  std::uint64_t combined = 0;
  for (const Attachment& attachment : attachments) {
    if (attachment.size > kCombinedAttachmentLimit - combined) return preparation_failed(kPreparedAttachmentsTooLarge);
    combined += attachment.size;
  }
  if (auto checked = check_attachments(turn, attachments); !checked) return tl::unexpected(std::move(checked.error()));

  const std::string& user_text = turn.request.user_text;
  if (attachments.empty() && common::trim_white_space_view(user_text).empty()) {
    return preparation_failed(kUserTextEmpty);
  }
  auto model = assistant::chat_model_available();
  if (!model) return preparation_failed(model.error().detail());

  store::Connection& connection = turn.connection.connection;
  std::int64_t conversation_id = 0;
  if (turn.request.conversation_id) {
    conversation_id = *turn.request.conversation_id;
  } else {
    const documents::WorkspaceScope scope = documents::current_workspace_id();
    std::optional<std::int64_t> workspace_id;
    if (scope && *scope != documents::kNoWorkspaceScope) workspace_id = *scope;
    auto created = memory::create_conversation(connection, *model, workspace_id);
    if (!created) return preparation_failed(memory::fmt_memory_error(created.error()));
    conversation_id = *created;
    auto titled = memory::set_conversation_title(connection, conversation_id,
                                                 conversation_title(user_text, attachments), /*also_touch=*/false);
    if (!titled) return preparation_failed(memory::fmt_memory_error(titled.error()));
  }

  std::optional<std::string> stored_attachments;
  if (!attachments.empty()) stored_attachments = attachments_text(attachments);
  auto message_id = memory::insert_chat_message(connection, conversation_id, memory::MessageRole::kUser, user_text,
                                                std::nullopt, std::nullopt, stored_attachments);
  if (!message_id) return preparation_failed(memory::fmt_memory_error(message_id.error()));

  announce_user_message(turn, conversation_id, *message_id);
  return run_turn(turn, conversation_id, *model);
}

}  // namespace

tl::expected<ChatTurnReply, std::string> prepare_turn(store::Store& connection, const TurnRequest& request,
                                                      const TurnDriver& drive,
                                                      const assistant::AttachmentSource& attachments) {
  // The controller always hands a shell over; without one nothing can be told.
  if (request.shell == nullptr) return tl::unexpected(std::string(assistant::kRequestFailedLabel));
  platform::Shell& shell = *request.shell;

  auto previous = assistant::bind_conversation_workspace(connection.connection, request.conversation_id,
                                                         request.workspace);
  if (!previous) return tl::unexpected(std::move(previous.error()));
  const RestoreWorkspaceScope restore(*previous);

  const std::size_t count = request.attachment_ids ? request.attachment_ids->size() : 0;
  auto stage = documents::task_timing_stage(kStagePrepareAttachments, nlohmann::json{{"count", count}});
  BrowserActivityObserver observer(shell, request.user_text, request.session_state, request.spotlight);
  std::vector<Attachment> loaded;
  loaded.reserve(count);
  if (request.attachment_ids) {
    for (const std::string& id : *request.attachment_ids) {
      auto attachment = attachments.load_attachment(id);
      if (!attachment) {
        stage.finish(documents::kOutcomeInterrupted, nlohmann::json::object());
        return tl::unexpected(std::move(attachment.error()));
      }
      loaded.push_back(std::move(*attachment));
    }
  }
  stage.finish_ok();

  ChatStreamSink sink(request.stream_id, shell, request.origin_label, observer);
  const bool resume = request.resume.value_or(false);
  if (resume && !request.conversation_id) return tl::unexpected(std::string(kMissingConversationToResume));

  const assistant::TurnEventSink window = sink.event_sink();
  const PreparedTurn turn{connection, request, drive, attachments, sink, window};
  TurnOutcome outcome = resume ? retry_last_message(turn, *request.conversation_id) : send_new_message(turn, loaded);

  documents::task_timing_mark(kMarkEventDispatchTotals, dispatch_totals_json(sink.totals()));
  if (outcome) return outcome;
  // A turn the user stopped before it ran, or whose stopped ending could not
  // be stored, is a stopped turn for the window, never a failure: no error
  // reaches the page, and the send answers with the stop's own text.
  if (request.cancellation.is_cancelled()) {
    observer.abort(std::string(kStoppedByUser));
    common::logger(assistant::kChatLogTarget)->info("chat turn stopped before its end cause={}", outcome.error());
    return tl::unexpected(std::string(kStoppedByUser));
  }

  // The failure reaches the window past the sink: the totals are recorded
  // already, and the observer has ended any browser session first.
  observer.abort(outcome.error());
  nlohmann::ordered_json event = assistant::error_event(outcome.error());
  if (request.stream_id) event["stream_id"] = *request.stream_id;
  (void)emit_chat_stream_event(shell, request.origin_label, event);
  return tl::unexpected(std::move(outcome.error()));
}

}  // namespace tarvo::desktop
