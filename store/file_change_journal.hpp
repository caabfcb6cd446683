#pragma once

// What this process's connections have committed to the rows that are keyed
// by file id (`files`, `file_embeddings`, `file_doc_metadata`), per database
// file: an in-memory copy of those rows (the semantic index) reads back only
// the files named here instead of everything whenever anybody commits.
//
// Every connection opened through `Connection::open` records the file ids it
// changes while a transaction is open, and publishes them once the commit is
// visible to other connections. A follower asks for the ids published since
// its last position together with the ids of transactions still open, so a
// commit that becomes visible between the two is read either way. A commit
// this journal cannot describe (a change of `roots` or `workspaces`, more
// ids than it keeps, or a database version that moved while no connection of
// this process committed, which is another program's write) answers
// "everything": the follower reads all rows again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvo::store {

struct FileChanges {
  // The files whose vector or description rows changed (and maybe their
  // `files` row too); sorted, each id once.
  std::vector<std::int64_t> file_ids;
  // The files of which only the `files` row changed (a rescan, a rename);
  // sorted, each id once, none of them in `file_ids`.
  std::vector<std::int64_t> file_row_ids;
  // The ids cannot describe what changed: read every row again.
  bool everything = false;
  // Whether a connection of this process committed, or holds a transaction
  // open, since the position asked about.
  bool written_here = false;
  // The position to ask from next time.
  std::uint64_t position = 0;
};

// The journal's present position for `database` (an absolute file name as
// SQLite reports it); a follower that reads every row takes it first, so a
// commit racing that read is named to it next time.
std::uint64_t file_change_position(const std::string& database);

// What changed in `database` since `position`. The entries up to `position`
// are dropped: one follower per database file.
FileChanges file_changes_since(const std::string& database, std::uint64_t position);

namespace detail {

class ConnectionChanges;

// Starts recording on a newly opened connection; none for a database that
// is no file.
std::shared_ptr<ConnectionChanges> follow_connection(sqlite3* db);
// Publishes what the connection `db` committed once it is out of its
// transaction; called after every step of one of its statements.
void after_statement(sqlite3* db);
// The connection is closing: whatever it committed is published.
void close_connection(const std::shared_ptr<ConnectionChanges>& changes);

}  // namespace detail

}  // namespace tarvo::store
