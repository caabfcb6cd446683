/*
 * Creates, changes, lists, searches and deletes conversation rows, with the writers running plain
 * statements on the caller's connection. The lists sort by updated_at and then id, both
 * descending, so touching a conversation moves it to the front. The paged readers clamp the limit,
 * fetch one row more than the page holds and let cut_page turn the surplus into a cursor. That
 * cursor is the sort pair of the last row kept, and handing it back continues just below that row.
 */
#include "memory/conversations/conversations.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace tarvo::memory {

namespace {

constexpr std::int64_t kPageLimit = 100;
constexpr std::int64_t kSearchPageLimit = 50;
// Counted in Unicode scalars, not bytes, so shortening a query does not split a character.
constexpr std::size_t kSearchQueryScalars = 200;

// With a cap of 100, a limit of 0 becomes 1 and 500 becomes 100. This keeps `limit + 1` from
// overflowing and gives cut_page the positive limit it needs.
std::int64_t bounded(std::int64_t limit, std::int64_t most) { return std::clamp<std::int64_t>(limit, 1, most); }

// One row beyond the page tells whether another page follows.
template <class Item, class CursorOf>
ConversationPage<Item> cut_page(std::vector<Item> rows, std::int64_t limit, CursorOf cursor_of) {
  // With a limit of 20 the queries ask for 21 rows. If 21 arrive, the last is dropped and the
  // cursor comes from row 20; with 20 or fewer, next_cursor is left alone. The resize must precede
  // back(), or the next page would skip the dropped row, and `limit` must be at least 1 so that
  // back() has a row.
  ConversationPage<Item> page;
  if (static_cast<std::int64_t>(rows.size()) > limit) {
    rows.resize(static_cast<std::size_t>(limit));
    page.next_cursor = cursor_of(rows.back());
  }
  page.items = std::move(rows);
  return page;
}

// Must hold the same columns as the ORDER BY of the paged queries. The id settles ties, which are
// common enough with times in whole seconds.
ConversationCursor cursor_of_item(const ConversationListItem& item) { return {item.updated_at, item.id}; }

}  // namespace

tl::expected<std::int64_t, MemoryError> create_conversation(store::Connection& connection,
                                                            const std::optional<std::string>& model,
                                                            std::optional<std::int64_t> workspace_id) {
  // ?2 fills both time columns, so a new conversation starts with equal times and an empty title.
  TRY(connection.execute(
      "INSERT INTO conversations(title,model,created_at,updated_at,workspace_id) VALUES('',?1,?2,?2,?3)", model,
      now_seconds(), workspace_id));
  // Read directly after the insert, since another insert on this connection would change it.
  return connection.last_insert_rowid();
}

tl::expected<void, MemoryError> set_conversation_title(store::Connection& connection, std::int64_t conversation_id,
                                                       std::string_view title, bool also_touch) {
  // Without also_touch, updated_at stays as it was and the conversation keeps its place in the
  // lists. An unknown id changes no row and is not an error.
  if (also_touch) {
    TRY(connection.execute("UPDATE conversations SET title = ?1, updated_at = ?2 WHERE id = ?3", title, now_seconds(),
                           conversation_id));
  } else {
    TRY(connection.execute("UPDATE conversations SET title = ?1 WHERE id = ?2", title, conversation_id));
  }
  return {};
}

tl::expected<void, MemoryError> touch_conversation(store::Connection& connection, std::int64_t conversation_id) {
  TRY(connection.execute("UPDATE conversations SET updated_at = ?1 WHERE id = ?2", now_seconds(), conversation_id));
  return {};
}

tl::expected<ConversationWorkspace, MemoryError> bind_conversation_to_workspace(store::Connection& connection,
                                                                                std::int64_t conversation_id,
                                                                                std::int64_t workspace_id) {
  // Binding happens at most once: a conversation that already has a workspace keeps it, and an
  // unknown workspace id changes nothing. Neither case is an error, so the caller learns the
  // outcome by comparing the returned binding with the id it asked for.
  TRY(connection.execute(
      "UPDATE conversations SET workspace_id=?2 WHERE id=?1 AND workspace_id IS NULL "
      "AND EXISTS(SELECT 1 FROM workspaces WHERE id=?2)",
      conversation_id, workspace_id));
  return get_conversation_workspace(connection, conversation_id);
}

tl::expected<ConversationWorkspace, MemoryError> get_conversation_workspace(store::Connection& connection,
                                                                            std::int64_t conversation_id) {
  // The LEFT JOIN keeps the conversation's row when it has no workspace, and also when the
  // workspace row is gone; then the id is present but the name is null.
  auto statement = TRY(connection.prepare(
      "SELECT c.workspace_id,w.name FROM conversations c LEFT JOIN workspaces w ON w.id=c.workspace_id "
      "WHERE c.id=?1"));
  TRY(statement.bind_all(conversation_id));
  TRY(statement.step_row());
  ConversationWorkspace binding;
  // SQLite reads a null column as the integer 0, which would pass for a workspace id without this
  // test.
  if (!statement.column_is_null(0)) binding.workspace_id = statement.column_int64(0);
  binding.workspace_name = statement.column_text(1);
  return binding;
}

