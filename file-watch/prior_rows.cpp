// The root's rows as the quick check compares with them: path, id, size and
// modification time, and the fingerprints of the rows to read again.

#include "file-watch/prior_rows.hpp"

#include "store/workspace_repo.hpp"

#include <utility>

namespace tarvo::file_watch {

PriorRows read_prior_rows(store::Connection& connection, std::int64_t root_id) {
  PriorRows prior;
  auto query = connection.prepare(
      "SELECT path, id, size, mtime, mtime_ns, CASE WHEN mtime_ns = ?2 THEN fingerprint END FROM files "
      "WHERE root_id=?1");
  if (!query || !query->bind_all(root_id, store::kReadAgainStamp)) return prior;
  while (true) {
    auto row = query->step();
    if (!row || !*row) return prior;
    auto path = query->column_text(0);
    if (!path) continue;
    PriorRow read{query->column_int64(1), query->column_int64(2), query->column_int64(3), std::nullopt};
    if (!query->column_is_null(4)) read.mtime_ns = query->column_int64(4);
    if (auto fingerprint = query->column_text(5)) prior.insert_read_again_fingerprint(read.id, std::move(*fingerprint));
    prior.insert_text(*path, read);
  }
}

}  // namespace tarvo::file_watch
