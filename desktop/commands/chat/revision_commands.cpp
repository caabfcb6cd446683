/*
 * Lists, switches and branches the versions of a conversation, and deletes conversations. The
 * command bodies check what concerns the calling window, push the store work to the blocking pool
 * and wait for it, and announce a change only once that work has succeeded. The plain functions
 * further down do the store work and know nothing of windows. Switching and branching go through
 * `with_conversation_writer`, which takes the conversation's gate before it opens a writer, while
 * listing locks a reader and deletion locks the shared store.
 */
#include "desktop/commands/chat/revision_commands.hpp"

#include "account/session.hpp"
#include "assistant/chat/browser/browser_session.hpp"
#include "cua/client/kernel/kernel_namespace.hpp"
#include "desktop/chat/chat_controller.hpp"
#include "desktop/commands/chat/chat_turn_job.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/windows/events.hpp"
#include "documents/timing/task_timing.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/memory_error.hpp"
#include "store/error.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace tarvo::desktop {
namespace {

// The store's result with its own error type, which stays in that form until
// `with_conversation_writer` turns it into text.
template <class T>
using MemoryResult = tl::expected<T, memory::MemoryError>;

// The store work of a body that rewrites a conversation's history: the
// conversation's gate, held until the work's connection is closed, and a
// writer of the body's own. Unlike a chat turn the wait for the gate is plain
// blocking: nothing can stop a branch or a selection once asked for.
template <class T>
tl::expected<T, std::string> with_conversation_writer(UiReaderPool& database, std::int64_t conversation_id,
                                                      const std::function<MemoryResult<T>(store::Store&)>& work) {
  auto found = database.conversation_gates().conversation_gate(conversation_id);
  if (!found) return tl::unexpected(std::move(found.error()));
  // Declared before `held`, so the gate outlives the lock on it when the locals are destroyed in
  // reverse order.
  const std::shared_ptr<ConversationGate> gate = std::move(*found);

  // Waiting for the gate and opening the connection are timed as separate stages, and each is also
  // finished on its failure path before the error is returned.
  auto gate_stage =
      documents::task_timing_stage(kStageConversationGate, nlohmann::json{{"existing_conversation", true}});
  auto held = gate->lock();
  if (!held) {
    // The error holds the poisoned gate and lets go of it on return.
    gate_stage.finish(documents::kOutcomeInterrupted, nlohmann::json::object());
    return tl::unexpected(held.error().message());
  }
  gate_stage.finish_ok();

  auto open_stage = documents::task_timing_stage(kStageOpenConnection, nlohmann::json::object());
  // Opened only once the gate is held, so a body that is still waiting has no connection of its
  // own open.
  auto connection = store::repo_open_connection(database.db_path(), /*read_only=*/false);
  if (!connection) {
    open_stage.finish(documents::kOutcomeInterrupted, nlohmann::json::object());
    return tl::unexpected(store::repo_error_display(connection.error()));
  }
  open_stage.finish_ok();

  // The result is kept rather than returned at once, because the connection has to close first.
  // `work` must therefore not hand back anything that refers to the connection.
  MemoryResult<T> result = work(*connection);
  // The connection closes before the gate opens.
  { auto closing = std::move(*connection); }
  return std::move(result).map_error([](const memory::MemoryError& error) { return error.message(); });
}

// The attachments text of an edited message, from ids checked in order; the
// first refusal is the answer.
tl::expected<std::optional<std::string>, std::string> attachments_text(
    const assistant::AttachmentSource& source, const std::optional<std::vector<std::string>>& ids) {
  // No list and an empty list differ: the first returns no text, the second passes the loop zero
  // times and gives "[]".
  if (!ids) return std::nullopt;
  std::vector<Attachment> attachments;
  attachments.reserve(ids->size());
  std::uint64_t total = 0;
  for (const std::string& id : *ids) {
    auto attachment = source.load_attachment(id);
    if (!attachment) return tl::unexpected(std::move(attachment).error());
    total += attachment->size;
    attachments.push_back(std::move(*attachment));
  }
  // Compared after the loop, so an attachment that cannot be loaded is reported ahead of the size.
  // The limit itself is allowed: two attachments of 25,000,000 bytes pass, and one byte more is
  // refused.
  if (total > kCombinedAttachmentLimit) return tl::unexpected(std::string(kCombinedAttachmentsTooLarge));
  return serialize_attachment_records(attachments).dump();
}

CommandResult chat_revision_list(CommandContext& context, const ChatRevisionListArgs& args) {
  // The reader is picked here but locked inside `list_chat_revisions`, on the pool's thread.
  return run_blocking([reader = context.state.ui_readers->ui_reader(),
                       conversation_id = args.conversation_id]() -> CommandResult {
    auto list = list_chat_revisions(reader, conversation_id);
    if (!list) return tl::unexpected(std::move(list).error());
    return ordered_result(memory::chat_revisions_to_json(*list));
  });
}

// Every window hears that the conversation now follows another path.
void emit_path_changed(platform::Shell& shell, std::int64_t conversation_id, const std::string& origin) {
  (void)emit_history_changed(
      shell, {.conversation_id = conversation_id, .deleted = false, .origin = origin, .path_changed = true});
}

// Whether the window runs a chat right now; one lookup under the map's lock.
tl::expected<bool, std::string> window_runs_chat(AppState& state, std::string_view window_label) {
  auto chats = state.running_chats.lock();
  if (!chats) return tl::unexpected(chats.error().message());
  // The lock ends with this return, so the caller's store work does not run under it.
  return (*chats)->find(window_label) != (*chats)->end();
}

CommandResult chat_revision_select(CommandContext& context, const ChatRevisionSelectArgs& args) {
  const std::string origin = context.window_label;
  const std::int64_t conversation_id = args.conversation_id;
  // Refused rather than stopped: switching versions under a running answer
  // would leave the answer on a path the window no longer shows.
  auto running = window_runs_chat(context.state, origin);
  // A failed lookup refuses the switch too, since it cannot show that no answer is running.
  if (!running) return tl::unexpected(std::move(running).error());
  if (*running) return tl::unexpected(std::string(kStopBeforeSwitchingVersions));
  const std::int64_t revision_id = args.revision_id;
  CommandResult result = run_blocking(
      [database = context.state.ui_readers, conversation_id, revision_id]() -> CommandResult {
        auto selected = select_chat_revision(*database, conversation_id, revision_id);
        if (!selected) return tl::unexpected(std::move(selected).error());
        // The command has no value of its own, so success is JSON null.
        return nullptr;
      });
  // Sent after the blocking call has returned, so a window that reloads on the event finds the
  // switch already stored.
  if (result) emit_path_changed(context.shell, conversation_id, origin);
  return result;
}

CommandResult chat_branch(CommandContext& context, const BranchRequest& request) {
  const std::string origin = context.window_label;
  // Checked before the running answer is stopped, so a refused branch leaves that answer alone. A
  // session that is present but unverified gets the verification text; no session at all gets the
  // sign-in text.
  if (!account::account_session_verified()) {
    return tl::unexpected(
        std::string(account::account_session_present() ? kAccountVerificationRequired : kAccountSignInRequired));
  }
  // The window's own answer ends first, so the branch never runs beside it.
  auto stopped = stop_chat_stream(context.state, origin, std::nullopt);
  if (!stopped) return tl::unexpected(std::move(stopped).error());

  // Carries the conversation id out of the closure, because the result itself is already packed
  // text and would have to be parsed to find it. The write is over before the read below, since
  // `run_blocking` waits for the task.
  auto branched_in = std::make_shared<std::optional<std::int64_t>>();
  CommandResult result = run_blocking(
      [database = context.state.ui_readers, request, branched_in]() -> CommandResult {
        auto message = branch_chat(*database, assistant::attachment_source(), request);
        if (!message) return tl::unexpected(std::move(message).error());
        *branched_in = message->conversation_id;
        return ordered_result(serialize_chat_message(*message));
      });
  if (result && *branched_in) emit_path_changed(context.shell, **branched_in, origin);
  return result;
}

CommandResult chat_delete_conversation(CommandContext& context, const ChatDeleteConversationArgs& args) {
  const std::string origin = context.window_label;
  const std::int64_t conversation_id = args.conversation_id;
  CommandResult result = run_blocking([store = context.state.store, conversation_id]() -> CommandResult {
    auto deleted = delete_chat_conversation(store, conversation_id);
    if (!deleted) return tl::unexpected(std::move(deleted).error());
    return *deleted;
  });
  // False means there was no conversation to delete: still a success for the caller, but no event
  // goes out.
  if (result && *result == true) {
    (void)emit_history_changed(context.shell, {.conversation_id = conversation_id, .deleted = true, .origin = origin});
  }
  return result;
}

}  // namespace

