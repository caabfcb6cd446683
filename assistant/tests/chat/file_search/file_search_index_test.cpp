/*
 * Checks how rows of the file index are joined to files found on disk, both through
 * build_index_enrichment directly and through a whole search. The fixture puts index rows and
 * labels in the store and real files in the temporary folder, so a file can have a labelled row, a
 * row without labels, or no row. The tests follow these states through merging, label filters and
 * the counts of unknown metadata, and end with an index that cannot be read.
 */
#include "assistant/chat/file_search/index_enrichment.hpp"
#include "assistant/tests/chat/file_search/file_search_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// w/  Report.Pdf (indexed under w, root 1, and under the link lw, root 9)
//     plain.txt (indexed, never classified)  loose.txt (not indexed)
//     sub/inner.txt (indexed)
class FileSearchIndexTest : public testing::FileSearchTest {
 protected:
  void SetUp() override {
    FileSearchTest::SetUp();
    fs::create_directory_symlink(root(), base() / "lw");
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (2, 'ws2', 0)"));
    // Root 9 needs its own insert, because add_root stores its roots under workspace 1 and leaves
    // the id to the database.
    ASSERT_TRUE(connection().execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (9, 2, ?1, 0)",
                                     (base() / "lw").string()));
    for (const char* name : {"Report.Pdf", "plain.txt", "loose.txt", "sub/inner.txt"}) make_file(root() / name);
    // Rows 1 and 2 reach one file on disk by two paths, at times 100 and 200, with different
    // labels, so a merge that kept the older row would show memo instead of report.
    add_file(1, 1, root() / "Report.Pdf", 100);
    add_file(2, 9, base() / "lw" / "Report.Pdf", 200);
    add_file(3, 1, root() / "plain.txt", 50);
    add_file(4, 1, root() / "sub" / "inner.txt", 50);
    // A relative path lies under no searched folder, so this row must stay out of the result.
    add_file(5, 1, "relative/path.txt", 50);
    add_labels(2, "report", "finance");
    add_labels(1, "memo", "finance");
    add_labels(4, "report", "travel");
  }

  void add_file(int id, int root_id, const fs::path& path, std::int64_t indexed_at) {
    ASSERT_TRUE(connection().execute("INSERT INTO files(id, root_id, path, indexed_at) VALUES (?1, ?2, ?3, ?4)", id,
                                     root_id, path.string(), indexed_at));
  }
  void add_labels(int file_id, const char* doc_type, const char* topic) {
    ASSERT_TRUE(connection().execute(
        "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
        "is_in_project, keywords_json, raw_json, created_at) VALUES (?1, 'm', 'h', ?2, '', ?3, 'en', 0, '[]', '{}', 0)",
        file_id, doc_type, topic));
  }

  static std::vector<std::string> names(const json& result) {
    std::vector<std::string> listed;
    for (const json& file : result["files"]) listed.push_back(file["name"].get<std::string>());
    return listed;
  }
};

TEST_F(FileSearchIndexTest, TheLatestRowOfAFileWinsWhateverRootItWasStoredUnder) {
  const IndexEnrichment index = build_index_enrichment(connection(), std::vector<fs::path>{root()});
  EXPECT_FALSE(index.error);
  EXPECT_EQ(index.skipped_rows, 0u);
  ASSERT_TRUE(index.files.contains((root() / "Report.Pdf").string()));
  EXPECT_EQ(index.files.at((root() / "Report.Pdf").string()),
            (json{{"file_id", 2}, {"indexed_at", 200}, {"doc_type", "report"}, {"topic_cluster", "finance"}}));
  EXPECT_EQ(index.files.at((root() / "plain.txt").string()),
            (json{{"file_id", 3}, {"indexed_at", 50}, {"doc_type", nullptr}, {"topic_cluster", nullptr}}));
  // Five rows give three entries: rows 1 and 2 merge into one, and the relative path is left out
  // without being counted in skipped_rows.
  EXPECT_EQ(index.files.size(), 3u);

  // A search of a subfolder takes no row from outside it.
  const IndexEnrichment sub = build_index_enrichment(connection(), std::vector<fs::path>{root() / "sub"});
  EXPECT_EQ(sub.files.size(), 1u);
  EXPECT_TRUE(sub.files.contains((root() / "sub" / "inner.txt").string()));

  const json result = search(json{{"extensions", {"pdf"}}, {"time_field", "indexed"}});
  ASSERT_EQ(result["matched"], 1);
  const json& entry = result["files"][0];
  EXPECT_EQ(entry["file_id"], 2);
  EXPECT_EQ(entry["indexed_at"], 200);
  // The indexed time field takes its evidence from the winning row, hence 200 and not 100 or the
  // file's own modification time.
  EXPECT_EQ(entry["time_evidence"][0]["source"], "tarvo_indexed_at");
  EXPECT_EQ(entry["time_evidence"][0]["timestamp"], 200);
  EXPECT_EQ(result["metadata_coverage"]["providers"], json::array({"Tarvo file index"}));
}

TEST_F(FileSearchIndexTest, LabelsMatchExactlyAndMissingOnesAreCountedAsUnknown) {
  struct Case {
    json arguments;
    std::vector<std::string> names;
    int unknown_files;
    int unknown_fields;
  };
  // Two of the four files on disk have no labels. Asking for report leaves one field undecided on
  // both, so 2 files and 2 fields; asking for report and travel leaves two fields undecided on
  // both, so 2 files and 4 fields. "Report" with a capital matches nothing, since the case of a
  // label counts.
  const Case cases[] = {
      // "other" takes in the unclassified and the unindexed file alike.
      {{{"doc_type", "other"}, {"sort_by", "name"}}, {"loose.txt", "plain.txt"}, 0, 0},
      {{{"doc_type", "report"}, {"sort_by", "name"}}, {"Report.Pdf", "inner.txt"}, 2, 2},
      {{{"doc_type", "Report"}}, {}, 2, 2},
      {{{"doc_type", "report"}, {"topic_cluster", "travel"}}, {"inner.txt"}, 2, 4},
      {{{"topic_cluster", "finance"}}, {"Report.Pdf"}, 2, 2},
  };
  for (const Case& c : cases) {
    const json result = search(c.arguments);
    EXPECT_EQ(names(result), c.names) << c.arguments;
    EXPECT_EQ(result["unknown_metadata_count"], c.unknown_files) << c.arguments;
    EXPECT_EQ(result["unknown_metadata_fields_count"], c.unknown_fields) << c.arguments;
    // One undecided file is enough to make the scope incomplete.
    EXPECT_EQ(result["scope_complete"], c.unknown_files == 0) << c.arguments;
  }
}

TEST_F(FileSearchIndexTest, AnUnreadableIndexLeavesTheSearchRunningWithoutIt) {
  ASSERT_TRUE(connection().execute("DROP TABLE file_doc_metadata"));
  const json result = search(json{{"sort_by", "name"}});
  // The lost table is reported as a single coverage error, and the four files are still listed
  // from disk, without index fields.
  ASSERT_EQ(result["coverage_errors"].size(), 1u);
  EXPECT_TRUE(result["coverage_errors"][0].get<std::string>().starts_with("Index enrichment unavailable: "))
      << result["coverage_errors"][0];
  EXPECT_EQ(result["matched"], 4);
  for (const json& file : result["files"]) EXPECT_FALSE(file.contains("file_id")) << file;
  EXPECT_EQ(result["index_skipped_rows"], 0);
  EXPECT_EQ(result["walk_complete"], true);
  EXPECT_EQ(result["scope_complete"], false);
}

}  // namespace
}  // namespace tarvo::assistant
