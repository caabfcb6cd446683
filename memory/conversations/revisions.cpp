/*
 * Keeps alternative versions of a conversation as revisions, each a set of message ids plus a
 * saved widget list, with one head row naming the active revision. Editing or retrying builds a
 * new revision from the head's earlier messages, and restoring moves the head to an existing one.
 * Messages are shared between revisions by id, not copied. The live widgets sit in `chat_widgets`,
 * so whenever the head moves they are first saved to the revision being left and then replaced
 * from the one being entered. The two operations that start from a user's choice hold an immediate
 * transaction around these steps, and the helpers run inside it.
 */
#include "memory/conversations/revisions.hpp"

#include "common/json/json_reader.hpp"
#include "common/logging/logging.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"
#include "memory/learning/learning_jobs.hpp"
#include "memory/conversations/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::memory {

namespace {

// Ends in a space so that a WHERE clause can be appended directly.
constexpr std::string_view kMessageSelect =
    "SELECT id,conversation_id,role,content,tool_calls,citations,created_at,attachments FROM active_messages ";

// `first` and `second` fill ?1 and ?2 of the given clause, whose meaning differs between callers.
// No matching row is an error, not an empty result.
tl::expected<Message, MemoryError> read_message(store::Connection& connection, std::string_view where,
                                                std::int64_t first, std::int64_t second) {
  auto statement = TRY(connection.prepare(std::string(kMessageSelect) + std::string(where)));
  TRY(statement.bind_all(first, second));
  return TRY(read_one_row(statement, map_message_row));
}

// An empty optional means that the conversation has no head row yet, which is a normal state and
// not a failure.
tl::expected<std::optional<std::int64_t>, MemoryError> read_head(store::Connection& connection,
                                                                 std::int64_t conversation_id) {
  auto statement = TRY(connection.prepare("SELECT revision_id FROM chat_revision_heads WHERE conversation_id=?1"));
  TRY(statement.bind_all(conversation_id));
  if (!TRY(statement.step())) return std::nullopt;
  return statement.column_int64(0);
}

// Creates a bare revision. The caller adds its members and points the head at it.
tl::expected<std::int64_t, MemoryError> insert_revision(store::Connection& connection, std::int64_t conversation_id) {
  TRY(connection.execute("INSERT INTO chat_revisions(conversation_id,created_at) VALUES(?1,?2)", conversation_id,
                         now_seconds()));
  return connection.last_insert_rowid();
}

// A widget id as it appears inside the JSON of a tool call or a message:
// a JSON string literal with its quotes.
std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Returns one text per member message, in no particular order. The coalesce is needed because NULL
// joined with text is NULL in SQL, which would lose the content of messages without tool calls.
tl::expected<std::vector<std::string>, MemoryError> member_texts(store::Connection& connection,
                                                                 std::int64_t revision_id) {
  auto statement = TRY(connection.prepare(
      "SELECT coalesce(m.tool_calls,'') || m.content FROM messages m "
      "JOIN chat_revision_messages p ON p.message_id=m.id WHERE p.revision_id=?1"));
  TRY(statement.bind_all(revision_id));
  std::vector<std::string> texts;
  while (TRY(statement.step())) texts.push_back(statement.column_text(0).value_or(""));
  return texts;
}

tl::expected<bool, MemoryError> revision_belongs(store::Connection& connection, std::int64_t conversation_id,
                                                std::int64_t revision_id) {
  // EXISTS yields one row holding 0 or 1, so an unknown revision gives false instead of the
  // no-rows error.
  auto statement = TRY(connection.prepare(
      "SELECT EXISTS(SELECT 1 FROM chat_revisions WHERE id=?1 AND conversation_id=?2)"));
  TRY(statement.bind_all(revision_id, conversation_id));
  TRY(statement.step_row());
  return statement.column_int64(0) != 0;
}

// What an edit stores: the attachments text, or none for an empty array.
tl::expected<std::optional<std::string>, MemoryError> checked_attachments(const std::string& text) {
  // Parsing is only a check; the caller's own text is returned and not a rewritten form. "[]"
  // gives none, while "{}" or malformed JSON is refused.
  auto value = common::parse_json(text);
  if (!value || !value->is_array()) return tl::unexpected(MemoryError::invalid_input("Attachments must be an array"));
  if (value->empty()) return std::nullopt;
  return text;
}

}  // namespace

