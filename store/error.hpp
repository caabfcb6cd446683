#pragma once

// The error of every store and repository operation, and the domain error of
// workspaces and roots that travels inside it. `message()` is the display text
// that callers hand on unchanged to the front end or the model.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvo::store {

class WorkspaceError {
 public:
  enum class Kind { NonUtf8Path };

  static WorkspaceError non_utf8_path(std::filesystem::path path);

  Kind kind() const { return kind_; }
  // The offending path.
  const std::filesystem::path& path() const { return path_; }

  std::string message() const;

  friend bool operator==(const WorkspaceError&, const WorkspaceError&) = default;

 private:
  WorkspaceError(Kind kind, std::filesystem::path path);

  Kind kind_;
  std::filesystem::path path_;
};

class StoreError {
 public:
  enum class Kind { Sqlite, Domain, Json, Other };

  // Generic SQLite failure code (SQLITE_ERROR) for failures the wrapper itself
  // detects, such as an invalid database path or a wrong parameter count.
  static constexpr int kGenericSqliteCode = 1;
  // A query that had to return a row returned none (SQLITE_DONE).
  static constexpr int kNoRowCode = 101;

  // `code` is SQLite's extended result code of the failure.
  static StoreError sqlite(std::string text, int code = kGenericSqliteCode);
  static StoreError no_row();
  static StoreError domain(WorkspaceError error);
  static StoreError json(std::string text, std::size_t line, std::size_t column);
  static StoreError other(std::string text);

  Kind kind() const { return kind_; }
  // Whether a query that had to return a row returned none.
  bool is_no_row() const { return kind_ == Kind::Sqlite && sqlite_code_ == kNoRowCode; }
  // SQLite's extended result code for Sqlite errors, 0 for the other kinds.
  int sqlite_code() const { return sqlite_code_; }
  // The held text of Sqlite, Json and Other (without Json's position).
  const std::string& text() const { return text_; }
  // The held error of Domain, null for the other kinds.
  const WorkspaceError* workspace_error() const;
  std::size_t json_line() const { return json_line_; }
  std::size_t json_column() const { return json_column_; }

  std::string message() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  explicit StoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  int sqlite_code_ = 0;
  std::string text_;
  // Domain only; a WorkspaceError has no default state, so it is kept as a
  // plain value next to the other fields.
  WorkspaceError workspace_ = WorkspaceError::non_utf8_path({});
  std::size_t json_line_ = 0;
  std::size_t json_column_ = 0;
};

std::string repo_error_display(const StoreError& error);

}  // namespace tarvo::store
