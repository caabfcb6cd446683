#pragma once

// A file search test's world: a migrated store in memory whose one workspace
// holds the root folder "w" inside a private temporary folder, and helpers
// to make files with given sizes and times and to run the search.

#include "assistant/chat/file_search/file_search_run.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::assistant::testing {

class FileSearchTest : public ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    base_ = std::filesystem::canonical(temp_.path());
    std::filesystem::create_directories(root());
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'ws', 0)"));
    add_root(root());
  }

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path root() const { return base_ / "w"; }

  void add_root(const std::filesystem::path& path) {
    ASSERT_TRUE(
        connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)", path.string()));
  }

  // A file of `size` bytes, with its modification time set when given.
  static void make_file(const std::filesystem::path& path, std::size_t size = 1,
                        std::optional<std::int64_t> modified = std::nullopt) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    if (modified) set_modified(path, *modified);
  }

  static void set_modified(const std::filesystem::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  nlohmann::json search(const nlohmann::json& arguments, const ChromeDownloadSource& downloads = {}) {
    auto result = file_search_run(connection(), arguments, downloads);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : nlohmann::json();
  }

  tarvo::testing::TempDir temp_;
  std::filesystem::path base_;
};

}  // namespace tarvo::assistant::testing