// `active` is null when the conversation has no head, so without revisions the result is
// {"active":null,"versions":[]}.
nlohmann::ordered_json chat_revisions_to_json(const ChatRevisionList& list) {
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const RevisionRow& row : list.versions) versions.push_back({{"id", row.id}, {"created_at", row.created_at}});
  nlohmann::ordered_json out;
  out["active"] = list.active ? nlohmann::ordered_json(*list.active) : nlohmann::ordered_json(nullptr);
  out["versions"] = std::move(versions);
  return out;
}

// Returns the user message that now needs an answer: a newly stored one after an edit, or the
// existing one on a retry. With user 4, tool 5 and assistant 6, retrying 6 branches at 4 and
// returns 4. Both lookups go through the active view, so a message on another branch cannot be
// selected.
tl::expected<Message, MemoryError> branch_conversation(store::Connection& connection, std::int64_t conversation_id,
                                                       std::int64_t message_id,
                                                       const std::optional<std::string>& edited_text,
                                                       const std::optional<std::string>& attachments) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  const Message selected = TRY(read_message(connection, "WHERE id=?1 AND conversation_id=?2", message_id,
                                            conversation_id));
  // New attachments alone count as an edit, and the text then comes from the selected message.
  const bool editing = edited_text.has_value() || attachments.has_value();
  Message base;
  if (selected.role == MessageRole::kUser) {
    // An answer can be retried but not edited; tool and system messages are refused either way.
    base = selected;
  } else if (!editing && selected.role == MessageRole::kAssistant) {
    base = TRY(read_message(connection,
                            "WHERE conversation_id=?1 AND id<?2 AND role='user' ORDER BY id DESC LIMIT 1",
                            conversation_id, selected.id));
  } else {
    return tl::unexpected(MemoryError::invalid_input("Select a user message to edit or an answer to retry"));
  }

  const std::string text = common::trim_white_space(edited_text ? *edited_text : base.content);
  // Absent attachments keep those of the base message, while an empty array removes them.
  std::optional<std::string> kept_attachments = base.attachments;
  if (attachments) kept_attachments = TRY(checked_attachments(*attachments));
  if (text.empty() && !kept_attachments) {
    return tl::unexpected(MemoryError::invalid_input("Message must have text or attachments"));
  }

  // Must run before the edited message is inserted. Without a head it records all messages of the
  // conversation as the first revision, which would otherwise take in the new text as well.
  const std::int64_t head = TRY(ensure_revision_head(connection, conversation_id));
  // An edit leaves the old user message out of the branch, since a new row replaces it; a retry
  // keeps it.
  TRY(create_branch_revision(connection, conversation_id, head, BranchPoint{base.id, editing}));
  const std::int64_t now = now_seconds();
  Message answered = base;
  if (editing) {
    TRY(connection.execute(
        "INSERT INTO messages(conversation_id,role,content,created_at,attachments) VALUES(?1,'user',?2,?3,?4)",
        conversation_id, text, now, kept_attachments));
    // Values follow the record's field order, with attachments ahead of the time, unlike the
    // column order of the statements.
    answered = Message{connection.last_insert_rowid(), conversation_id, MessageRole::kUser, text,
                       std::nullopt, std::nullopt, kept_attachments, now};
  }
  TRY(connection.execute("UPDATE conversations SET updated_at=?1 WHERE id=?2", now, conversation_id));
  TRY(transaction.commit());

  // Queued after the commit, so a failure here is logged and cannot undo the branch. A retry adds
  // no user message and queues nothing.
  if (editing) {
    if (auto queued = enqueue_memory_learning_job(connection, answered.id); !queued) {
      common::logger("tarvo_memory::conversations")
          ->warn("could not enqueue revised memory learning job: {}", queued.error().message());
    }
  }
  return answered;
}

