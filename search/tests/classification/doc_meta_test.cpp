/*
 * Tests the storage of classifications in the index database: writing a FileDoc, marking a file as
 * unavailable for classification, reusing either result in another workspace, and counting. The
 * tests add workspaces and files through the fixture, call the functions on its connection, and
 * then read the tables with SQL. A file has a classification or a marker, not both, and writing
 * one removes the other. Both writers also refresh the document graph after their write, and a
 * failure there does not fail the write.
 */
#include "search/classification/doc_meta.hpp"

#include "search/tests/index_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

// The quotes in the path, the tab in the description and the two-byte letter in a keyword test the
// JSON escaping. The path differs from the one the tests register for the file; the writer stores
// the doc as it is given.
FileDoc report_doc() {
  return FileDoc{.doc_type = DocType::OfficeDoc,
                 .file_extension = "docx",
                 .file_path = "/shared/q3 \"draft\".docx",
                 .is_in_project = true,
                 .description = "Quarterly report\twith figures",
                 .topic_cluster = "finance",
                 .keywords = {"q3", "revenue", "caf\xC3\xA9"},
                 .language = "en"};
}

// The helpers that write return void so that they can use ASSERT. A failed ASSERT leaves only the
// helper, and the test itself runs on.
class DocMetaTest : public IndexStoreTest {
 protected:
  // The values go in by position, so a change to the columns of file_embeddings must be followed
  // here.
  void add_embedding(std::int64_t file_id) {
    exec(fmt::format("INSERT INTO file_embeddings VALUES ({}, 'embed', 1, 'h', x'0000803f', 0)", file_id));
  }
  // Takes the hash before the model, the reverse of the function it calls. Both are strings, so a
  // swap would compile.
  void classify(std::int64_t file_id, const FileDoc& doc, const std::string& hash = "h1",
                const std::string& model = "classifier") {
    auto stored = store_file_doc_metadata(store().connection, file_id, doc, model, hash);
    ASSERT_TRUE(stored) << stored.error().message();
  }
  // Here the reason comes first and the model last, while the function called wants model, hash,
  // reason.
  void mark(std::int64_t file_id, const std::string& reason, const std::string& hash = "h1",
            const std::string& model = "classifier") {
    auto marked = record_doc_meta_unavailable(store().connection, file_id, model, hash, reason);
    ASSERT_TRUE(marked) << marked.error().message();
  }
  // The table name is pasted into the SQL because a bound parameter cannot stand for a name.
  std::int64_t rows_of(std::string_view table, std::int64_t file_id) {
    return scalar(fmt::format("SELECT count(*) FROM {} WHERE file_id = {}", table, file_id));
  }
};

TEST_F(DocMetaTest, StoresTheColumnsAndRawJsonThatReadsBack) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  classify(id, report_doc(), "aa11", "gpt-x");

  // In SQL, joining with NULL gives NULL, so one unset column makes the whole comparison fail. The
  // boolean is stored as 1.
  EXPECT_EQ(text(fmt::format("SELECT model || '|' || body_hash || '|' || doc_type || '|' || description || '|' || "
                             "topic_cluster || '|' || language || '|' || is_in_project FROM file_doc_metadata "
                             "WHERE file_id = {}",
                             id)),
            "gpt-x|aa11|office_doc|Quarterly report\twith figures|finance|en|1");
  EXPECT_EQ(text("SELECT keywords_json FROM file_doc_metadata"), "[\"q3\",\"revenue\",\"caf\xC3\xA9\"]");
  // The raw JSON keeps the order of the struct's fields, not an alphabetical one. The tab is
  // written as a backslash and a `t`, while the accented letter stays as UTF-8 bytes.
  const auto raw = text("SELECT raw_json FROM file_doc_metadata");
  EXPECT_EQ(raw,
            R"({"doc_type":"office_doc","file_extension":"docx","file_path":"/shared/q3 \"draft\".docx",)"
            R"("is_in_project":true,"description":"Quarterly report\twith figures","topic_cluster":"finance",)"
            "\"keywords\":[\"q3\",\"revenue\",\"caf\xC3\xA9\"],\"language\":\"en\"}");
  auto back = read_file_doc(raw.value_or(""));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, report_doc());
  // A lower bound only, which is enough to catch a timestamp left at 0.
  EXPECT_GT(scalar("SELECT created_at FROM file_doc_metadata"), 1'700'000'000);

  // The stored hash tells which body the classification was made from.
  auto hash = stored_metadata_hash(store().connection, id);
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_EQ(*hash, std::optional<std::string>("aa11"));
}

