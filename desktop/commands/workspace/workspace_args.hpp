/*
 * Ties the argument names the front end sends to the members that hold them. Each record's
 * fields() returns a constexpr tuple of name and member pointer, and the record type given at
 * registration decides what a command body receives. Names of several words are camel case on the
 * front end's side and snake case here, so the string and the member must be changed with care for
 * both. Optional members keep "not given" apart from zero or empty, and the command bodies choose
 * what that means.
 */
#pragma once

// The typed parameters of the workspace, root, index and search commands, one
// record per command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

// list_roots, workspace_index_status, automatic_index_status.
struct WorkspaceNameArgs {
  std::string workspace;
  static constexpr auto fields() { return std::tuple(arg_field("workspace", &WorkspaceNameArgs::workspace)); }
};
using ListRootsArgs = WorkspaceNameArgs;
using WorkspaceIndexStatusArgs = WorkspaceNameArgs;
using AutomaticIndexStatusArgs = WorkspaceNameArgs;

// The name is as typed; create_workspace trims it and checks its length before using the store.
struct CreateWorkspaceArgs {
  std::string name;
  static constexpr auto fields() { return std::tuple(arg_field("name", &CreateWorkspaceArgs::name)); }
};

// The expected name goes to the store with the id, and is also the key under which the progress
// entry is found and moved to the new name.
struct RenameWorkspaceArgs {
  std::int64_t workspace_id = 0;
  std::string expected_name;
  std::string name;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspaceId", &RenameWorkspaceArgs::workspace_id),
                      arg_field("expectedName", &RenameWorkspaceArgs::expected_name),
                      arg_field("name", &RenameWorkspaceArgs::name));
  }
};

// After a successful delete, the expected name is the key of the progress entry to drop.
struct DeleteWorkspaceArgs {
  std::int64_t workspace_id = 0;
  std::string expected_name;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspaceId", &DeleteWorkspaceArgs::workspace_id),
                      arg_field("expectedName", &DeleteWorkspaceArgs::expected_name));
  }
};

// The path may be relative or a link; add_root stores the resolved folder.
struct AddRootArgs {
  std::string workspace;
  std::string path;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspace", &AddRootArgs::workspace), arg_field("path", &AddRootArgs::path));
  }
};

struct RemoveRootArgs {
  std::string workspace;
  std::int64_t root_id = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspace", &RemoveRootArgs::workspace), arg_field("rootId", &RemoveRootArgs::root_id));
  }
};

// The path is the folder's new place; the root id must be among the roots of the named workspace.
struct MoveRootArgs {
  std::string workspace;
  std::string path;
  std::int64_t root_id = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspace", &MoveRootArgs::workspace), arg_field("path", &MoveRootArgs::path),
                      arg_field("rootId", &MoveRootArgs::root_id));
  }
};

struct ScanWorkspaceArgs {
  std::string workspace;
  // Wider than the walk's own 32-bit depth, so scan_depth caps it: 5000000000 becomes 4294967295.
  std::optional<std::uint64_t> max_depth;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspace", &ScanWorkspaceArgs::workspace),
                      arg_field("maxDepth", &ScanWorkspaceArgs::max_depth));
  }
};

struct RevealInFileManagerArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple(arg_field("path", &RevealInFileManagerArgs::path)); }
};

struct IndexEmbeddingsArgs {
  // Signed, so a negative number can arrive; embedding_candidate_cap turns it into 0.
  std::optional<std::int64_t> limit;
  std::optional<std::string> workspace;
  static constexpr auto fields() {
    return std::tuple(arg_field("limit", &IndexEmbeddingsArgs::limit),
                      arg_field("workspace", &IndexEmbeddingsArgs::workspace));
  }
};

struct IndexDocMetadataArgs {
  std::string workspace;
  std::optional<std::int64_t> limit;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspace", &IndexDocMetadataArgs::workspace),
                      arg_field("limit", &IndexDocMetadataArgs::limit));
  }
};

struct SearchFtsArgs {
  std::string query;
  // Not optional, so unlike the counts of the two commands below it has no default chosen by the
  // command body.
  std::uint64_t limit = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("query", &SearchFtsArgs::query), arg_field("limit", &SearchFtsArgs::limit));
  }
};

struct AskArgs {
  std::string question;
  // Left out and 0 differ: ask retrieves 5 passages for the first and 1 for the second.
  std::optional<std::uint64_t> k;
  static constexpr auto fields() {
    return std::tuple(arg_field("question", &AskArgs::question), arg_field("k", &AskArgs::k));
  }
};

struct AskRecommendationsArgs {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> lang;
  static constexpr auto fields() {
    return std::tuple(arg_field("limit", &AskRecommendationsArgs::limit),
                      arg_field("lang", &AskRecommendationsArgs::lang));
  }
};

// `workspace` is the one the asking window shows: a file of another
// workspace is not answered.
struct GetFilePathArgs {
  std::int64_t file_id = 0;
  std::string workspace;
  static constexpr auto fields() {
    return std::tuple(arg_field("fileId", &GetFilePathArgs::file_id),
                      arg_field("workspace", &GetFilePathArgs::workspace));
  }
};

}  // namespace tarvo::desktop
