/*
 * Gives each test a migrated store on disk and a root folder to fill, then scans that folder and
 * reads the results back through SQL and caught log lines. SetUp opens the store before it
 * registers the root, since the root's id comes from the store and every scan passes it on. A
 * derived fixture that overrides SetUp or TearDown has to call the one here too.
 */
#pragma once

// A migrated store in a private folder with one workspace and one root
// folder, and the scan's log lines caught for the test.

#include "file-watch/log_target.hpp"
#include "file-watch/root_scan.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/tests/sql_probe.hpp"
#include "store/workspace_repo.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::file_watch {

class ScanStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_path());
    std::filesystem::create_directories(db_path().parent_path());
    open();
    auto workspace = store::repo_create_workspace(store(), "Research");
    ASSERT_TRUE(workspace) << workspace.error().message();
    auto root = store::repo_add_root(store(), workspace->id, root_path());
    ASSERT_TRUE(root) << root.error().message();
    root_ = {root->id, root_path()};
    log_ = file_watch_log();
    log_->sinks().push_back(sink_);
  }

  void TearDown() override {
    auto& sinks = log_->sinks();
    // Matches by pointer, so only this test's sink leaves the logger.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  void open() {
    auto opened = store::open_store_at(db_path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto migrated = store::migrate_store(*store_);
    ASSERT_TRUE(migrated) << migrated.error().message();
  }
  // Until open() runs again, store() and all that use it would dereference an empty optional.
  void close() { store_.reset(); }

  // Beside the root folder, not under it, so a scan never meets the database's own files.
  std::filesystem::path db_path() const { return dir_ / "db" / "tarvo.db"; }
  std::filesystem::path root_path() const { return dir_ / "r"; }
  store::Store& store() { return *store_; }

  ScanStats scan() { return scan_root(store(), root_, {}); }

  void write(const std::filesystem::path& relative, const std::string& text) {
    const auto path = root_path() / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // scan starts; an existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::vector<std::string> rows(std::string_view sql) { return store::probe::rows(store().connection, sql); }
  // Paths of the root's rows relative to the root folder, sorted.
  std::vector<std::string> indexed_paths() {
    std::vector<std::string> out;
    for (const auto& path : rows("SELECT path FROM files ORDER BY path")) {
      out.push_back(std::filesystem::path(path).lexically_relative(root_path()).native());
    }
    return out;
  }

  bool logged(std::string_view message) {
    const auto lines = sink_->last_formatted();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(message) != std::string::npos; });
  }

  // Declared before the store, so destroyed after it: the connection closes before the folder
  // goes.
  tarvo::testing::TempDir dir_;
  std::optional<store::Store> store_;
  ScanRoot root_;
  std::shared_ptr<spdlog::logger> log_;
  // Keeps the last 64 lines; logged() can't find older ones.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

}  // namespace tarvo::file_watch