TEST_F(DocMetaTest, SecondStoreReplacesAndEmptyKeywordsAreAnEmptyArray) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  classify(id, report_doc(), "h1");
  FileDoc second = report_doc();
  second.doc_type = DocType::Stats;
  second.is_in_project = false;
  // No keywords must be stored as "[]". A NULL would turn the joined text below into NULL.
  second.keywords.clear();
  classify(id, second, "h2", "other-model");

  // Storing again replaces the file's row, even though both the hash and the model differ.
  EXPECT_EQ(count("file_doc_metadata"), 1);
  EXPECT_EQ(text("SELECT model || '|' || body_hash || '|' || doc_type || '|' || is_in_project || '|' || keywords_json "
                 "FROM file_doc_metadata"),
            "other-model|h2|stats|0|[]");
  auto back = read_file_doc(text("SELECT raw_json FROM file_doc_metadata").value_or(""));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, second);
  auto counted = count_doc_metadata(store().connection);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 1);
}

TEST_F(DocMetaTest, MarkerAndClassificationReplaceEachOther) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  const auto other = add_file(ws, "/shared/other.docx");
  classify(id, report_doc());
  classify(other, report_doc());
  add_embedding(id);
  add_embedding(other);

  // Two marks with different hashes leave one row, holding the later hash and reason. Marking also
  // deletes the file's classification and its embeddings, which is why both were added first.
  mark(id, "refused by provider");
  mark(id, "refused again", "h2");
  EXPECT_EQ(rows_of("file_doc_classification_unavailable", id), 1);
  EXPECT_EQ(rows_of("file_doc_metadata", id), 0);
  EXPECT_EQ(rows_of("file_embeddings", id), 0);
  EXPECT_EQ(text("SELECT body_hash || '|' || policy_revision || '|' || reason FROM "
                 "file_doc_classification_unavailable"),
            "h2|3|refused again");
  // The other file keeps everything.
  EXPECT_EQ(rows_of("file_doc_metadata", other), 1);
  EXPECT_EQ(rows_of("file_embeddings", other), 1);
  auto hash = stored_metadata_hash(store().connection, id);
  ASSERT_TRUE(hash);
  // No classification is a successful read without a value, distinct from an error.
  EXPECT_EQ(*hash, std::nullopt);

  classify(id, report_doc(), "h3");
  EXPECT_EQ(rows_of("file_doc_classification_unavailable", id), 0);
  EXPECT_EQ(rows_of("file_doc_metadata", id), 1);
}

TEST_F(DocMetaTest, LongReasonsAreCutToFiveHundredCharacters) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  // 501 letters of two bytes each are 1002 bytes. The cut keeps 500 letters, so 1000 bytes, and
  // adds an ellipsis. Counting bytes instead would keep only 250 letters.
  std::string accents;
  for (int i = 0; i < 501; ++i) accents += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string reason;
    std::string stored;
  };
  const Case cases[] = {
      {"501 characters", std::string(501, 'r'), std::string(500, 'r') + "\xE2\x80\xA6"},
      {"500 characters", std::string(500, 'r'), std::string(500, 'r')},
      {"501 two-byte characters", accents, accents.substr(0, 1000) + "\xE2\x80\xA6"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each mark replaces the one before it, so the query below needs no WHERE.
    mark(id, c.reason);
    EXPECT_EQ(text("SELECT reason FROM file_doc_classification_unavailable"), c.stored);
  }
}

TEST_F(DocMetaTest, MarkerCountsOnlyForTheSameHashAndRevision) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  const auto old_policy = add_file(ws, "/shared/old.docx");
  mark(id, "refused", "h1");
  // Inserted by hand because the recorder writes the current revision, 3. This gives a marker with
  // the right hash but an older revision, which must not count.
  exec(fmt::format("INSERT INTO file_doc_classification_unavailable VALUES ({}, 'm', 'h1', 2, 'old', 0)", old_policy));
  struct Case {
    std::int64_t file_id;
    const char* hash;
    bool marked;
  };
  const Case cases[] = {{id, "h1", true}, {id, "h2", false}, {old_policy, "h1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.file_id, c.hash));
    auto marked = classification_marked_unavailable(store().connection, c.file_id, c.hash);
    ASSERT_TRUE(marked) << marked.error().message();
    EXPECT_EQ(*marked, c.marked);
  }
}

