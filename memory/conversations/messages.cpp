/*
 * Writes messages to the log and reads them back through `active_messages`, so text that left the
 * active path is not returned. An insert runs in sequence: the row, the conversation's activity
 * time, then the learning job for a user message. Transcript reads differ in their SQL and share
 * one helper that binds, steps and maps the rows. Search first reduces free text to a quoted FTS5
 * expression, then joins the matches with the active messages. The learner's reads fetch single
 * rows and report an empty result as an error.
 */
#include "memory/conversations/messages.hpp"

#include "common/logging/logging.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/learning/learning_jobs.hpp"

#include <algorithm>
#include <limits>

namespace tarvo::memory {

namespace {

constexpr std::int64_t kPageLimit = 100;
// Terms past the sixteenth are ignored, which bounds the expression for a long query.
constexpr std::size_t kSearchTerms = 16;

bool is_term_character(char32_t c) { return c == U'_' || c == U'-' || common::is_alphanumeric(c); }

// Binds `args` to ?1, ?2 and so on in the order given. `sql` must select the eight message columns
// in the order map_message_row expects.
template <class... Args>
tl::expected<std::vector<Message>, MemoryError> select_messages(store::Connection& connection, std::string_view sql,
                                                                const Args&... args) {
  auto statement = TRY(connection.prepare(sql));
  TRY(statement.bind_all(args...));
  return TRY(read_all_rows(statement, map_message_row));
}

}  // namespace

tl::expected<std::int64_t, MemoryError> insert_chat_message(store::Connection& connection,
                                                            std::int64_t conversation_id, MessageRole role,
                                                            std::string_view content,
                                                            const std::optional<std::string>& tool_calls,
                                                            const std::optional<std::string>& citations,
                                                            const std::optional<std::string>& attachments) {
  // Presence counts here, not content: an attachments text of "[]" lets an empty message through,
  // but citations alone do not.
  if (content.empty() && !tool_calls && !attachments) {
    return tl::unexpected(MemoryError::invalid_input(std::string(kMessageNeedsContent)));
  }
  TRY(connection.execute(
      "INSERT INTO messages(conversation_id, role, content, tool_calls, citations, created_at, attachments) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      conversation_id, message_role_text(role), content, tool_calls, citations, now_seconds(), attachments));
  // Read before the calls below, since a later insert on this connection could replace the value.
  const std::int64_t id = connection.last_insert_rowid();
  TRY(touch_conversation(connection, conversation_id));
  if (role == MessageRole::kUser) {
    if (auto queued = enqueue_memory_learning_job(connection, id); !queued) {
      common::logger("tarvo_memory::conversations")
          ->warn("could not enqueue memory learning job: {}", queued.error().message());
    }
  }
  return id;
}

// Sorts by id rather than created_at, because messages stored within one second share a time.
tl::expected<std::vector<Message>, MemoryError> list_conversation_messages(store::Connection& connection,
                                                                           std::int64_t conversation_id) {
  return select_messages(connection,
                         "SELECT id, conversation_id, role, content, tool_calls, citations, created_at, attachments "
                         "FROM active_messages WHERE conversation_id = ?1 ORDER BY id",
                         conversation_id);
}

// Asks for one row more than the page holds to learn whether older ones remain. With limit 2 and
// ids 1 to 5 it fetches 5, 4, 3, keeps 5 and 4, sets next_before to 4 and returns 4, 5. The next
// call with before 4 continues at 3, because the bound is exclusive.
tl::expected<MessagePage, MemoryError> previous_chat_messages(store::Connection& connection,
                                                              std::int64_t conversation_id, std::int64_t limit,
                                                              std::optional<std::int64_t> before) {
  limit = std::clamp<std::int64_t>(limit, 1, kPageLimit);
  MessagePage page;
  page.items = TRY(select_messages(
      connection,
      "SELECT id,conversation_id,role,content,tool_calls,citations,created_at,attachments FROM active_messages "
      "WHERE conversation_id=?1 AND id<?2 AND role IN ('user','assistant') ORDER BY id DESC LIMIT ?3",
      conversation_id, before.value_or(std::numeric_limits<std::int64_t>::max()), limit + 1));
  // The rows still run newest first here, so after the cut `back()` is the oldest kept message.
  // Reversing earlier would drop the wrong row and yield the wrong cursor.
  if (static_cast<std::int64_t>(page.items.size()) > limit) {
    page.items.resize(static_cast<std::size_t>(limit));
    page.next_before = page.items.back().id;
  }
  std::reverse(page.items.begin(), page.items.end());
  return page;
}

// The inner query picks the newest rows by descending id, and the outer one turns them back to
// reading order. `count` goes to LIMIT unchanged, and SQLite takes a negative LIMIT as no limit.
tl::expected<std::vector<Message>, MemoryError> last_conversation_messages(store::Connection& connection,
                                                                          std::int64_t conversation_id,
                                                                          std::int64_t count) {
  return select_messages(connection,
                         "SELECT * FROM (SELECT id,conversation_id,role,content,tool_calls,citations,created_at,"
                         "attachments FROM active_messages WHERE conversation_id=?1 ORDER BY id DESC LIMIT ?2) "
                         "ORDER BY id ASC",
                         conversation_id, count);
}

// `before_id` itself is excluded, and messages of any role qualify as long as their attachments
// are not NULL.
tl::expected<std::vector<Message>, MemoryError> messages_with_attachments_before(store::Connection& connection,
                                                                                 std::int64_t conversation_id,
                                                                                 std::int64_t before_id) {
  return select_messages(connection,
                         "SELECT id,conversation_id,role,content,tool_calls,citations,created_at,attachments "
                         "FROM active_messages WHERE conversation_id=?1 AND id<?2 AND attachments IS NOT NULL "
                         "ORDER BY id",
                         conversation_id, before_id);
}

// Quoting makes FTS5 take each term as text, so a typed NOT or a hyphen is not read as query
// syntax. The input foo, bar-1 becomes "foo" OR "bar-1".
std::string message_search_terms(std::string_view query) {
  std::string expression;
  std::size_t terms = 0;
  std::size_t index = 0;
  while (index < query.size() && terms < kSearchTerms) {
    std::size_t start = index;
    std::size_t end = index;
    while (index < query.size()) {
      // next_scalar moves `index` past the character it reads, so `at` keeps the offset where a
      // separator begins. For "a b" the first term ends at 1 while `index` is already 2, where the
      // next term starts.
      const std::size_t at = index;
      if (!is_term_character(common::next_scalar(query, index))) {
        end = at;
        break;
      }
      // Advanced after each term character, so a term that runs to the end of the query is
      // complete without a closing separator.
      end = index;
    }
    if (end == start) continue;  // a separator: the run before it was empty
    // Counted past the empty-run check, so separators do not use up the term allowance.
    if (terms++ > 0) expression += " OR ";
    expression += '"';
    for (const char c : query.substr(start, end - start)) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += '"';
  }
  return expression;
}

// A query without a single term character returns no hits before a statement is prepared.
tl::expected<std::vector<MessageSearchHit>, MemoryError> search_chat_messages(store::Connection& connection,
                                                                              std::string_view query,
                                                                              std::int64_t limit) {
  const std::string expression = message_search_terms(query);
  if (expression.empty()) return std::vector<MessageSearchHit>{};
  // The full-text rowid is the message id, and the join with the view drops matches off the active
  // path. FTS5 gives better matches a lower rank, so ascending order puts the best first.
  auto statement = TRY(connection.prepare(
      "SELECT m.id,m.conversation_id,m.role,m.content,m.tool_calls,m.citations,m.created_at,m.attachments,c.title "
      "FROM active_messages m JOIN messages_fts f ON f.rowid = m.id "
      "JOIN conversations c ON c.id = m.conversation_id "
      "WHERE messages_fts MATCH ?1 ORDER BY rank LIMIT ?2"));
  TRY(statement.bind_all(expression, limit));
  return TRY(read_all_rows(statement, [](const store::Statement& row) -> RowResult<MessageSearchHit> {
    MessageSearchHit hit{TRY(map_message_row(row)), {}};
    // Column 8 is the title, behind the eight message columns; a NULL title becomes an empty
    // string.
    hit.title = row.column_text(8).value_or("");
    return hit;
  }));
}

tl::expected<ActiveMessage, MemoryError> load_active_message(store::Connection& connection, std::int64_t message_id) {
  auto statement = TRY(connection.prepare("SELECT role,content,created_at FROM active_messages WHERE id=?1"));
  TRY(statement.bind_all(message_id));
  TRY(statement.step_row());
  return ActiveMessage{statement.column_text(0).value_or(""), statement.column_text(1).value_or(""),
                       statement.column_int64(2)};
}

// Only selects the job; its row is not changed here. A job due exactly at `now` qualifies. The
// returned count already includes this claim: a stored 2 comes back as 3, and a stored 3 is no
// longer selected.
tl::expected<LearningJob, MemoryError> next_memory_learning_job(store::Connection& connection, std::int64_t now,
                                                                     std::int64_t preferences_revision) {
  auto statement = TRY(connection.prepare(
      "SELECT j.message_id,m.content,j.attempts FROM memory_learning_jobs j "
      "JOIN active_messages m ON m.id=j.message_id "
      "WHERE j.status IN ('pending','failed') AND j.attempts<3 AND j.next_attempt_at<=?1 "
      "ORDER BY j.message_id DESC LIMIT 1"));
  TRY(statement.bind_all(now));
  TRY(statement.step_row());
  return LearningJob{.content = statement.column_text(1).value_or(""),
                     .message_id = statement.column_int64(0),
                     .attempts = statement.column_int64(2) + 1,
                     .preferences_revision = preferences_revision};
}

}  // namespace tarvo::memory