tl::expected<std::vector<ConversationListItem>, MemoryError> list_recent_conversations(store::Connection& connection,
                                                                                       std::int64_t limit) {
  auto statement = TRY(connection.prepare(
      "SELECT id,title,model,created_at,updated_at FROM conversations ORDER BY updated_at DESC, id DESC LIMIT ?1"));
  // The limit is used as given, without the clamp of the paged readers; SQLite takes a negative
  // LIMIT as no limit.
  TRY(statement.bind_all(limit));
  return TRY(read_all_rows(statement, map_conversation_row));
}

tl::expected<ConversationPage<ConversationListItem>, MemoryError> conversations_before_cursor(
    store::Connection& connection, std::int64_t limit, const std::optional<ConversationCursor>& cursor) {
  limit = bounded(limit, kPageLimit);
  std::vector<ConversationListItem> rows;
  if (cursor) {
    // The row comparison looks at updated_at first and at id only on a tie. After the cursor (500,
    // 7) come (500, 6) and (499, 90), while (500, 8) belongs to an earlier page.
    auto statement = TRY(connection.prepare(
        "SELECT id,title,model,created_at,updated_at FROM conversations"
        " WHERE (updated_at,id)<(?1,?2) ORDER BY updated_at DESC,id DESC LIMIT ?3"));
    TRY(statement.bind_all(cursor->updated_at, cursor->id, limit + 1));
    rows = TRY(read_all_rows(statement, map_conversation_row));
  } else {
    auto statement = TRY(connection.prepare(
        "SELECT id,title,model,created_at,updated_at FROM conversations ORDER BY updated_at DESC,id DESC LIMIT ?1"));
    TRY(statement.bind_all(limit + 1));
    rows = TRY(read_all_rows(statement, map_conversation_row));
  }
  return cut_page(std::move(rows), limit, cursor_of_item);
}

tl::expected<ConversationPage<ConversationSearchHit>, MemoryError> search_conversations(
    store::Connection& connection, std::string_view query, std::int64_t limit,
    const std::optional<ConversationCursor>& cursor) {
  const std::string trimmed = common::trim_white_space(query);
  // `needle` is a view into `trimmed`, which must therefore live until the values are bound. A
  // blank query becomes an empty needle, which matches every conversation.
  const std::string_view needle = common::scalar_prefix(trimmed, kSearchQueryScalars);
  limit = bounded(limit, kSearchPageLimit);
  // Used for both cursor columns when no cursor is given, so that ordinary rows sort below the
  // pair and the first page needs no second statement.
  constexpr std::int64_t kAfterEverything = std::numeric_limits<std::int64_t>::max();
  // A hit needs the needle in the title or in a user message. instr searches for plain text, so
  // "%" and "_" are no wildcards, and SQLite's built-in lower() folds ASCII letters only. The
  // excerpt is the first 160 characters of the newest user message, which need not be the one that
  // matched, or empty when there is none.
  auto statement = TRY(connection.prepare(
      "SELECT c.id,c.title,c.model,c.created_at,c.updated_at,"
      "coalesce((SELECT substr(m.content,1,160) FROM active_messages m"
      " WHERE m.conversation_id=c.id AND m.role='user' ORDER BY m.id DESC LIMIT 1),'')"
      " FROM conversations c"
      " WHERE (?1='' OR instr(lower(c.title),lower(?1))>0"
      " OR EXISTS(SELECT 1 FROM active_messages m WHERE m.conversation_id=c.id AND m.role='user'"
      " AND instr(lower(m.content),lower(?1))>0))"
      " AND (c.updated_at,c.id)<(?2,?3)"
      " ORDER BY c.updated_at DESC,c.id DESC LIMIT ?4"));
  TRY(statement.bind_all(needle, cursor ? cursor->updated_at : kAfterEverything,
                         cursor ? cursor->id : kAfterEverything, limit + 1));
  auto rows = TRY(read_all_rows(statement, map_conversation_hit_row));
  return cut_page(std::move(rows), limit,
                  [](const ConversationSearchHit& hit) { return cursor_of_item(hit.conversation); });
}

tl::expected<std::int64_t, MemoryError> count_conversations(store::Connection& connection) {
  auto statement = TRY(connection.prepare("SELECT count(*) FROM conversations"));
  // count(*) yields one row even for an empty table, so there is a row to step to.
  TRY(statement.step_row());
  return statement.column_int64(0);
}

tl::expected<bool, MemoryError> delete_conversation_row(store::Connection& connection, std::int64_t conversation_id) {
  TRY(connection.execute("DELETE FROM conversations WHERE id = ?1", conversation_id));
  // False means no row had this id. SQLite's count leaves out rows removed by foreign key actions,
  // so it speaks for the conversation alone.
  return connection.changes() > 0;
}

tl::expected<std::int64_t, MemoryError> delete_all_conversations(store::Connection& connection) {
  TRY(connection.execute("DELETE FROM conversations"));
  // SQLite counts the removed rows even when a DELETE without WHERE empties the table in one go.
  return connection.changes();
}

}  // namespace tarvo::memory