// Only reads: a conversation that was never branched is not given a first revision by listing it.
tl::expected<ChatRevisionList, MemoryError> load_chat_revisions(store::Connection& connection,
                                                                std::int64_t conversation_id) {
  ChatRevisionList list;
  list.active = TRY(read_head(connection, conversation_id));
  auto statement = TRY(connection.prepare("SELECT id,created_at FROM chat_revisions WHERE conversation_id=?1 ORDER BY id"));
  TRY(statement.bind_all(conversation_id));
  list.versions = TRY(read_all_rows(statement, map_revision_row));
  return list;
}

tl::expected<void, MemoryError> restore_chat_revision(store::Connection& connection, std::int64_t conversation_id,
                                                      std::int64_t revision_id) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  // Checked before the first write, so a foreign or unknown revision changes nothing.
  if (!TRY(revision_belongs(connection, conversation_id, revision_id))) return tl::unexpected(MemoryError::invalid_input("Version does not belong to this conversation"));

  const std::int64_t head = TRY(ensure_revision_head(connection, conversation_id));
  // When the requested version is already active, widgets and summaries stay as they are and just
  // the activity time moves.
  if (head != revision_id) {
    // Saving comes first because the restore below deletes the live widget rows, and with them any
    // change made since this revision became active.
    TRY(save_revision_widgets(connection, conversation_id, head));
    TRY(connection.execute("UPDATE chat_revision_heads SET revision_id=?1 WHERE conversation_id=?2", revision_id,
                           conversation_id));
    TRY(restore_revision_widgets(connection, conversation_id, revision_id));
    // Summaries are removed for the whole conversation, so one written for the path being left is
    // not carried over to the restored path.
    TRY(connection.execute("DELETE FROM conversation_summaries WHERE conversation_id=?1", conversation_id));
  }
  TRY(connection.execute("UPDATE conversations SET updated_at=?1 WHERE id=?2", now_seconds(), conversation_id));
  TRY(transaction.commit());
  return {};
}

// Returns the existing head, or makes the first revision from all messages of the conversation.
// Opens no transaction, so its three writes depend on the caller's to take effect together.
tl::expected<std::int64_t, MemoryError> ensure_revision_head(store::Connection& connection,
                                                             std::int64_t conversation_id) {
  if (const auto head = TRY(read_head(connection, conversation_id))) return *head;
  const std::int64_t revision_id = TRY(insert_revision(connection, conversation_id));
  TRY(connection.execute("INSERT INTO chat_revision_messages SELECT ?1,id FROM messages WHERE conversation_id=?2",
                         revision_id, conversation_id));
  TRY(connection.execute("INSERT INTO chat_revision_heads VALUES(?1,?2)", conversation_id, revision_id));
  return revision_id;
}

