#pragma once

// The per-connection cache of prepared statements behind
// `Connection::prepare`. Internal to the store's connection layer.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace tarvo::store::detail {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // Removes and returns the statement cached for `sql`, or null. A statement
  // handed out is not in the cache until it is given back, so two borrowers
  // of the same text never share one.
  sqlite3_stmt* take(std::string_view sql);
  // Keeps a reset statement as the most recently used one; the least
  // recently used is finalised when the cache is over capacity.
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void clear();

  // Statements past a smaller capacity are finalised at once.
  void set_capacity(std::size_t capacity);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };

  void trim();

  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace tarvo::store::detail
