/*
 * Builds the two error values through named factories and turns them into display text. A
 * StoreError factory sets the kind and the fields that kind uses, leaving the rest at their
 * defaults; message() switches on the same kind to read them back, and for Domain it asks the held
 * WorkspaceError.
 */
#include "store/error.hpp"

#include "store/path_text.hpp"

#include <fmt/format.h>

#include <utility>

namespace tarvo::store {

WorkspaceError::WorkspaceError(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}

WorkspaceError WorkspaceError::non_utf8_path(std::filesystem::path path) {
  return WorkspaceError(Kind::NonUtf8Path, std::move(path));
}

std::string WorkspaceError::message() const {
  switch (kind_) {
    case Kind::NonUtf8Path:
      return "path is not valid utf-8: " + path_display(path_);
  }
  return {};
}

StoreError StoreError::sqlite(std::string text, int code) {
  StoreError error(Kind::Sqlite);
  error.text_ = std::move(text);
  error.sqlite_code_ = code;
  return error;
}

// is_no_row() goes by the kind and the code 101, not by this text.
StoreError StoreError::no_row() { return sqlite("Query returned no rows", kNoRowCode); }

StoreError StoreError::domain(WorkspaceError workspace) {
  StoreError error(Kind::Domain);
  error.workspace_ = std::move(workspace);
  return error;
}

StoreError StoreError::json(std::string text, std::size_t line, std::size_t column) {
  StoreError error(Kind::Json);
  error.text_ = std::move(text);
  error.json_line_ = line;
  error.json_column_ = column;
  return error;
}

StoreError StoreError::other(std::string text) {
  StoreError error(Kind::Other);
  error.text_ = std::move(text);
  return error;
}

const WorkspaceError* StoreError::workspace_error() const {
  // Without the kind check, the placeholder built from an empty path would pass for a real error.
  return kind_ == Kind::Domain ? &workspace_ : nullptr;
}

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::Sqlite:
    case Kind::Other:
      return text_;
    case Kind::Domain:
      return workspace_.message();
    case Kind::Json:
      if (json_line_ == 0) return text_;
      return fmt::format("{} at line {} column {}", text_, json_line_, json_column_);
  }
  return {};
}

std::string repo_error_display(const StoreError& error) { return error.message(); }

}  // namespace tarvo::store
