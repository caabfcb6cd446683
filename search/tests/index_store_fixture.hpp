#pragma once

// A migrated store for the index tests, with the workspace rows they build
// their files on.

#include "store/tests/repo_fixture.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace tarvo::search {

class IndexStoreTest : public store::RepoTest {
 protected:
  // A workspace with one root "/<name>"; returns the workspace's id.
  std::int64_t add_workspace(const std::string& name) {
    exec(fmt::format("INSERT INTO workspaces(name, created_at) VALUES ('{}', 0)", name));
    const auto workspace = scalar("SELECT last_insert_rowid()");
    exec(fmt::format("INSERT INTO roots(workspace_id, path, added_at) VALUES ({}, '/{}', 0)", workspace, name));
    return workspace;
  }
};

}  // namespace tarvo::search
