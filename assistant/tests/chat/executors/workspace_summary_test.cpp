// get_workspace_summary over a store the test fills: the file count of the
// turn's workspace, its six most common document types and its roots.

#include "assistant/chat/executors/workspace_summary_executor.hpp"

#include "assistant/tests/chat_store_fixture.hpp"
#include "documents/files/thread_scope.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Fills the tables directly with two workspaces of one root each, whose root ids equal the
// workspace ids. No folder or file is created on disk, so the expected figures come from rows
// alone.
class WorkspaceSummaryTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    testing::ChatStoreTest::SetUp();
    ASSERT_TRUE(connection().execute_batch(
        "INSERT INTO workspaces(id,name,created_at) VALUES(1,'one',0),(2,'two',0);"
        "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'/one',0),(2,2,'/two',0);"));
  }

  // `count` files under the root, each classified as `type` (none: never
  // classified).
  void files(std::int64_t root, int count, const std::string& type) {
    // made_ keeps counting across calls, so no two files of a test share a path, even with the
    // same root and type.
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(connection().execute("INSERT INTO files(root_id,path,indexed_at) VALUES(?1,?2,0)", root,
                                       fmt::format("/{}/{}{}.txt", root, type.empty() ? "plain" : type, ++made_)));
      if (type.empty()) continue;
      // last_insert_rowid() must be read before another row is inserted: here it is still the id
      // of the file added just above.
      ASSERT_TRUE(connection().execute(
          "INSERT INTO file_doc_metadata(file_id,model,body_hash,doc_type,description,topic_cluster,language,"
          "is_in_project,keywords_json,raw_json,created_at) VALUES(?1,'m','h',?2,'d','t','en',0,'[]','{}',0)",
          connection().last_insert_rowid(), type));
    }
  }
  int made_ = 0;
};

// Keeps the order of the entries, because the expected list is compared as a JSON array, where
// order counts.
json types(std::initializer_list<std::pair<const char*, int>> entries) {
  json list = json::array();
  for (const auto& [type, count] : entries) list.push_back({{"count", count}, {"type", type}});
  return list;
}

TEST_F(WorkspaceSummaryTest, TheSixLargestTypesOfTheWorkspaceComeFirstAndUnclassifiedFilesOnlyCount) {
  const char* kinds[] = {"invoice", "contract", "report", "memo", "letter", "slides", "sheet", "photo"};
  // Gives 8 invoices down to 1 photo, 36 files in all. The 3 unclassified ones make 39 for
  // workspace 1, and the 9 receipts of workspace 2 make 48 for both.
  for (int i = 0; i < 8; ++i) files(1, 8 - i, kinds[i]);
  files(1, 3, "");
  files(2, 9, "receipt");
  struct Case {
    documents::WorkspaceScope scope;
    json arguments;
    std::int64_t file_count;
    json top;
    json roots;
  };
  // Sheet with 2 files and photo with 1 fall outside the six. The 3 unclassified files equal
  // slides in number but must not appear as a type.
  const json top_of_one = types({{"invoice", 8}, {"contract", 7}, {"report", 6}, {"memo", 5}, {"letter", 4},
                                 {"slides", 3}});
  // A `limit` argument changes nothing. Without a scope the counts run over both workspaces, so
  // receipt comes first and pushes slides out.
  const Case cases[] = {
      {1, json::object(), 39, top_of_one, {"/one"}},
      {1, {{"limit", 2}}, 39, top_of_one, {"/one"}},
      {2, json::object(), 9, types({{"receipt", 9}}), {"/two"}},
      {std::nullopt, json::object(), 48,
       types({{"receipt", 9}, {"invoice", 8}, {"contract", 7}, {"report", 6}, {"memo", 5}, {"letter", 4}}),
       {"/one", "/two"}},
      {documents::kNoWorkspaceScope, json::object(), 0, json::array(), json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope.value_or(0));
    documents::WorkspaceScopeGuard scope(c.scope);
    const auto result = run_get_workspace_summary(connection(), c.arguments);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (json{{"file_count", c.file_count}, {"top_doc_types", c.top}, {"roots", c.roots}}));
  }
}

TEST_F(WorkspaceSummaryTest, OnlyTheRootsFailureFailsTheCall) {
  documents::WorkspaceScopeGuard scope(1);
  // Makes only the query for the types fail; the call must still succeed, with an empty list.
  ASSERT_TRUE(connection().execute_batch("DROP TABLE file_doc_metadata;"));
  const auto without_types = run_get_workspace_summary(connection(), json::object());
  ASSERT_TRUE(without_types) << without_types.error();
  EXPECT_EQ(without_types->at("top_doc_types"), json::array());
  // With foreign keys enforced, SQLite deletes a table's rows before dropping it, which rows that
  // refer to them could prevent.
  ASSERT_TRUE(connection().execute_batch("PRAGMA foreign_keys=OFF; DROP TABLE files; DROP TABLE roots;"));
  const auto failed = run_get_workspace_summary(connection(), json::object());
  ASSERT_FALSE(failed);
  // The files table is gone as well, yet the error names roots: a failed file count does not end
  // the call.
  EXPECT_EQ(failed.error(), "no such table: roots");
}

}  // namespace
}  // namespace tarvo::assistant
