/*
 * Reads and writes workspaces, their roots, the indexed file rows and observed moves through
 * SQLite statements, giving back plain records or a StoreError. Rename, delete and root move run
 * inside an immediate transaction, where guards decide whether to go on and an early return leaves
 * the transaction uncommitted. Filesystem paths pass through one UTF-8 conversion before they
 * reach SQL, and times are read back as whole seconds through one range check. The column order of
 * the SELECT texts must match the row readers, which address columns by position.
 */
#include "store/workspace_repo.hpp"

#include "common/time/time.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "store/audit.hpp"
#include "store/path_text.hpp"

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <utility>

namespace tarvo::store {

namespace {

namespace chrono = std::chrono;

// These codes are the whole message of a StoreError of kind Other, so changing one changes what a
// caller comparing messages sees.
constexpr std::string_view kWorkspaceNameInvalid = "workspace_name_invalid";
constexpr std::string_view kWorkspaceNameTaken = "workspace_name_taken";
constexpr std::string_view kWorkspaceChanged = "workspace_changed";
constexpr std::string_view kRootNotFound = "root_not_found";
constexpr std::string_view kRootExists = "root_exists";

constexpr std::string_view kSelectWorkspaces = "SELECT id, name, created_at FROM workspaces ORDER BY id";
constexpr std::string_view kSelectWorkspaceByName =
    "SELECT id, name, created_at FROM workspaces WHERE name = ?1";
constexpr std::string_view kSelectWorkspaceById = "SELECT id, name, created_at FROM workspaces WHERE id = ?1";
constexpr std::string_view kSelectRoots =
    "SELECT id, workspace_id, path, added_at FROM roots WHERE workspace_id = ?1 ORDER BY id";
constexpr std::string_view kSelectAllRoots = "SELECT id, workspace_id, path, added_at FROM roots ORDER BY id";
constexpr std::string_view kSelectRootByPath =
    "SELECT id, workspace_id, path, added_at FROM roots WHERE workspace_id = ?1 AND path = ?2";
constexpr std::string_view kSelectRootById =
    "SELECT id, workspace_id, path, added_at FROM roots WHERE workspace_id = ?1 AND id = ?2";
// Every path under the old folder (?1, without a trailing slash) is the new
// folder (?2) with the same rest; length and substr count characters alike.
constexpr std::string_view kMoveFilePaths =
    "UPDATE files SET path = ?2 || substr(path, length(?1) + 1) "
    "WHERE root_id = ?3 AND substr(path, 1, length(?1) + 1) = ?1 || '/'";
// Finds the rows by the file's root and not by the path in files, so it works whether or not
// kMoveFilePaths has run before it.
constexpr std::string_view kMoveBodyPaths =
    "UPDATE files_ext SET path = ?2 || substr(path, length(?1) + 1) "
    "WHERE file_id IN (SELECT id FROM files WHERE root_id = ?3) AND substr(path, 1, length(?1) + 1) = ?1 || '/'";
// The key is built in SQL from the root's id, so root 7 is looked up as "root:7". A root with no
// such node matches nothing, which is not an error.
constexpr std::string_view kMoveRootNode =
    "UPDATE document_nodes SET summary = ?2, name = ?3, properties_json = json_set(properties_json, '$.path', ?2) "
    "WHERE entity_key = 'root:' || ?1";
constexpr std::string_view kSampleRootFiles =
    "SELECT id, root_id, path, ext, size, mtime, fingerprint, mime, indexed_at FROM files WHERE root_id = ?1 "
    "ORDER BY random() LIMIT ?2";
// The join limits the files to one workspace, since a file row knows only its root. Ordering by id
// makes a limited page the files with the lowest ids.
constexpr std::string_view kSelectWorkspaceFiles =
    "SELECT f.id, f.root_id, f.path, f.ext, f.size, f.mtime, f.fingerprint, f.mime, f.indexed_at "
    "FROM files f JOIN roots r ON r.id = f.root_id WHERE r.workspace_id = ?1 ORDER BY f.id LIMIT ?2";
// Many rows in one statement, each row's id (the inserted row's or the
// updated one's) and path back from the upsert itself: a scan writes every
// file through here, and a second statement to look the ids up cost as much
// again.
constexpr std::string_view kUpsertFilesHead =
    "INSERT INTO files(root_id, path, ext, size, mtime, fingerprint, mime, indexed_at, mtime_ns) VALUES ";
// The update branch has to be a real DO UPDATE: with DO NOTHING, SQLite returns no row for a file
// already there. The id is left out of the SET list, so rows that refer to the file stay attached.
// Returning root and path lets the caller match ids to files.
constexpr std::string_view kUpsertFilesTail =
    " ON CONFLICT(root_id, path) DO UPDATE SET ext = excluded.ext, size = excluded.size, "
    "mtime = excluded.mtime, fingerprint = excluded.fingerprint, mime = excluded.mime, "
    "indexed_at = excluded.indexed_at, mtime_ns = excluded.mtime_ns RETURNING id, root_id, path";
// Must equal the number of columns in kUpsertFilesHead, of question marks in a value group and of
// binds for a file in repo_upsert_files.
constexpr int kColumnsPerFile = 9;
constexpr std::string_view kSelectFileIdByPath = "SELECT id FROM files WHERE path=?1";

// Floors instead of cutting towards zero, so times before 1970 round the same way as later ones:
// -0.5 s becomes -1, not 0.
std::int64_t to_unix_seconds(TimePoint time) {
  return chrono::floor<chrono::seconds>(time.time_since_epoch()).count();
}

// 0 before 1970, as the seconds are.
std::int64_t stored_nanoseconds(const FileRecord& file) {
  // The flag is looked at first, so a file to be read again gets the marker in place of its real
  // time.
  if (file.read_again) return kReadAgainStamp;
  return std::max<std::int64_t>(0, chrono::duration_cast<chrono::nanoseconds>(file.mtime.time_since_epoch()).count());
}

// The clock's range is narrower than what an INTEGER column can hold; a value
// outside it reads as now instead.
TimePoint from_unix_seconds(std::int64_t seconds) {
  return common::from_unix_seconds(seconds).value_or(chrono::system_clock::now());
}

// Turns a path that is not UTF-8 into a domain error. Callers run it before their first write, so
// a bad path leaves the tables untouched.
tl::expected<std::string, StoreError> path_text(const std::filesystem::path& path) {
  auto text = path_to_utf8(path);
  if (!text) return tl::unexpected(StoreError::domain(WorkspaceError::non_utf8_path(path)));
  return std::move(*text);
}

// Reads NULL as an empty text. Columns where NULL has its own meaning, such as ext or mime, are
// read as optionals instead.
std::string text_column(const Statement& row, int index) { return row.column_text(index).value_or(""); }

Workspace read_workspace(const Statement& row) {
  return Workspace{
      .id = row.column_int64(0),
      .name = text_column(row, 1),
      .created_at = from_unix_seconds(row.column_int64(2)),
  };
}

Root read_root(const Statement& row) {
  return Root{
      .id = row.column_int64(0),
      .workspace_id = row.column_int64(1),
      .path = std::filesystem::path(text_column(row, 2)),
      .added_at = from_unix_seconds(row.column_int64(3)),
  };
}

// Expects the nine columns in the order that kSampleRootFiles and kSelectWorkspaceFiles list them.
// The nanosecond column is not among them, so mtime comes back in whole seconds.
FileRecord read_file(const Statement& row) {
  return FileRecord{
      .id = row.column_int64(0),
      .root_id = row.column_int64(1),
      .path = std::filesystem::path(text_column(row, 2)),
      .ext = row.column_text(3),
      .size = row.column_int64(4),
      .mtime = from_unix_seconds(row.column_int64(5)),
      .fingerprint = row.column_text(6),
      .mime = row.column_text(7),
      .indexed_at = from_unix_seconds(row.column_int64(8)),
  };
}

// Steps the statement to its end and reads each row with the given function, whose return type
// sets the element type. An error part way returns just the error and drops the rows read so far.
// The parameters must already be bound.
template <class Read>
auto collect_rows(Statement& statement, Read read)
    -> tl::expected<std::vector<decltype(read(statement))>, StoreError> {
  std::vector<decltype(read(statement))> rows;
  while (TRY(statement.step())) rows.push_back(read(statement));
  return rows;
}

tl::expected<std::vector<Root>, StoreError> list_roots(Store& store, std::string_view sql,
                                                       std::optional<std::int64_t> workspace_id) {
  auto statement = TRY(store.connection.prepare(sql));
  // An empty workspace id goes with SQL that has no parameter, and a given one with SQL that has
  // exactly one.
  if (workspace_id) TRY(statement.bind_all(*workspace_id));
  return collect_rows(statement, read_root);
}

tl::expected<bool, StoreError> name_taken_by_other(Store& store, std::int64_t id, std::string_view name) {
  // Leaving out the workspace's own id lets it be renamed to the name it already has. Finding a
  // row is the answer, so the result of the step is returned directly.
  auto statement = TRY(store.connection.prepare("SELECT 1 FROM workspaces WHERE name = ?1 AND id <> ?2 LIMIT 1"));
  TRY(statement.bind_all(name, id));
  return statement.step();
}

}  // namespace

tl::expected<std::vector<Workspace>, StoreError> repo_list_workspaces(Store& store) {
  auto statement = TRY(store.connection.prepare(kSelectWorkspaces));
  return collect_rows(statement, read_workspace);
}

// Stores the name exactly as given, without the trimming and length limit that rename applies. A
// name already in use comes back as the SQLite error of the insert. The returned time keeps its
// fraction of a second, whereas the table gets whole seconds.
tl::expected<Workspace, StoreError> repo_create_workspace(Store& store, std::string_view name) {
  const TimePoint now = chrono::system_clock::now();
  TRY(store.connection.execute("INSERT INTO workspaces(name, created_at) VALUES(?1, ?2)", name,
                               to_unix_seconds(now)));
  return Workspace{.id = store.connection.last_insert_rowid(), .name = std::string(name), .created_at = now};
}

tl::expected<std::optional<Workspace>, StoreError> repo_workspace_by_name(Store& store, std::string_view name) {
  auto statement = TRY(store.connection.prepare(kSelectWorkspaceByName));
  TRY(statement.bind_all(name));
  // No row is a normal answer here and gives an empty optional, so a caller can tell an unknown
  // name from a failed query.
  if (!TRY(statement.step())) return std::nullopt;
  return read_workspace(statement);
}

tl::expected<Workspace, StoreError> get_workspace_row(Store& store, std::int64_t id) {
  auto statement = TRY(store.connection.prepare(kSelectWorkspaceById));
  TRY(statement.bind_all(id));
  // Unlike a plain step, this turns a missing row into an error, so the read below has a row to
  // work on.
  TRY(statement.step_row());
  return read_workspace(statement);
}

// Changes the name only if the workspace still has expected_name, so a caller working from an old
// listing cannot overwrite someone else's rename. The new name is trimmed and the expected one is
// not: expecting " seven" fails for a workspace called "seven". The update and its audit row are
// committed together or not at all.
tl::expected<Workspace, StoreError> repo_rename_workspace(Store& store, std::int64_t id,
                                                          std::string_view expected_name,
                                                          std::string_view new_name) {
  const std::string name = common::trim_white_space(new_name);
  // Checked after trimming, so a name of nothing but white space is refused as empty. The limit
  // counts Unicode scalars, not bytes.
  if (name.empty() || common::scalar_count(name) > kWorkspaceNameMaxScalars) {
    return tl::unexpected(StoreError::other(std::string(kWorkspaceNameInvalid)));
  }

  // Leaving any path below without the commit rolls the group back.
  auto transaction = TRY(ImmediateTransaction::begin(store.connection));
  // Runs under the write lock that the immediate transaction took, so no other connection can
  // claim the name between this check and the update. It also comes before the update so that a
  // taken name gets its own code and not a constraint error.
  if (TRY(name_taken_by_other(store, id, name))) {
    return tl::unexpected(StoreError::other(std::string(kWorkspaceNameTaken)));
  }
  TRY(store.connection.execute("UPDATE workspaces SET name = ?1 WHERE id = ?2 AND name = ?3", name, id,
                               expected_name));
  // Zero changed rows means the workspace is gone or its name is no longer the expected one, and
  // the two are not told apart. The count has to be read before the audit insert, which would
  // replace it.
  if (store.connection.changes() != 1) {
    return tl::unexpected(StoreError::other(std::string(kWorkspaceChanged)));
  }

  const nlohmann::json detail = {
      {"workspace_id", id},
      {"previous_name", expected_name},
      {"name", name},
  };
  TRY(insert_audit_log(store, AuditKind::WorkspaceRename, std::nullopt, std::nullopt, detail));
  // Read before the commit, so the caller gets the row this transaction wrote, and a failed read
  // still rolls the rename back.
  Workspace renamed = TRY(get_workspace_row(store, id));
  TRY(transaction.commit());
  return renamed;
}

tl::expected<void, StoreError> repo_delete_workspace(Store& store, std::int64_t id,
                                                     std::string_view expected_name) {
  auto transaction = TRY(ImmediateTransaction::begin(store.connection));
  TRY(store.connection.execute("DELETE FROM workspaces WHERE id = ?1 AND name = ?2", id, expected_name));
  // SQLite leaves rows removed by foreign key actions or triggers out of this count, so it is 1
  // however many roots and files go with the workspace.
  if (store.connection.changes() != 1) {
    return tl::unexpected(StoreError::other(std::string(kWorkspaceChanged)));
  }

  const nlohmann::json detail = {
      {"workspace_id", id},
      {"name", expected_name},
  };
  TRY(insert_audit_log(store, AuditKind::WorkspaceDelete, std::nullopt, std::nullopt, detail));
  return transaction.commit();
}

tl::expected<std::vector<Root>, StoreError> repo_list_roots(Store& store, std::int64_t workspace_id) {
  return list_roots(store, kSelectRoots, workspace_id);
}

tl::expected<std::vector<Root>, StoreError> repo_list_all_roots(Store& store) {
  return list_roots(store, kSelectAllRoots, std::nullopt);
}

// Adds the root or finds the one already there, so calling it twice gives the same id and the
// first added_at. The path is compared as text: "/data/docs" and "/data/docs/" make two roots.
tl::expected<Root, StoreError> repo_add_root(Store& store, std::int64_t workspace_id,
                                             const std::filesystem::path& path) {
  const std::string text = TRY(path_text(path));
  TRY(store.connection.execute("INSERT OR IGNORE INTO roots(workspace_id, path, added_at) VALUES(?1, ?2, ?3)",
                               workspace_id, text, to_unix_seconds(chrono::system_clock::now())));
  // The row is looked up by its path because an ignored insert creates no row, and
  // last_insert_rowid would then belong to some earlier insert.
  auto statement = TRY(store.connection.prepare(kSelectRootByPath));
  TRY(statement.bind_all(workspace_id, text));
  TRY(statement.step_row());
  return read_root(statement);
}

// The workspace id is part of the match, so a root of another workspace is reported as not found
// and stays. The delete is a single statement and needs no transaction of its own.
tl::expected<void, StoreError> repo_remove_root(Store& store, std::int64_t workspace_id, std::int64_t root_id) {
  TRY(store.connection.execute("DELETE FROM roots WHERE workspace_id = ?1 AND id = ?2", workspace_id, root_id));
  if (store.connection.changes() != 1) return tl::unexpected(StoreError::other(std::string(kRootNotFound)));
  return {};
}

// Points a root at a new folder and rewrites the stored paths below it, keeping the ids of root
// and files. It changes rows only and touches nothing on disk. Root, files, bodies and document
// node change in one transaction, so a failure in any of them leaves the old paths everywhere.
tl::expected<Root, StoreError> repo_move_root(Store& store, std::int64_t workspace_id, std::int64_t root_id,
                                              const std::filesystem::path& path) {
  std::string to = TRY(path_text(path));
  while (to.size() > 1 && to.back() == '/') to.pop_back();
  auto transaction = TRY(ImmediateTransaction::begin(store.connection));
  auto found = TRY(store.connection.prepare(kSelectRootById));
  TRY(found.bind_all(workspace_id, root_id));
  if (!TRY(found.step())) return tl::unexpected(StoreError::other(std::string(kRootNotFound)));
  // The stored text may end in a slash, since roots are added as given. It is stripped here
  // because the path updates add the slash themselves.
  std::string from = text_column(found, 2);
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  auto taken = TRY(store.connection.prepare(kSelectRootByPath));
  TRY(taken.bind_all(workspace_id, to));
  // This also refuses a move to the path the root already has, as the row found may be the root's
  // own.
  if (TRY(taken.step())) return tl::unexpected(StoreError::other(std::string(kRootExists)));
  TRY(store.connection.execute("UPDATE roots SET path = ?1 WHERE id = ?2", to, root_id));
  TRY(store.connection.execute(kMoveFilePaths, from, to, root_id));
  TRY(store.connection.execute(kMoveBodyPaths, from, to, root_id));
  TRY(store.connection.execute(kMoveRootNode, root_id, to, std::filesystem::path(to).filename().string()));
  auto moved = TRY(store.connection.prepare(kSelectRootById));
  TRY(moved.bind_all(workspace_id, root_id));
  TRY(moved.step_row());
  Root root = read_root(moved);
  TRY(transaction.commit());
  return root;
}

tl::expected<std::vector<FileRecord>, StoreError> repo_sample_root_files(Store& store, std::int64_t root_id,
                                                                         std::uint32_t limit) {
  auto statement = TRY(store.connection.prepare(kSampleRootFiles));
  TRY(statement.bind_all(root_id, limit));
  return collect_rows(statement, read_file);
}

tl::expected<std::vector<FileRecord>, StoreError> repo_list_workspace_files(Store& store,
                                                                            std::int64_t workspace_id,
                                                                            std::uint32_t limit) {
  auto statement = TRY(store.connection.prepare(kSelectWorkspaceFiles));
  // Larger requests are silently cut to the page maximum, so a full page does not tell the caller
  // whether more files exist.
  TRY(statement.bind_all(workspace_id, std::min(limit, kWorkspaceFilesPageMax)));
  return collect_rows(statement, read_file);
}

// Returns the ids in the order of the files given. No transaction is opened here, so when the
// files need several statements they are all-or-nothing only inside one the caller holds. A pair
// of root and path must not occur twice in a call: the earlier place would keep its 0 and the call
// would end in the error at the bottom.
tl::expected<std::vector<std::int64_t>, StoreError> repo_upsert_files(Store& store, std::span<const FileRecord> files) {
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const FileRecord& file : files) texts.push_back(TRY(path_text(file.path)));
  std::vector<std::int64_t> ids(files.size(), 0);
  if (files.empty()) return ids;
  // Where each row's id goes, by its root and path.
  std::map<std::pair<std::int64_t, std::string_view>, std::size_t> places;
  // The keys are views into texts, which must not grow or change from here on, or they would point
  // at freed memory.
  for (std::size_t i = 0; i < files.size(); ++i) places[{files[i].root_id, texts[i]}] = i;
  // Passing -1 asks SQLite for the limit without changing it. A limit of 20 gives 20 / 9 = 2 files
  // to a statement. The minimum of 1 keeps the loop moving forward when the limit is below nine.
  const auto per_statement = static_cast<std::size_t>(std::max(
      1, sqlite3_limit(store.connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) / kColumnsPerFile));
  const std::int64_t now = to_unix_seconds(chrono::system_clock::now());
  for (std::size_t start = 0; start < files.size(); start += per_statement) {
    const std::size_t end = std::min(files.size(), start + per_statement);
    std::string sql(kUpsertFilesHead);
    for (std::size_t i = start; i < end; ++i) sql += i == start ? "(?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?)";
    sql += kUpsertFilesTail;
    auto statement = TRY(store.connection.prepare(sql));
    // Parameters are numbered from 1 and run on across the files of a statement, so the second
    // file starts at 10. The binds must follow the column order of kUpsertFilesHead.
    int at = 0;
    for (std::size_t i = start; i < end; ++i) {
      const FileRecord& file = files[i];
      TRY(statement.bind(++at, file.root_id));
      TRY(statement.bind(++at, std::string_view(texts[i])));
      TRY(statement.bind(++at, file.ext));
      TRY(statement.bind(++at, file.size));
      TRY(statement.bind(++at, to_unix_seconds(file.mtime)));
      TRY(statement.bind(++at, file.fingerprint));
      TRY(statement.bind(++at, file.mime));
      // The store's own time goes in, not the record's indexed_at, and it is the same for the
      // files of one call.
      TRY(statement.bind(++at, now));
      TRY(statement.bind(++at, stored_nanoseconds(file)));
    }
    // SQLite does not promise the order of returned rows, so each id is placed by root and path
    // and not by counting rows.
    while (TRY(statement.step())) {
      const auto path = statement.column_text(2);
      if (!path) continue;
      const auto place = places.find({statement.column_int64(1), *path});
      if (place != places.end()) ids[place->second] = statement.column_int64(0);
    }
  }
  // The ids started at 0, so a 0 left over marks a file whose row did not come back.
  if (std::find(ids.begin(), ids.end(), 0) != ids.end()) {
    return tl::unexpected(StoreError::other("an upserted file has no row"));
  }
  return ids;
}

tl::expected<void, StoreError> repo_insert_observed_move(Store& store, const ObservedMove& move) {
  // Both paths are converted before the insert, so a bad destination is refused as early as a bad
  // source.
  const std::string src = TRY(path_text(move.src));
  const std::string dst = TRY(path_text(move.dst));
  return store.connection.execute(
      "INSERT INTO observed_moves(src, dst, ext, observed_at, source) VALUES(?1, ?2, ?3, ?4, ?5)", src, dst,
      move.ext, to_unix_seconds(move.observed_at), move.source);
}

// Matches on the path alone, with no root, and takes the first row SQLite gives. An unknown path
// is an error, not an empty answer.
tl::expected<std::int64_t, StoreError> lookup_file_id_by_path(Connection& connection, std::string_view path) {
  auto statement = TRY(connection.prepare(kSelectFileIdByPath));
  TRY(statement.bind_all(path));
  TRY(statement.step_row());
  return statement.column_int64(0);
}

}  // namespace tarvo::store
