#pragma once

// A store in memory with one workspace whose one root is `root`, as the
// desktop's tools read their authorised roots from it: the shell benches
// that drive a tool through the store start from it.

#include "bench/shell/framed_relay.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <filesystem>

namespace tarvo::bench {

inline store::Store store_with_root(const std::filesystem::path& root) {
  auto opened = store::open_store_at(":memory:");
  if (!opened || !store::migrate_store(*opened)) relay_failed("cannot open the store");
  if (!opened->connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)") ||
      !opened->connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                  root.string())) {
    relay_failed("cannot add the root");
  }
  return std::move(*opened);
}

}  // namespace tarvo::bench