tl::expected<memory::ChatRevisionList, std::string> list_chat_revisions(const SharedStore& reader,
                                                                        std::int64_t conversation_id) {
  // The guard covers the whole load, so other users of this reader wait until the list is built.
  auto guard = reader.lock();
  if (!guard) return tl::unexpected(guard.error().message());
  auto list = memory::load_chat_revisions((*guard)->connection, conversation_id);
  if (!list) return tl::unexpected(list.error().message());
  return std::move(*list);
}

tl::expected<void, std::string> select_chat_revision(UiReaderPool& database, std::int64_t conversation_id,
                                                     std::int64_t revision_id) {
  // Capturing by reference works because the helper calls the closure before it returns.
  return with_conversation_writer<void>(database, conversation_id, [&](store::Store& writer) {
    return memory::restore_chat_revision(writer.connection, conversation_id, revision_id);
  });
}

tl::expected<memory::Message, std::string> branch_chat(UiReaderPool& database,
                                                       const assistant::AttachmentSource& attachments,
                                                       const BranchRequest& request) {
  auto stored_attachments = attachments_text(attachments, request.attachment_ids);
  if (!stored_attachments) return tl::unexpected(std::move(stored_attachments).error());
  // `*stored_attachments` strips only the error layer. What reaches the store is still optional,
  // so absent and "[]" arrive there as different values.
  return with_conversation_writer<memory::Message>(database, request.conversation_id, [&](store::Store& writer) {
    return memory::branch_conversation(writer.connection, request.conversation_id, request.message_id,
                                       request.edited_text, *stored_attachments);
  });
}

