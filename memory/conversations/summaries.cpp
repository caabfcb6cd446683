/*
 * Assembles what a chat turn reads: the newest messages as they stand, and condensed lines for the
 * active messages before them. The load takes the window first, then reads the messages between
 * the stored summary's last covered id and the window's oldest id. Each becomes one line, the
 * lines join the stored ones, and the oldest lines are dropped when the budget is exceeded. The
 * result replaces the conversation's row together with its new last covered id, so text and id
 * stay in step.
 */
#include "memory/conversations/summaries.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"
#include "memory/graph/graph_writes.hpp"
#include "memory/conversations/messages.hpp"

#include <fmt/format.h>

#include <deque>

namespace tarvo::memory {

namespace {

struct StoredSummary {
  std::int64_t through_message_id = 0;
  std::string text;
};

// A summary row that cannot be read counts as none: the next build starts
// over from the oldest message instead of failing every turn.
std::optional<StoredSummary> read_stored_summary(store::Connection& connection, std::int64_t conversation_id) {
  auto statement = connection.prepare(
      "SELECT through_message_id, summary FROM conversation_summaries WHERE conversation_id=?1");
  // Failures to prepare, bind or step end the same way as a missing row: no stored summary.
  if (!statement || !statement->bind_all(conversation_id)) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return StoredSummary{statement->column_int64(0), statement->column_text(1).value_or("")};
}

// Empty text gives no lines, not one blank line that would use up budget. A deque lets the budget
// step drop lines from the front cheaply.
std::deque<std::string> split_lines(std::string_view text) {
  std::deque<std::string> lines;
  if (text.empty()) return lines;
  for (std::string& line : split_text_lines(text)) lines.push_back(std::move(line));
  return lines;
}

// Each line costs its characters plus one for the separator. Lines costing 5001, 2001 and 1501
// total 8503, so the first is dropped and 3502 remain.
std::string join_within_budget(std::deque<std::string> lines) {
  std::size_t total = 0;
  for (const std::string& line : lines) total += common::scalar_count(line) + 1;
  // The last remaining line stays even if it alone exceeds the budget.
  while (total > kSummaryBudget && lines.size() > 1) {
    total -= common::scalar_count(lines.front()) + 1;
    lines.pop_front();
  }
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

}  // namespace

std::optional<std::string> summary_line(const Message& message) {
  std::string text;
  // Joining the words with single spaces also removes line breaks, so a message takes up one line
  // and is split back as one entry on the next load.
  for (const std::string_view word : common::split_white_space(message.content)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  if (text.empty()) return std::nullopt;
  return fmt::format("[{} #{}] {}", message_role_text(message.role), message.id,
                     common::truncate_with_ellipsis(text, kSummaryLineScalars));
}

tl::expected<ConversationContext, MemoryError> load_conversation_context(store::Connection& connection,
                                                                         std::int64_t conversation_id,
                                                                         std::size_t window) {
  ConversationContext context;
  context.messages = TRY(last_conversation_messages(connection, conversation_id,
                                                    static_cast<std::int64_t>(window == 0 ? 1 : window)));
  if (context.messages.empty()) return context;
  const std::int64_t oldest_in_window = context.messages.front().id;

  const std::optional<StoredSummary> stored = read_stored_summary(connection, conversation_id);
  auto gap_statement = TRY(connection.prepare(
      "SELECT id, conversation_id, role, content, tool_calls, citations, created_at, attachments "
      "FROM active_messages WHERE conversation_id=?1 AND id>?2 AND id<?3 ORDER BY id"));
  // Both bounds are exclusive: with 40 covered and a window starting at 46, only active messages
  // 41 to 45 are read.
  TRY(gap_statement.bind_all(conversation_id, stored ? stored->through_message_id : 0, oldest_in_window));
  const std::vector<Message> gap = TRY(read_all_rows(gap_statement, map_message_row));

  if (gap.empty()) {
    if (stored && !stored->text.empty()) context.summary = stored->text;
    return context;
  }

  std::deque<std::string> lines = split_lines(stored ? std::string_view(stored->text) : std::string_view());
  for (const Message& message : gap) {
    if (auto line = summary_line(message)) lines.push_back(std::move(*line));
  }
  std::string summary = join_within_budget(std::move(lines));
  // The gap is ordered by id, so its last id is the highest. It is recorded even when blank
  // messages added no line, which keeps them from being read again.
  TRY(connection.execute(
      "INSERT INTO conversation_summaries(conversation_id, through_message_id, summary, updated_at) "
      "VALUES (?1,?2,?3,?4) ON CONFLICT(conversation_id) DO UPDATE SET "
      "through_message_id=excluded.through_message_id, summary=excluded.summary, updated_at=excluded.updated_at",
      conversation_id, gap.back().id, summary, now_seconds()));
  context.summary = std::move(summary);
  return context;
}

}  // namespace tarvo::memory
