#pragma once

// A migrated store with helpers that add the workspaces, roots and files the
// index tables hang off.

#include "store/tests/repo_fixture.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace tarvo::search {

class IndexStoreTest : public store::RepoTest {
 protected:
  // A workspace with one root, at `root_path` or else "/<name>".
  std::int64_t add_workspace(const std::string& name, const std::string& root_path = {}) {
    exec(fmt::format("INSERT INTO workspaces(name, created_at) VALUES ('{}', 0)", name));
    const auto workspace = scalar("SELECT last_insert_rowid()");
    exec(fmt::format("INSERT INTO roots(workspace_id, path, added_at) VALUES ({}, '{}', 0)", workspace,
                     root_path.empty() ? "/" + name : root_path));
    return workspace;
  }
  // A file under the workspace's root.
  std::int64_t add_file(std::int64_t workspace, const std::string& path) {
    exec(fmt::format("INSERT INTO files(root_id, path, indexed_at) "
                     "VALUES ((SELECT id FROM roots WHERE workspace_id = {}), '{}', 0)",
                     workspace, path));
    return scalar("SELECT last_insert_rowid()");
  }
};

}  // namespace tarvo::search