tl::expected<bool, std::string> delete_chat_conversation(const SharedStore& store, std::int64_t conversation_id) {
  // One lock covers all the steps below, so no other user of the shared store gets in between
  // them.
  auto guard = store.lock();
  if (!guard) return tl::unexpected(guard.error().message());
  store::Store& writer = **guard;
  // Both go first and whether or not the row exists: a kernel or a browser
  // session may outlive a conversation that is already gone.
  cua_client::drop_cua_kernel_for_conversation(writer, conversation_id);
  assistant::spawn_browser_session_stop(writer, conversation_id);
  auto deleted = memory::delete_conversation_row(writer.connection, conversation_id);
  if (!deleted) return tl::unexpected(deleted.error().message());
  return *deleted;
}

// `BranchRequest` is both the argument record of `chat_branch` and the request type of
// `branch_chat`, so a change to its `fields()` changes what the front end must send.
void register_revision_commands(CommandBodies& bodies) {
  bodies.add<ChatRevisionListArgs>("chat_revision_list", chat_revision_list);
  bodies.add<ChatRevisionSelectArgs>("chat_revision_select", chat_revision_select);
  bodies.add<BranchRequest>("chat_branch", chat_branch);
  bodies.add<ChatDeleteConversationArgs>("chat_delete_conversation", chat_delete_conversation);
}

}  // namespace tarvo::desktop
