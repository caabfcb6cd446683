#pragma once

// The records that statements over messages, memory episodes, conversations,
// chat revisions and widgets return, with one row reader per record. Every
// statement of a record selects its columns in the reader's order, so one
// reader serves them all.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::memory {

// The columns of a message statement. `created_at` comes before
// `attachments` here, the reverse of the record's field order.
inline constexpr std::string_view kMessageColumns =
    "id,conversation_id,role,content,tool_calls,citations,created_at,attachments";

// In the order of their codes: user 0, assistant 1, system 2, tool 3.
enum class MessageRole { kUser, kAssistant, kSystem, kTool };

// The stored lowercase word; any other text reads as user.
MessageRole message_role_from_text(std::string_view text);
std::string_view message_role_text(MessageRole role);

struct Message {
  std::int64_t id = 0;
  std::int64_t conversation_id = 0;
  MessageRole role = MessageRole::kUser;
  std::string content{};
  // The three JSON fields are stored text, copied unparsed; absent when NULL.
  std::optional<std::string> tool_calls{};
  std::optional<std::string> citations{};
  std::optional<std::string> attachments{};
  std::int64_t created_at = 0;
};

enum class EpisodeKind { kQuery, kAction, kDecision, kReflection };

// The stored lowercase word; any other text reads as query.
EpisodeKind episode_kind_from_text(std::string_view text);
std::string_view episode_kind_text(EpisodeKind kind);

struct MemoryEpisode {
  std::int64_t id = 0;
  EpisodeKind kind = EpisodeKind::kQuery;
  std::string content;
  std::optional<std::vector<float>> embedding{};
  std::optional<std::string> embedding_model{};
  std::optional<std::int64_t> embedding_dim{};
  std::optional<std::string> content_hash{};
  float salience = 1.0F;
  std::int64_t last_seen_at = 0;
  // Statements select coalesce(last_decayed_at, last_seen_at).
  std::int64_t last_decayed_at = 0;
  std::string source_type;
  std::optional<std::int64_t> source_id{};
  std::int64_t access_count = 0;
  std::string status;
  std::int64_t created_at = 0;
};

struct ConversationListItem {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> model{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct ConversationSearchHit {
  ConversationListItem conversation;
  // The start of the newest active user message; empty without one.
  std::string preview;
};

struct RevisionRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
};

// Read without parsing `spec` and `state`.
struct WidgetRow {
  std::string widget_id;
  std::string spec;
  std::string state;
};

template <class T>
using RowResult = tl::expected<T, store::StoreError>;

RowResult<Message> map_message_row(const store::Statement& row);
RowResult<MemoryEpisode> map_memory_episode_row(const store::Statement& row);
RowResult<ConversationListItem> map_conversation_row(const store::Statement& row);
RowResult<ConversationSearchHit> map_conversation_hit_row(const store::Statement& row);
RowResult<RevisionRow> map_revision_row(const store::Statement& row);
RowResult<WidgetRow> map_widget_row(const store::Statement& row);

// The statement's first row read by `reader`; no row is the no-rows error,
// which callers may read as "not found".
template <class Reader>
auto read_one_row(store::Statement& statement, Reader reader) -> decltype(reader(statement)) {
  if (auto stepped = statement.step_row(); !stepped) return tl::unexpected(std::move(stepped).error());
  return reader(statement);
}

// Every row in the statement's order; the first failing row (or step) fails
// the whole read, and no partial list is returned.
template <class Reader>
auto read_all_rows(store::Statement& statement, Reader reader)
    -> RowResult<std::vector<typename decltype(reader(statement))::value_type>> {
  std::vector<typename decltype(reader(statement))::value_type> rows;
  for (;;) {
    auto stepped = statement.step();
    if (!stepped) return tl::unexpected(std::move(stepped).error());
    if (!*stepped) return rows;
    auto record = reader(statement);
    if (!record) return tl::unexpected(std::move(record).error());
    rows.push_back(std::move(*record));
  }
}

// The text cut at every line feed; empty pieces kept, carriage returns kept.
std::vector<std::string> split_text_lines(std::string_view text);

}  // namespace tarvo::memory