TEST_F(DocMetaTest, ReusesOnlyTheSameFileUnderTheSameRootOfAnotherWorkspace) {
  const auto first = add_workspace("first", "/shared");
  const auto second = add_workspace("second", "/shared");
  const auto elsewhere = add_workspace("elsewhere", "/copy");
  const auto original = add_file(first, "/shared/q3.docx");
  const auto twin = add_file(second, "/shared/q3.docx");
  // The same file path under a workspace with another root, so that in the "other root path" case
  // the root is what differs.
  const auto copy = add_file(elsewhere, "/shared/q3.docx");
  classify(original, report_doc(), "h1", "gpt-x");

  struct Case {
    const char* name;
    std::int64_t asking;
    const char* root;
    const char* hash;
    bool found;
  };
  // A match needs the same path, the same root and the same body hash on a different file row. The
  // row that asks is not offered its own classification.
  const Case cases[] = {
      {"twin", twin, "/shared", "h1", true},
      {"the row itself", original, "/shared", "h1", false},
      {"other content", twin, "/shared", "h2", false},
      {"other root path", copy, "/copy", "h1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reused = reusable_doc_metadata(store().connection, c.asking, "/shared/q3.docx", c.root, c.hash);
    ASSERT_TRUE(reused) << reused.error().message();
    ASSERT_EQ(reused->has_value(), c.found);
    if (c.found) {
      EXPECT_EQ((*reused)->model, "gpt-x");
      EXPECT_EQ((*reused)->doc, report_doc());
    }
  }

  // Stored JSON that no longer reads as a FileDoc counts as nothing to reuse: the call succeeds
  // with an empty result and does not report an error.
  exec("UPDATE file_doc_metadata SET raw_json = '{\"doc_type\":\"report\"}'");
  auto broken = reusable_doc_metadata(store().connection, twin, "/shared/q3.docx", "/shared", "h1");
  ASSERT_TRUE(broken) << broken.error().message();
  EXPECT_FALSE(broken->has_value());

  // Replaces the broken classification of the original with a marker, which the twin can then take
  // over under the same conditions.
  mark(original, "refused", "h1", "gpt-y");
  auto marker = reusable_unavailable_marker(store().connection, twin, "/shared/q3.docx", "/shared", "h1");
  ASSERT_TRUE(marker) << marker.error().message();
  ASSERT_TRUE(marker->has_value());
  EXPECT_EQ((*marker)->model, "gpt-y");
  EXPECT_EQ((*marker)->reason, "refused");
  for (const auto& [asking, hash] : {std::pair{original, "h1"}, std::pair{twin, "h2"}}) {
    auto none = reusable_unavailable_marker(store().connection, asking, "/shared/q3.docx", "/shared", hash);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(none->has_value());
  }
}

TEST_F(DocMetaTest, CountsDocTypesPerWorkspace) {
  const auto mine = add_workspace("mine", "/mine");
  const auto theirs = add_workspace("theirs", "/theirs");
  const auto empty = add_workspace("empty", "/empty");
  FileDoc legal = report_doc();
  legal.doc_type = DocType::Legal;
  classify(add_file(mine, "/mine/a"), legal);
  classify(add_file(mine, "/mine/b"), legal);
  classify(add_file(mine, "/mine/c"), report_doc());
  classify(add_file(theirs, "/theirs/a"), report_doc());
  classify(add_file(theirs, "/theirs/b"), report_doc());
  classify(add_file(theirs, "/theirs/c"), report_doc());

  auto counts = doc_type_counts(store().connection, mine);
  ASSERT_TRUE(counts) << counts.error().message();
  // Only types that occur are listed; there are no entries with a count of 0. The three files of
  // the other workspace must not raise office_doc above 1.
  EXPECT_EQ(*counts, (std::vector<DocTypeCount>{{"legal", 2}, {"office_doc", 1}}));
  auto none = doc_type_counts(store().connection, empty);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(DocMetaTest, GraphRefreshFollowsEachWriteAndItsFailureIsNotTheWritersFailure) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  std::vector<std::int64_t> synced;
  // Records the file and then fails, which shows both that the hook was called and that the
  // writers still report success.
  const DocumentGraphSync failing = [&](store::Connection&, std::int64_t file_id)
      -> tl::expected<void, memory::MemoryError> {
    synced.push_back(file_id);
    return tl::unexpected(memory::MemoryError::invalid_input("graph offline"));
  };

  auto stored = store_file_doc_metadata(store().connection, id, report_doc(), "m", "h1", failing);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(rows_of("file_doc_metadata", id), 1);
  auto marked = record_doc_meta_unavailable(store().connection, id, "m", "h1", "refused", failing);
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_EQ(rows_of("file_doc_classification_unavailable", id), 1);
  // Two entries: one call for the classification and one for the marker.
  EXPECT_EQ(synced, (std::vector<std::int64_t>{id, id}));
}

// Without a hook of their own the writers refresh the real graph: the file's
// facets appear with its classification and go with its refusal.
TEST_F(DocMetaTest, TheWritersKeepTheDocumentGraphInStep) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  // Lists the file's outgoing edges in the order they were made, leaving out CONTAINS. Target keys
  // carry the workspace id, so in workspace 1 the topic reads `topic:1:finance`.
  const std::string facets = fmt::format(
      "SELECT group_concat(edge, ', ') FROM (SELECT e.kind || ' ' || t.entity_key AS edge FROM document_edges e "
      "JOIN document_nodes s ON s.id = e.source_id JOIN document_nodes t ON t.id = e.target_id "
      "WHERE s.entity_key = 'file:{}' AND e.kind <> 'CONTAINS' ORDER BY e.id)",
      id);
  classify(id, report_doc());
  EXPECT_EQ(text(facets), fmt::format("HAS_TYPE doctype:{0}:office_doc, ABOUT topic:{0}:finance, "
                                      "TAGGED keyword:{0}:q3, TAGGED keyword:{0}:revenue, TAGGED keyword:{0}:caf\xC3\xA9",
                                      ws));
  EXPECT_EQ(text(fmt::format("SELECT summary FROM document_nodes WHERE entity_key = 'file:{}'", id)),
            "Quarterly report\twith figures");

  mark(id, "refused");
  // Counts the edges instead of reusing the query above, since group_concat over no rows gives
  // NULL and not an empty text.
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM document_edges e JOIN document_nodes s ON s.id = e.source_id "
                               "WHERE s.entity_key = 'file:{}' AND e.kind <> 'CONTAINS'",
                               id)),
            0);
  EXPECT_FALSE(store().connection.in_transaction());
}

