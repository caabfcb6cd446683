/*
 * Turns the current row of a stepped statement into a record, reading columns by position, and
 * maps role and kind words to and from their enums. Each reader stops at the first column that
 * fails and hands that error back, so callers get a complete record or none. The word tables and
 * the enums share one numbering, which both directions of the mapping rely on.
 */
#include "memory/conversations/message_record.hpp"

#include "common/try.hpp"
#include "memory/row_columns.hpp"

#include <array>

namespace tarvo::memory {

namespace {

// A word's position is its enum code, so the order here must match the enumerators: "system" sits
// at index 2 and becomes kSystem.
constexpr std::array<std::string_view, 4> kRoleWords = {"user", "assistant", "system", "tool"};
constexpr std::array<std::string_view, 4> kKindWords = {"query", "action", "decision", "reflection"};

// Compares exactly, case included. "tool" is found at index 3 and gives kTool, while "Tool"
// matches nothing and falls back to code 0, kUser.
template <class Enum, std::size_t N>
Enum from_word(const std::array<std::string_view, N>& words, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == text) return static_cast<Enum>(i);
  }
  return static_cast<Enum>(0);
}

}  // namespace

MessageRole message_role_from_text(std::string_view text) { return from_word<MessageRole>(kRoleWords, text); }

// The bounds-checked `at` throws for a role value outside the four words.
std::string_view message_role_text(MessageRole role) { return kRoleWords.at(static_cast<std::size_t>(role)); }

EpisodeKind episode_kind_from_text(std::string_view text) { return from_word<EpisodeKind>(kKindWords, text); }

std::string_view episode_kind_text(EpisodeKind kind) { return kKindWords.at(static_cast<std::size_t>(kind)); }

// Reads columns 0 to 7 and ignores later ones, so a statement may append its own;
// search_chat_messages puts a title at 8.
RowResult<Message> map_message_row(const store::Statement& row) {
  Message message;
  message.id = TRY(column_int64(row, 0));
  message.conversation_id = TRY(column_int64(row, 1));
  message.role = message_role_from_text(TRY(column_text(row, 2)));
  message.content = TRY(column_text(row, 3));
  message.tool_calls = TRY(column_optional_text(row, 4));
  message.citations = TRY(column_optional_text(row, 5));
  message.created_at = TRY(column_int64(row, 6));
  message.attachments = TRY(column_optional_text(row, 7));
  return message;
}

RowResult<MemoryEpisode> map_memory_episode_row(const store::Statement& row) {
  MemoryEpisode episode;
  episode.id = TRY(column_int64(row, 0));
  episode.kind = episode_kind_from_text(TRY(column_text(row, 1)));
  episode.content = TRY(column_text(row, 2));
  episode.embedding = TRY(column_embedding(row, 3));
  episode.embedding_model = TRY(column_optional_text(row, 4));
  episode.embedding_dim = TRY(column_optional_int64(row, 5));
  episode.content_hash = TRY(column_optional_text(row, 6));
  episode.salience = TRY(column_float(row, 7));
  episode.last_seen_at = TRY(column_int64(row, 8));
  episode.last_decayed_at = TRY(column_int64(row, 9));
  episode.source_type = TRY(column_text(row, 10));
  episode.source_id = TRY(column_optional_int64(row, 11));
  episode.access_count = TRY(column_int64(row, 12));
  episode.status = TRY(column_text(row, 13));
  episode.created_at = TRY(column_int64(row, 14));
  return episode;
}

RowResult<ConversationListItem> map_conversation_row(const store::Statement& row) {
  ConversationListItem item;
  item.id = TRY(column_int64(row, 0));
  item.title = TRY(column_text(row, 1));
  item.model = TRY(column_optional_text(row, 2));
  item.created_at = TRY(column_int64(row, 3));
  item.updated_at = TRY(column_int64(row, 4));
  return item;
}

// Columns 0 to 4 must be those of a conversation row, since map_conversation_row reads them.
RowResult<ConversationSearchHit> map_conversation_hit_row(const store::Statement& row) {
  ConversationSearchHit hit;
  hit.conversation = TRY(map_conversation_row(row));
  hit.preview = TRY(column_text(row, 5));
  return hit;
}

RowResult<RevisionRow> map_revision_row(const store::Statement& row) {
  RevisionRow revision;
  revision.id = TRY(column_int64(row, 0));
  revision.created_at = TRY(column_int64(row, 1));
  return revision;
}

RowResult<WidgetRow> map_widget_row(const store::Statement& row) {
  WidgetRow widget;
  widget.widget_id = TRY(column_text(row, 0));
  widget.spec = TRY(column_text(row, 1));
  widget.state = TRY(column_text(row, 2));
  return widget;
}

// Returns at least one piece: "" gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    const auto end = text.find('\n');
    // Without a line feed `end` is npos and substr takes the whole rest, so the last piece is
    // stored before the return.
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace tarvo::memory
