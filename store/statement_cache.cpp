/*
 * Keeps idle prepared statements in a list, looked up by exact SQL text with a linear search.
 * Borrowing removes an entry, returning puts it at the front, and trimming finalises from the
 * back, so the list runs from most to least recently used.
 */
#include "store/statement_cache.hpp"

#include <sqlite3.h>

#include <utility>

namespace tarvo::store::detail {

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->sql == sql) {
      sqlite3_stmt* stmt = it->stmt;
      entries_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->sql == sql) {
      // The same text was borrowed twice at once; one compiled copy is enough.
      sqlite3_finalize(it->stmt);
      entries_.erase(it);
      break;
    }
  }
  entries_.push_front(Entry{std::move(sql), stmt});
  // With a capacity of 0 the statement just added is finalised here at once.
  trim();
}

void StatementCache::set_capacity(std::size_t capacity) {
  capacity_ = capacity;
  trim();
}

void StatementCache::trim() {
  while (entries_.size() > capacity_) {
    sqlite3_finalize(entries_.back().stmt);
    entries_.pop_back();
  }
}

void StatementCache::clear() {
  for (Entry& entry : entries_) sqlite3_finalize(entry.stmt);
  entries_.clear();
}

}  // namespace tarvo::store::detail
