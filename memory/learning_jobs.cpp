/*
 * Decides whether a stored message gets a learning job and writes its row. The switch, the active
 * revision, the role and the ignore mark can each end the call with false before anything is
 * written; the content only chooses between the two statuses.
 */
#include "memory/learning_jobs.hpp"

#include "common/time.hpp"
#include "common/try.hpp"
#include "common/unicode.hpp"
#include "memory/learning_switch.hpp"
#include "memory/secret_filter.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tarvo::memory {

namespace {

std::string_view job_status_for(std::string_view content) {
  if (contains_secret_marker(content)) return kJobSkipped;
  if (common::trim_white_space(eligible_source_text(content)).empty()) return kJobSkipped;
  return kJobPending;
}

}  // namespace

tl::expected<bool, MemoryError> enqueue_memory_learning_job(store::Connection& connection, std::int64_t message_id) {
  if (!TRY(learning_enabled(connection))) return false;

  struct Row {
    std::string role;
    std::string content;
  };
  std::optional<Row> row;
  {
    auto select = TRY(connection.prepare("SELECT role,content FROM active_messages WHERE id=?1"));
    TRY(select.bind_all(message_id));
    // Row owns its strings, so they outlive the statement, which ends with this block.
    if (TRY(select.step())) row = Row{select.column_text(0).value_or(""), select.column_text(1).value_or("")};
  }
  // Not in the selected revision of its conversation (or gone).
  if (!row) return false;
  const bool from_user = row->role == "user";
  const std::string& content = row->content;

  if (!from_user || message_id <= TRY(ignore_through_message_id(connection))) return false;

  const std::string_view status = job_status_for(content);
  TRY(connection.execute("INSERT OR IGNORE INTO memory_learning_jobs(message_id,status,updated_at)\nVALUES(?1,?2,?3)",
                         message_id, status, common::unix_seconds(std::chrono::system_clock::now())));
  // An ignored insert leaves the change count at 0, so this must be read before another write on
  // the connection. A newly stored skipped job also returns false.
  return connection.changes() > 0 && status == kJobPending;
}

}  // namespace tarvo::memory