// Builds the branch and makes it active. If the base holds 1, 2, 3 and 4 and the point is 3, the
// branch holds 1 and 2 when the message is excluded, and 1, 2 and 3 otherwise. The head row must
// already exist, as it is updated and not inserted; ensure_revision_head provides it.
tl::expected<void, MemoryError> create_branch_revision(store::Connection& connection, std::int64_t conversation_id,
                                                       std::int64_t base_revision_id, const BranchPoint& point) {
  // Brings the base revision's saved list up to date, since the filter below reads the widgets
  // from there.
  TRY(save_revision_widgets(connection, conversation_id, base_revision_id));
  const std::int64_t revision_id = TRY(insert_revision(connection, conversation_id));
  TRY(connection.execute(
      "INSERT INTO chat_revision_messages SELECT ?1,message_id FROM chat_revision_messages "
      "WHERE revision_id=?2 AND message_id<?3",
      revision_id, base_revision_id, point.message_id));
  if (!point.exclude_message) {
    TRY(connection.execute("INSERT INTO chat_revision_messages VALUES(?1,?2)", revision_id, point.message_id));
  }

  // Read once the members are in place, as their texts decide which widgets the branch keeps.
  const std::vector<std::string> texts = TRY(member_texts(connection, revision_id));
  std::vector<Widget> kept;
  for (Widget& widget : TRY(read_widget_list(TRY(load_revision_widgets_text(connection, base_revision_id))))) {
    // The surrounding quotes are part of the search, so the id w1 is not found inside "w10".
    const std::string needle = json_string_literal(widget.id);
    const bool mentioned = std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(needle) != std::string::npos;
    });
    if (mentioned) kept.push_back(std::move(widget));
  }
  // Has to be stored before restore_revision_widgets runs, which reads this list back to fill the
  // live table.
  TRY(connection.execute("UPDATE chat_revisions SET widgets=?1 WHERE id=?2", write_widget_list(kept), revision_id));
  TRY(connection.execute("UPDATE chat_revision_heads SET revision_id=?1 WHERE conversation_id=?2", revision_id,
                         conversation_id));
  TRY(restore_revision_widgets(connection, conversation_id, revision_id));
  TRY(connection.execute("DELETE FROM conversation_summaries WHERE conversation_id=?1", conversation_id));
  return {};
}

// Replaces the revision's earlier list, also with an empty one when no live widgets exist. The
// revision is matched by id alone, so the caller must pass one of this conversation.
tl::expected<void, MemoryError> save_revision_widgets(store::Connection& connection, std::int64_t conversation_id,
                                                      std::int64_t revision_id) {
  auto statement = TRY(connection.prepare("SELECT widget_id,spec,state FROM chat_widgets WHERE conversation_id=?1"));
  TRY(statement.bind_all(conversation_id));
  std::vector<Widget> widgets;
  for (WidgetRow& row : TRY(read_all_rows(statement, map_widget_row))) {
    widgets.push_back({std::move(row.widget_id), std::move(row.spec), std::move(row.state)});
  }
  TRY(connection.execute("UPDATE chat_revisions SET widgets=?1 WHERE id=?2", write_widget_list(widgets),
                         revision_id));
  return {};
}

// Makes the live table match the saved list. A revision of another conversation finds no row and
// fails before anything is deleted.
tl::expected<void, MemoryError> restore_revision_widgets(store::Connection& connection, std::int64_t conversation_id,
                                                         std::int64_t revision_id) {
  std::string text;
  {
    auto statement = TRY(connection.prepare("SELECT widgets FROM chat_revisions WHERE id=?1 AND conversation_id=?2"));
    TRY(statement.bind_all(revision_id, conversation_id));
    TRY(statement.step_row());
    text = statement.column_text(0).value_or("");
  }
  // Parsed ahead of the delete, so a list that cannot be read leaves the live widgets in place.
  const std::vector<Widget> widgets = TRY(read_widget_list(text));
  TRY(connection.execute("DELETE FROM chat_widgets WHERE conversation_id=?1", conversation_id));
  for (const Widget& widget : widgets) {
    TRY(connection.execute("INSERT INTO chat_widgets(conversation_id,widget_id,spec,state) VALUES(?1,?2,?3,?4)",
                           conversation_id, widget.id, widget.spec, widget.state));
  }
  return {};
}

// An unknown revision is the no-rows error, while a NULL list reads as empty text. The
// conversation is not checked here.
tl::expected<std::string, MemoryError> load_revision_widgets_text(store::Connection& connection,
                                                                  std::int64_t revision_id) {
  auto statement = TRY(connection.prepare("SELECT widgets FROM chat_revisions WHERE id=?1"));
  TRY(statement.bind_all(revision_id));
  TRY(statement.step_row());
  return statement.column_text(0).value_or("");
}

}  // namespace tarvo::memory
