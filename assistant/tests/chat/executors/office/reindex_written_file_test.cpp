// A written file is indexed at once under the deepest root that holds it, and
// a removed one leaves the index, against a real store.

#include "assistant/tests/chat_store_fixture.hpp"
#include "common/logging/logging.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "store/workspace_repo.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Root 2 lies inside root 1, so a file under inner_ is held by both and the stored root_id shows
// which one was chosen. The tests write real files, index them, and read the rows back by SQL over
// the same connection.
class ReindexWrittenFile : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // Rows are looked up by the exact path string. Building every path from the resolved folder
    // keeps a symlink in the temp path from giving one file two spellings.
    outer_ = fs::canonical(folder_.path());
    inner_ = outer_ / "inner";
    fs::create_directories(inner_);
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, ?1, 0)",
                                     outer_.string()));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (2, 1, ?1, 0)",
                                     inner_.string()));
    log_->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = log_->sinks();
    // If an assertion ended SetUp before the sink was added, nothing matches and the erased range
    // is empty, so this holds in that case too.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    ChatStoreTest::TearDown();
  }
  // The stream is a temporary that closes, and so flushes, at the end of the statement; the
  // indexer then reads the full text. Opening truncates, so a second write replaces the first.
  fs::path write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Keeps two cases apart: nullopt when the query fails or finds no row, and the word NULL when
  // the row exists but its column is null.
  std::optional<std::string> text(const std::string& sql, const std::string& bound) {
    auto statement = connection().prepare(sql);
    if (!statement || !statement->bind_all(bound)) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    return statement->column_text(0).value_or("NULL");
  }
  // A column name cannot be a bound parameter, so it is spliced into the SQL; the callers pass
  // literals.
  std::string column(const fs::path& path, const std::string& name) {
    return text("SELECT " + name + " FROM files WHERE path = ?1", path.string()).value_or("<no row>");
  }
  // Sees just the last eight lines the sink holds, so call it soon after the action it checks.
  bool logged(std::string_view needle) {
    const auto lines = sink_->last_formatted();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(needle) != std::string::npos; });
  }

  tarvo::testing::TempDir folder_;
  fs::path outer_;
  fs::path inner_;
  std::shared_ptr<spdlog::logger> log_ = common::logger("tarvo::assistant");
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
};

TEST_F(ReindexWrittenFile, IndexesUnderTheDeepestRootWithItsText) {
  struct Case {
    fs::path path;
    std::string root_id;
    std::string ext;
  };
  // notes.md lies under both roots and must get the inner one, 2. The suffix .PDF is stored in
  // lower case, and README, having no suffix, gets a null ext. The second file is no real PDF, yet
  // it must still be indexed.
  const Case cases[] = {
      {write(inner_ / "notes.md", "# Plan\nship it"), "2", "md"},
      {write(outer_ / "Summary.PDF", "%PDF-1.4 not really"), "1", "pdf"},
      {write(outer_ / "README", "plain words"), "1", "NULL"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(documents::reindex_written_file(connection(), c.path)) << c.path;
    EXPECT_EQ(column(c.path, "root_id"), c.root_id) << c.path;
    EXPECT_EQ(column(c.path, "ext"), c.ext) << c.path;
  }
  const auto body = text("SELECT e.body FROM files_ext e JOIN files f ON f.id = e.file_id WHERE f.path = ?1",
                         (inner_ / "notes.md").string());
  // rfind from position 0 is a starts-with test, so the stored body may carry more after the
  // file's text.
  EXPECT_EQ(body.value_or("").rfind("# Plan\nship it", 0), 0u) << body.value_or("<no row>");
}

TEST_F(ReindexWrittenFile, WritingTwiceUpdatesTheSameRows) {
  const fs::path path = write(inner_ / "log.txt", "first");
  ASSERT_TRUE(documents::reindex_written_file(connection(), path));
  const auto id = store::lookup_file_id_by_path(connection(), path.string());
  ASSERT_TRUE(id);
  write(path, "second, longer");
  ASSERT_TRUE(documents::reindex_written_file(connection(), path));
  // files_ext refers to the file by this id, so a rewrite has to keep it.
  EXPECT_EQ(store::lookup_file_id_by_path(connection(), path.string()).value_or(-1), *id);
  EXPECT_EQ(text("SELECT COUNT(*) FROM files WHERE path = ?1", path.string()), "1");
  const auto body =
      text("SELECT body FROM files_ext WHERE file_id = (SELECT id FROM files WHERE path = ?1)", path.string());
  EXPECT_EQ(body.value_or("").rfind("second, longer", 0), 0u) << body.value_or("<no row>");
  // "second, longer" is 14 bytes, against 5 for "first".
  EXPECT_EQ(column(path, "size"), "14");
}

TEST_F(ReindexWrittenFile, NoRootHoldsTheFileOrTheRootItself) {
  tarvo::testing::TempDir elsewhere;
  const fs::path stray = write(elsewhere.path() / "stray.md", "x");
  EXPECT_FALSE(documents::reindex_written_file(connection(), stray));
  EXPECT_TRUE(logged("no matching root for newly-written path"));
  EXPECT_FALSE(documents::reindex_written_file(connection(), outer_));  // a root is not a file under itself
  EXPECT_EQ(text("SELECT COUNT(*) FROM files WHERE path <> ?1", ""), "0");
}

TEST_F(ReindexWrittenFile, RemovalTakesTheRowsAndWhatHangsOffThem) {
  const fs::path path = write(inner_ / "gone.md", "soon deleted");
  ASSERT_TRUE(documents::reindex_written_file(connection(), path));
  // A second file in the same folder shows that the removal does not take its neighbours with it.
  const fs::path kept = write(inner_ / "kept.md", "stays");
  ASSERT_TRUE(documents::reindex_written_file(connection(), kept));
  documents::file_index_remove(connection(), path);
  EXPECT_FALSE(store::lookup_file_id_by_path(connection(), path.string()));
  EXPECT_EQ(text("SELECT COUNT(*) FROM files_ext WHERE body = ?1", "soon deleted"), "0");
  EXPECT_TRUE(store::lookup_file_id_by_path(connection(), kept.string()));
  documents::file_index_remove(connection(), outer_ / "never-indexed.md");  // nothing to remove is no failure
  EXPECT_FALSE(logged("failed to remove file from index"));
}

}  // namespace
}  // namespace tarvo::assistant