TEST_F(DocMetaTest, FailedMarkingLeavesTheStoreAsItWas) {
  const auto ws = add_workspace("w", "/shared");
  const auto id = add_file(ws, "/shared/q3.docx");
  classify(id, report_doc());
  add_embedding(id);
  // Makes the marking fail partway, when it deletes the embeddings. In SQLite, ABORT undoes only
  // the failing statement and leaves the transaction open, so the writer has to roll back the rest
  // itself. The checks below need the marker gone, the classification back and no transaction
  // open.
  exec("CREATE TEMP TRIGGER keep_embeddings BEFORE DELETE ON file_embeddings BEGIN SELECT RAISE(ABORT, 'kept'); END");

  auto marked = record_doc_meta_unavailable(store().connection, id, "m", "h1", "refused");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(), "kept");
  EXPECT_FALSE(store().connection.in_transaction());
  EXPECT_EQ(rows_of("file_doc_classification_unavailable", id), 0);
  EXPECT_EQ(rows_of("file_doc_metadata", id), 1);
  EXPECT_EQ(rows_of("file_embeddings", id), 1);

  // Inside a caller's transaction it cannot open its own.
  exec("DROP TRIGGER keep_embeddings");
  // SQLite does not nest BEGIN. The trigger was dropped first, so the failure here comes from the
  // open transaction and not from the blocked delete.
  exec("BEGIN");
  EXPECT_FALSE(record_doc_meta_unavailable(store().connection, id, "m", "h1", "refused"));
  exec("ROLLBACK");
  EXPECT_EQ(rows_of("file_doc_metadata", id), 1);
}

}  // namespace
}  // namespace tarvo::search
