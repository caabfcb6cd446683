/*
 * Tests how file embeddings are written to a SQLite store, counted and searched by cosine score.
 * The fixture builds a file in steps: a workspace with its root, the file row, a description, and
 * a vector stored with the hash of that description. A row counts as current only while that hash
 * matches the file's present description, so the helpers must be given the same text for both. The
 * later tests compare the search, which an in-memory copy serves, with a direct scan of the store
 * after writes from several connections. They also watch a counter of whole reads to tell when the
 * copy was read in full.
 */
#include "search/semantic/embedding_store.hpp"

#include "account/model_protocol.hpp"
#include "common/crypto/sha256.hpp"
#include "common/time/time.hpp"
#include "search/semantic/semantic_index.hpp"
#include "search/tests/index_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::search {
namespace {

// The raw name that rows are stored under by default; the alias tests derive the managed name from
// it.
constexpr std::string_view kRawModel = "rvz-embedding-3-small";
constexpr std::uint32_t kDim = 512;

// Two such vectors with positive values point the same way, so their cosine is 1 and files that
// share one tie.
std::vector<float> filled(std::size_t count, float value) { return std::vector<float>(count, value); }

class EmbeddingStoreTest : public IndexStoreTest {
 protected:
  // The root is looked up by workspace, which relies on add_workspace having made exactly one. The
  // path is not matched against the root, so tests may use "/w/..." in any workspace. An `ext` of
  // nullopt is stored as NULL.
  std::int64_t add_file(std::int64_t workspace, const std::string& path, std::optional<std::string> ext = "txt",
                        std::int64_t mtime = 0) {
    auto added = store().connection.execute(
        "INSERT INTO files(root_id, path, ext, mtime, indexed_at) "
        "VALUES ((SELECT id FROM roots WHERE workspace_id = ?1), ?2, ?3, ?4, 0)",
        workspace, path, ext, mtime);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an id.
    EXPECT_TRUE(added) << added.error().message();
    return store().connection.last_insert_rowid();
  }

  // The classifier's record of a file, replacing an earlier one.
  void describe(std::int64_t file, const std::string& description) {
    // On a second call only the description changes; body_hash keeps its constant 'h'. An
    // embedding therefore goes out of date through the description's text and not through this
    // table's hash.
    auto written = store().connection.execute(
        "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
        "is_in_project, keywords_json, raw_json, created_at) VALUES (?1, 'm', 'h', 'other', ?2, 't', 'en', 0, "
        "'[]', '{}', 0) ON CONFLICT(file_id) DO UPDATE SET description = excluded.description",
        file, description);
    EXPECT_TRUE(written) << written.error().message();
  }

  // Stores `vector` as the embedding of the file's description `description`.
  void embed(std::int64_t file, const std::string& description, const std::vector<float>& vector,
             std::string_view model = kRawModel) {
    // The dimension is taken from the vector itself, so the length check cannot fail here; tests
    // of that check call insert_file_embedding directly. The hash is what ties the row to the
    // description.
    auto written = insert_file_embedding(store().connection, file, model, static_cast<std::uint32_t>(vector.size()),
                                         common::sha256_hex(description), vector);
    EXPECT_TRUE(written) << written.error().message();
  }

  // A described file with an embedding of its description.
  std::int64_t add_embedded(std::int64_t workspace, const std::string& path, const std::vector<float>& vector,
                            std::optional<std::string> ext = "txt", std::int64_t mtime = 0) {
    // The description is always "about " plus the path. Tests that replace a vector later pass
    // that same text to embed, since any other would leave the row out of count and search.
    const auto file = add_file(workspace, path, std::move(ext), mtime);
    describe(file, "about " + path);
    embed(file, "about " + path, vector);
    return file;
  }

  std::uint64_t current_count(std::string_view model = kRawModel, std::uint32_t dim = kDim) {
    // Gives the number of current rows for this model and dimension. A failed load is reported and
    // counted as 0.
    auto counted = load_embedding_hashes(store().connection, model, dim);
    EXPECT_TRUE(counted) << counted.error().message();
    return counted ? *counted : 0;
  }

  std::vector<SemanticHit> search(const std::vector<float>& query, std::size_t k = 100,
                                  const SemanticFilter& filter = {},
                                  std::optional<std::int64_t> workspace = std::nullopt,
                                  std::string_view model = kRawModel) {
    // The query's own length serves as the dimension, so a query of two values looks only at rows
    // of dimension 2. An error is reported and gives an empty list.
    auto hits = semantic_file_search(store().connection, model, static_cast<std::uint32_t>(query.size()), query, k,
                                     filter, workspace);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<SemanticHit>{};
  }

  // Keeps the order of the hits, so comparing the result checks the ranking as well as the set of
  // files.
  static std::vector<std::int64_t> ids(const std::vector<SemanticHit>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& hit : hits) out.push_back(hit.file_id);
    return out;
  }

  // Searches the copy and the store scan for the `k` best of `query`, which
  // must agree; the scan's count of hits.
  std::size_t expect_copy_as_scan(const std::vector<float>& query, std::size_t k);

  std::vector<std::string> models() {
    // Sorted by file id, so a test can list the expected labels in the order it added its files.
    return store::probe::rows(store().connection, "SELECT model FROM file_embeddings ORDER BY file_id");
  }
};

TEST_F(EmbeddingStoreTest, AVectorOfAnotherLengthThanTheDimensionIsRefusedAndNothingWritten) {
  const auto ws = add_workspace("w");
  const auto file = add_file(ws, "/w/a.txt");
  struct Case {
    std::size_t length;
    std::uint32_t dim;
    const char* message;
  };
  // One too short, one too long and one empty vector; the message names the actual length first
  // and the expected one second.
  const Case cases[] = {
      {511, 512, "vector length 511 != dim 512"},
      {513, 512, "vector length 513 != dim 512"},
      {0, 3, "vector length 0 != dim 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto written = insert_file_embedding(store().connection, file, kRawModel, c.dim, common::sha256_hex("d"),
                                         filled(c.length, 0.5F));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), store::StoreError::Kind::Other);
    EXPECT_EQ(written.error().message(), c.message);
    // Checked in every pass, so a refused write that still left a row behind would be noticed at
    // once.
    EXPECT_EQ(count("file_embeddings"), 0);
  }
}

TEST_F(EmbeddingStoreTest, ASecondWriteReplacesEveryColumnOfTheFilesOneRow) {
  const auto ws = add_workspace("w");
  const auto file = add_file(ws, "/w/a.txt");
  // Taken in whole seconds before and after the writes, so the row's time can be checked against a
  // range without a fixed clock.
  const auto before = common::unix_seconds(std::chrono::system_clock::now());
  ASSERT_TRUE(insert_file_embedding(store().connection, file, "first", 3, common::sha256_hex("one"),
                                    std::vector<float>{1, 2, 3}));
  // Sets the time to 0, so that only a second write that stamps the row anew can pass the range
  // check below.
  exec("UPDATE file_embeddings SET created_at = 0");
  ASSERT_TRUE(insert_file_embedding(store().connection, file, "second", 2, common::sha256_hex("two"),
                                    std::vector<float>{1.0F, -2.5F}));
  const auto after = common::unix_seconds(std::chrono::system_clock::now());

  // The vector is stored as little-endian 32-bit floats: 1.0 is 0x3F800000 and reads 0000803F, and
  // -2.5 is 0xC0200000 and reads 000020C0. The result has a single line, so the first row was
  // replaced and not joined by another.
  EXPECT_EQ(store::probe::rows(store().connection,
                               "SELECT file_id, model, dim, body_hash, hex(vector) FROM file_embeddings"),
            std::vector<std::string>{fmt::format("{}|second|2|{}|0000803F000020C0", file, common::sha256_hex("two"))});
  const auto created = scalar("SELECT created_at FROM file_embeddings");
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
}

TEST_F(EmbeddingStoreTest, AChangedDescriptionRetiresTheRowFromCountAndSearchButLeavesIt) {
  const auto ws = add_workspace("w");
  const auto kept = add_embedded(ws, "/w/kept.txt", filled(kDim, 1.0F));
  const auto edited = add_embedded(ws, "/w/edited.txt", filled(kDim, 1.0F));
  const auto emptied = add_embedded(ws, "/w/emptied.txt", filled(kDim, 1.0F));
  const auto undescribed = add_file(ws, "/w/undescribed.txt");
  // This file has a vector for the empty text but no description row. It is left out, so the count
  // below is 3 of 4 rows.
  embed(undescribed, "", filled(kDim, 1.0F));
  EXPECT_EQ(current_count(), 3U);
  EXPECT_EQ(ids(search(filled(kDim, 1.0F))), (std::vector<std::int64_t>{kept, edited, emptied}));

  // Neither call touches file_embeddings. The stored hashes still belong to the old descriptions,
  // which is enough to drop both rows from count and search.
  describe(edited, "a new description");
  describe(emptied, "");
  EXPECT_EQ(current_count(), 1U);
  EXPECT_EQ(ids(search(filled(kDim, 1.0F))), std::vector<std::int64_t>{kept});
  // Rows that are out of date stay in the table; they are only passed over.
  EXPECT_EQ(count("file_embeddings"), 4);
  EXPECT_EQ(current_count(kRawModel, kDim - 1), 0U);
  EXPECT_EQ(current_count("other-model"), 0U);
}

TEST_F(EmbeddingStoreTest, RowsUnderARawNameAreRelabelledWhenTheModelIsItsAlias) {
  const std::string alias = account::managed_embedding_model_id(kRawModel);
  std::string upper_alias = alias;
  // Leaves the first 16 characters as they are and raises the rest, so only the part after them
  // differs from the alias. The cast to unsigned char is needed because toupper is undefined for
  // negative values other than EOF.
  std::transform(upper_alias.begin() + 16, upper_alias.end(), upper_alias.begin() + 16,
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  struct Case {
    const char* name;
    std::string model;
    bool relabelled;
  };
  // Only the exact alias of the stored raw name may relabel rows. "tarvo-embedding" has 15
  // characters, one fewer than the 16 that the upper-case name keeps unchanged.
  const Case cases[] = {
      {"alias", alias, true},
      {"alias in upper case", upper_alias, false},
      {"alias of another name", account::managed_embedding_model_id("rvz-embedding-3-large"), false},
      {"the raw name", std::string(kRawModel), false},
      {"shorter than the prefix", "tarvo-embedding", false},
  };
  using Step = std::function<void(const std::string&)>;
  // Counting and searching relabel as well, not just the explicit migration. Both can therefore
  // write to the store, and each step is run against every model name.
  const std::pair<const char*, Step> steps[] = {
      {"migrate",
       [this](const std::string& model) { EXPECT_TRUE(migrate_embedding_model(store().connection, model)); }},
      {"count", [this](const std::string& model) { current_count(model); }},
      {"search", [this](const std::string& model) { search(filled(2, 1.0F), 10, {}, {}, model); }},
  };
  for (const auto& [step_name, step] : steps) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} with {}", step_name, c.name));
      // Every combination starts from an empty store, with children deleted before their parents.
      // The embeddings go with their files: the check below expects exactly two rows in every
      // pass.
      exec("DELETE FROM files; DELETE FROM roots; DELETE FROM workspaces");
      const auto ws = add_workspace("w");
      const auto raw = add_file(ws, "/w/raw.txt");
      const auto other = add_file(ws, "/w/other.txt");
      describe(raw, "raw");
      embed(raw, "raw", {1.0F, 0.0F}, kRawModel);
      // Belongs to a model that no case names the alias of, so its label must survive every step.
      embed(other, "other", {1.0F, 0.0F}, "other-model");

      step(c.model);
      const std::string raw_label = c.relabelled ? alias : std::string(kRawModel);
      EXPECT_EQ(models(), (std::vector<std::string>{raw_label, "other-model"}));
    }
  }
}

TEST_F(EmbeddingStoreTest, CountAndSearchUnderTheAliasFindTheRelabelledRows) {
  const std::string alias = account::managed_embedding_model_id(kRawModel);
  const auto ws = add_workspace("w");
  const auto file = add_embedded(ws, "/w/a.txt", {0.0F, 1.0F});
  // This first call relabels the row that was stored under the raw name, and the search then finds
  // it under the alias. The raw name is counted last because it has no rows left only after the
  // relabelling.
  EXPECT_EQ(current_count(alias, 2), 1U);
  EXPECT_EQ(ids(search({0.0F, 1.0F}, 10, {}, {}, alias)), std::vector<std::int64_t>{file});
  EXPECT_EQ(current_count(kRawModel, 2), 0U);
}

TEST_F(EmbeddingStoreTest, AQueryOfAnotherLengthThanTheDimensionIsRefused) {
  const auto ws = add_workspace("w");
  add_embedded(ws, "/w/a.txt", filled(kDim, 1.0F));
  struct Case {
    std::size_t length;
    std::uint32_t dim;
    const char* message;
  };
  const Case cases[] = {
      {3, 512, "query dim 3 != stored dim 512"},
      {0, 512, "query dim 0 != stored dim 512"},
      {512, 3, "query dim 512 != stored dim 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Called directly, since the fixture's search would take the dimension from the query and the
    // two could never differ.
    auto hits = semantic_file_search(store().connection, kRawModel, c.dim, filled(c.length, 1.0F), 10, {},
                                     std::nullopt);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().kind(), store::StoreError::Kind::Other);
    EXPECT_EQ(hits.error().message(), c.message);
  }
}

TEST_F(EmbeddingStoreTest, ScoresAreTheCosineOfQueryAndStoredVector) {
  const auto ws = add_workspace("w");
  struct Case {
    std::vector<float> vector;
    float score;
  };
  // The query is (4, 0). For (3, 4) the product is 12 and the lengths are 4 and 5, so the score is
  // 12 / 20 = 0.6. Length does not matter, as (2, 0) scores 1. A zero vector would mean dividing
  // by zero and is given 0 instead.
  const Case cases[] = {
      {{2.0F, 0.0F}, 1.0F},   {{3.0F, 4.0F}, 0.6F},  {{0.0F, -5.0F}, 0.0F},
      {{-1.0F, 0.0F}, -1.0F}, {{0.0F, 0.0F}, 0.0F},  // a zero vector scores 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.vector));
    // Leaves the file of this case as the only one, so exactly one hit can come back.
    exec("DELETE FROM files");
    const auto file = add_embedded(ws, "/w/a.txt", c.vector);
    const auto hits = search({4.0F, 0.0F});
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_EQ(hits[0].file_id, file);
    EXPECT_EQ(hits[0].path, "/w/a.txt");
    EXPECT_FLOAT_EQ(hits[0].score, c.score);
  }
}

TEST_F(EmbeddingStoreTest, HitsComeBestFirstWithTiesInRowOrderAndNotANumberLast) {
  const auto ws = add_workspace("w");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Written in reverse id order, and the description hashes that the model
  // index is ordered by are not in id order either: only a read in row order
  // gives the tied files in id order.
  std::vector<std::int64_t> files;
  for (int i = 0; i < 8; ++i) files.push_back(add_file(ws, fmt::format("/w/{}.txt", i)));
  // Against the query (1, 1), files 0, 3, 5 and 7 score 1, and files 2 and 6 about 0.707. File 1
  // contains a NaN. File 4 divides infinity by infinity, which is NaN too.
  const std::vector<std::vector<float>> vectors = {
      {1.0F, 1.0F}, {nan, 1.0F}, {1.0F, 0.0F}, {1.0F, 1.0F}, {inf, 0.0F}, {1.0F, 1.0F}, {0.0F, 1.0F}, {1.0F, 1.0F},
  };
  std::vector<std::string> hashes;
  // Counts down from 7 to 0; the test comes before the decrement, so the unsigned index is never
  // used after wrapping.
  for (std::size_t i = files.size(); i-- > 0;) {
    const std::string description = fmt::format("description {}", i);
    describe(files[i], description);
    embed(files[i], description, vectors[i]);
    hashes.push_back(common::sha256_hex(description));
  }
  // The hashes were collected from the last file to the first, so reversing them puts them in id
  // order.
  std::vector<std::string> by_id(hashes.rbegin(), hashes.rend());
  // Guards the test's own premise: if the hashes happened to be sorted by id, reading in hash
  // order would give the same ties and the test would prove nothing.
  ASSERT_FALSE(std::is_sorted(by_id.begin(), by_id.end()));

  // Four tied at the top, then {1,0} and {0,1} tied lower, then the two
  // whose score is not a number.
  const std::vector<std::int64_t> ranked = {files[0], files[3], files[5], files[7], files[2],
                                            files[6], files[1], files[4]};
  const auto hits = search({1.0F, 1.0F});
  EXPECT_EQ(ids(hits), ranked);
  ASSERT_EQ(hits.size(), 8U);
  EXPECT_TRUE(std::isnan(hits[6].score));
  EXPECT_TRUE(std::isnan(hits[7].score));

  struct Case {
    std::size_t k;
    std::size_t kept;
  };
  // The limits cut inside groups of equal rank: 5 keeps file 2 and drops file 6, which ties with
  // it, and 7 keeps only the first of the two NaN scores. 0 gives no hits, and 100 gives all 8.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{5, 5}, Case{7, 7}, Case{100, 8}}) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(ids(search({1.0F, 1.0F}, c.k)),
              std::vector<std::int64_t>(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(c.kept)));
  }
}

TEST_F(EmbeddingStoreTest, RowsOfAnotherModelDimensionOrVectorLengthAreNotSearched) {
  const auto ws = add_workspace("w");
  const auto match = add_embedded(ws, "/w/match.txt", {1.0F, 0.0F});
  const auto other_model = add_file(ws, "/w/other-model.txt");
  describe(other_model, "o");
  embed(other_model, "o", {1.0F, 0.0F}, "other-model");
  const auto other_dim = add_embedded(ws, "/w/other-dim.txt", {1.0F, 0.0F, 0.0F});
  // A row whose bytes disagree with its dim: three values and two spare bytes.
  const auto short_vector = add_embedded(ws, "/w/short.txt", {1.0F, 0.0F});
  // Writes 14 bytes and leaves dim at 2, which calls for 8. Three values would take 12, so the row
  // fits neither search below and must be missing from both.
  exec(fmt::format("UPDATE file_embeddings SET vector = x'0000803F000000000000803F0000' WHERE file_id = {}",
                   short_vector));
  EXPECT_EQ(ids(search({1.0F, 0.0F})), std::vector<std::int64_t>{match});
  EXPECT_EQ(ids(search({1.0F, 0.0F, 0.0F})), std::vector<std::int64_t>{other_dim});
}

TEST_F(EmbeddingStoreTest, FiltersRestrictByWorkspaceExtensionAndModificationTime) {
  const auto w1 = add_workspace("w1");
  const auto w2 = add_workspace("w2");
  const std::vector<float> v{1.0F, 0.0F};
  // All five files share one vector and so tie. The expected lists are therefore in id order, and
  // only the filters decide which files appear.
  const auto pdf_old = add_embedded(w1, "/w1/a.pdf", v, "pdf", 100);
  const auto docx_new = add_embedded(w1, "/w1/b.docx", v, "docx", 200);
  const auto upper_pdf = add_embedded(w1, "/w1/c.PDF", v, "PDF", 300);
  const auto no_ext = add_embedded(w1, "/w1/d", v, std::nullopt, 300);
  const auto pdf_other_ws = add_embedded(w2, "/w2/a.pdf", v, "pdf", 300);
  struct Case {
    const char* name;
    SemanticFilter filter;
    std::optional<std::int64_t> workspace;
    std::vector<std::int64_t> files;
  };
  // Extensions are matched with case, so "PDF" is not found by "pdf", and a file without an
  // extension matches no list. In "all three", the old pdf fails on time, the upper-case one on
  // extension and the other workspace's on workspace, which leaves the docx at exactly 200. An
  // unknown workspace gives no hits and no error.
  const Case cases[] = {
      {"none", {}, std::nullopt, {pdf_old, docx_new, upper_pdf, no_ext, pdf_other_ws}},
      {"workspace", {}, w1, {pdf_old, docx_new, upper_pdf, no_ext}},
      {"other workspace", {}, w2, {pdf_other_ws}},
      {"extensions", {std::nullopt, {"pdf", "docx"}}, std::nullopt, {pdf_old, docx_new, pdf_other_ws}},
      {"since, inclusive", {200, {}}, std::nullopt, {docx_new, upper_pdf, no_ext, pdf_other_ws}},
      {"all three", {200, {"pdf", "docx"}}, w1, {docx_new}},
      {"unknown workspace", {}, 999, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(search(v, 100, c.filter, c.workspace)), c.files);
  }
}

}  // namespace
}  // namespace tarvo::search

namespace tarvo::search {

namespace {

// Hits as texts, so two lists that both end in a score that is not a number
// compare equal; every score is written exactly.
std::vector<std::string> rendered(const std::vector<SemanticHit>& hits) {
  // The path is part of the text, so a copy that still held a file's old path after a rename would
  // differ from the scan.
  std::vector<std::string> out;
  for (const SemanticHit& hit : hits) out.push_back(fmt::format("{} {} {}", hit.file_id, hit.path, hit.score));
  return out;
}

// Runs without filters and always against the raw model at dimension 512, so the caller's query
// must have 512 values. The returned count lets callers rule out two empty lists that agree; a
// failed scan gives 0.
std::size_t EmbeddingStoreTest::expect_copy_as_scan(const std::vector<float>& query, std::size_t k) {
  auto scanned = scan_semantic_file_search(store().connection, kRawModel, kDim, query, k, {}, std::nullopt);
  EXPECT_TRUE(scanned) << scanned.error().message();
  if (!scanned) return 0;
  EXPECT_EQ(rendered(search(query, k)), rendered(*scanned));
  return scanned->size();
}

// The in-memory copy that serves the search follows every write of the rows
// it depends on, made on this connection or on a second one: after each,
// the search gives exactly the hits of a scan of the store.
TEST_F(EmbeddingStoreTest, TheInMemoryCopyFollowsEveryWriteOfAnyConnection) {
  const auto mine = add_workspace("mine");
  const auto theirs = add_workspace("theirs");
  std::vector<std::int64_t> files;
  const auto vector_of = [](int seed) {
    std::vector<float> vector(kDim);
    // The seed sets both the start and the step of the sine, so different seeds give vectors that
    // point in different directions rather than scaled copies.
    for (std::uint32_t i = 0; i < kDim; ++i) vector[i] = std::sin(static_cast<float>(seed * 31 + i * (seed % 7 + 1)));
    return vector;
  };
  for (int i = 0; i < 37; ++i) {
    // Every ninth file repeats the first vector, so equal scores occur.
    files.push_back(add_embedded(i % 3 == 0 ? theirs : mine, fmt::format("/w/{}.{}", i, i % 2 ? "pdf" : "txt"),
                                 vector_of(i % 9 == 0 ? 0 : i), i % 2 ? "pdf" : "txt", i * 10));
  }
  // Stored with the file's unchanged description, so the row stays current and the NaN score takes
  // part in the ranking.
  embed(files[5], "about /w/5.pdf", filled(kDim, std::numeric_limits<float>::quiet_NaN()));
  const std::vector<float> query = vector_of(3);

  // A second connection to the same database file, used both to search and to write.
  auto second = store::open_store_at(db_path());
  ASSERT_TRUE(second) << second.error().message();
  const auto expect_same_as_the_scan = [&](const char* step) {
    SCOPED_TRACE(step);
    struct Filter {
      SemanticFilter filter;
      std::optional<std::int64_t> workspace;
    };
    // Covers no filter, a workspace alone, time with an extension, and extensions within a
    // workspace. File i has mtime i * 10, so 150 lets in files from number 15 on.
    const Filter filters[] = {{{}, std::nullopt},
                              {{}, mine},
                              {{.modified_since = 150, .extensions = {"pdf"}}, std::nullopt},
                              {{.modified_since = std::nullopt, .extensions = {"txt", "md"}}, theirs}};
    for (const Filter& f : filters) {
      // A limit of 10 cuts the list and so tests which hits are chosen; 100 is more than there are
      // files and compares the full ranking.
      for (std::size_t k : {std::size_t{10}, std::size_t{100}}) {
        auto scanned = scan_semantic_file_search(store().connection, kRawModel, kDim, query, k, f.filter, f.workspace);
        ASSERT_TRUE(scanned) << scanned.error().message();
        EXPECT_EQ(rendered(search(query, k, f.filter, f.workspace)), rendered(*scanned));
        // The scan on the first connection is the reference for both, so the two connections must
        // also agree with each other.
        auto from_second =
            semantic_file_search(second->connection, kRawModel, kDim, query, k, f.filter, f.workspace);
        ASSERT_TRUE(from_second) << from_second.error().message();
        EXPECT_EQ(rendered(*from_second), rendered(*scanned));
      }
    }
  };
  expect_same_as_the_scan("as written");
  // Must come before the next check, since back() on an empty list is undefined.
  ASSERT_FALSE(search(query, 100).empty());
  EXPECT_TRUE(std::isnan(search(query, 100).back().score));

  files.push_back(add_embedded(mine, "/w/new.txt", query));
  expect_same_as_the_scan("an inserted row");
  // The query is the vector of file 3, and the new file stores the same one. Both tie at the top,
  // with the lower id first.
  EXPECT_EQ(ids(search(query, 2)), (std::vector<std::int64_t>{files[3], files.back()}));

  // From here file 1 also holds the query's vector, under its unchanged description.
  embed(files[1], "about /w/1.pdf", vector_of(3));
  expect_same_as_the_scan("an updated vector");
  describe(files[2], "a description the vector was not made from");
  expect_same_as_the_scan("a changed description");
  exec(fmt::format("DELETE FROM file_embeddings WHERE file_id = {}", files[4]));
  exec(fmt::format("DELETE FROM files WHERE id = {}", files[6]));
  // Changes no vector and no description. The hit's path must still change, and the file's time
  // goes from 70 to 999, which brings this pdf into the filter that starts at 150.
  exec(fmt::format("UPDATE files SET path = '/w/renamed.txt', mtime = 999 WHERE id = {}", files[7]));
  expect_same_as_the_scan("deleted and renamed rows");

  // Both writes go through the second connection, while the searches on the first one must see
  // them as well.
  ASSERT_TRUE(insert_file_embedding(second->connection, files[8], kRawModel, kDim,
                                    common::sha256_hex("about /w/8.txt"), query));
  ASSERT_TRUE(second->connection.execute("DELETE FROM file_embeddings WHERE file_id = ?1", files.back()));
  expect_same_as_the_scan("the second connection's writes");
  // File 8 has just been given the query's vector and the added file has lost its row, so files 1,
  // 3 and 8 are the three that tie.
  EXPECT_EQ(ids(search(query, 3)), (std::vector<std::int64_t>{files[1], files[3], files[8]}));
}

// The copy read on a thread of its own before any search: a search that
// comes while it reads waits for it and reads no copy beside it, the
// searches after it read none, and the writes after it are followed as after
// any read.
TEST_F(EmbeddingStoreTest, ACopyReadBeforeTheFirstSearchServesItAndFollowsLaterWrites) {
  const auto workspace = add_workspace("w");
  const auto vector_of = [](int seed) {
    std::vector<float> vector(kDim);
    for (std::uint32_t i = 0; i < kDim; ++i) vector[i] = std::sin(static_cast<float>(seed * 17 + i * (seed % 11 + 1)));
    return vector;
  };
  std::vector<std::int64_t> files;
  for (int i = 0; i < 300; ++i) files.push_back(add_embedded(workspace, fmt::format("/w/{}.txt", i), vector_of(i)));
  const std::vector<float> query = vector_of(42);
  const auto expect_same_as_the_scan = [&](const char* step) {
    SCOPED_TRACE(step);
    expect_copy_as_scan(query, 20);
  };

  // The counter is not reset between tests, so the checks compare with its value at this point and
  // not with a fixed number.
  const std::uint64_t reads = semantic_index_whole_reads();
  // The reading thread gets a connection of its own, so the search can run on the fixture's at the
  // same time.
  auto reader = store::open_store_at(db_path());
  ASSERT_TRUE(reader) << reader.error().message();
  // The thread uses `reader` by reference, so it must be joined before that goes out of scope.
  // Leaving the test before the join would also end the program, because destroying a joinable
  // std::thread calls std::terminate; the search between the two must not return from the test
  // body.
  std::thread read([&] { EXPECT_TRUE(read_semantic_index(reader->connection, kRawModel, kDim)); });
  // At once, while the copy is most likely still being read.
  expect_same_as_the_scan("a search as the read starts");
  read.join();
  // The thread and the search both needed the copy, yet it was read in full once, whichever of
  // them came first.
  EXPECT_EQ(semantic_index_whole_reads(), reads + 1);
  EXPECT_EQ(ids(search(query, 1)), (std::vector<std::int64_t>{files[42]}));

  files.push_back(add_embedded(workspace, "/w/new.txt", query));
  embed(files[7], "about /w/7.txt", vector_of(43));
  // File 42 held the query's vector. With its row gone, only the file just added still matches
  // exactly and must come first.
  exec(fmt::format("DELETE FROM file_embeddings WHERE file_id = {}", files[42]));
  expect_same_as_the_scan("rows written after the read");
  EXPECT_EQ(ids(search(query, 1)), (std::vector<std::int64_t>{files.back()}));
  // The copy is already up to date here, so asking for it again succeeds without a further whole
  // read.
  ASSERT_TRUE(read_semantic_index(reader->connection, kRawModel, kDim));
  expect_same_as_the_scan("read again once current");
  // Still one: the insert, the replaced vector and the delete were followed without reading
  // everything again.
  EXPECT_EQ(semantic_index_whole_reads(), reads + 1);

  auto in_memory = store::open_store_at(":memory:");
  ASSERT_TRUE(in_memory) << in_memory.error().message();
  // Succeeds without doing a read, so a caller need not treat a database in memory as a special
  // case.
  EXPECT_TRUE(read_semantic_index(in_memory->connection, kRawModel, kDim));
  EXPECT_EQ(semantic_index_whole_reads(), reads + 1) << "a database that is no file has no copy";
}

// After its first read the copy reads again only the files a commit named,
// and everything when it cannot know what changed: a write of another
// program (a connection this process did not open through the store), a
// change of a root's workspace, or more files than a point read per file
// pays for. A transaction still open when the copy follows is seen once it
// commits, never before.
TEST_F(EmbeddingStoreTest, TheInMemoryCopyFollowsCommitsItCannotReadFileByFile) {
  const auto mine = add_workspace("mine");
  const auto theirs = add_workspace("theirs");
  const auto vector_of = [](int seed) {
    std::vector<float> vector(kDim);
    for (std::uint32_t i = 0; i < kDim; ++i) vector[i] = std::cos(static_cast<float>(seed * 13 + i * (seed % 5 + 1)));
    return vector;
  };
  std::vector<std::int64_t> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(add_embedded(i % 2 ? theirs : mine, fmt::format("/f/{}.txt", i), vector_of(i)));
  }
  const std::vector<float> query = vector_of(7);
  const auto expect_same_as_the_scan = [&](const char* step) {
    SCOPED_TRACE(step);
    // The search limited to `mine` is what shows a change of workspace; without a filter, moving a
    // root would leave the hits as they were.
    for (const std::optional<std::int64_t> workspace : {std::optional<std::int64_t>(), std::optional(mine)}) {
      auto scanned = scan_semantic_file_search(store().connection, kRawModel, kDim, query, 25, {}, workspace);
      ASSERT_TRUE(scanned) << scanned.error().message();
      EXPECT_EQ(rendered(search(query, 25, {}, workspace)), rendered(*scanned));
    }
  };
  expect_same_as_the_scan("as written");

  sqlite3* other = nullptr;
  // Opened with SQLite directly and not through the store, so this process's store code is not
  // told of its commits.
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &other), SQLITE_OK);
  const auto other_exec = [&](const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // SQLite allocates the error text, so it has to be released with sqlite3_free, which accepts
    // null when there was no error.
    sqlite3_free(message);
  };
  // File 7 holds the query's own vector, so a copy that missed this delete would still rank it
  // first.
  other_exec(fmt::format("DELETE FROM file_embeddings WHERE file_id = {}", files[7]));
  expect_same_as_the_scan("another program's delete");
  other_exec(fmt::format("UPDATE files SET path = '/f/moved.txt' WHERE id = {}", files[9]));
  expect_same_as_the_scan("another program's rename");
  sqlite3_close(other);

  // Changes only the roots table. No file or embedding row is written, yet every file of `theirs`
  // now belongs to `mine`.
  exec(fmt::format("UPDATE roots SET workspace_id = {} WHERE workspace_id = {}", mine, theirs));
  expect_same_as_the_scan("a root moved to another workspace");

  auto second = store::open_store_at(db_path());
  ASSERT_TRUE(second) << second.error().message();
  {
    // The transaction is held by this block. The writes below stay invisible to the first
    // connection until the commit, so the scan and the copy must both still give the old rows.
    auto group = store::ImmediateTransaction::begin(second->connection);
    ASSERT_TRUE(group) << group.error().message();
    ASSERT_TRUE(insert_file_embedding(second->connection, files[3], kRawModel, kDim,
                                      common::sha256_hex("about /f/3.txt"), query));
    ASSERT_TRUE(second->connection.execute("DELETE FROM files WHERE id = ?1", files[11]));
    expect_same_as_the_scan("an open transaction");
    ASSERT_TRUE(group->commit());
  }
  expect_same_as_the_scan("the transaction committed");
  // File 7 lost its row earlier, so file 3, which now stores the query's vector, is the best hit
  // only once the commit has been followed.
  EXPECT_EQ(search(query, 1).front().file_id, files[3]);
  {
    // The block ends without a commit, and leaving it rolls the delete back. File 3 must then
    // still be found first.
    auto group = store::ImmediateTransaction::begin(second->connection);
    ASSERT_TRUE(group) << group.error().message();
    ASSERT_TRUE(second->connection.execute("DELETE FROM files WHERE id = ?1", files[3]));
    expect_same_as_the_scan("a transaction that will roll back");
  }
  expect_same_as_the_scan("the transaction rolled back");
  EXPECT_EQ(search(query, 1).front().file_id, files[3]);

  // Only even positions are written again. The files deleted or stripped of their vector above, 7
  // and 11, are both odd, so every file used here still exists.
  for (std::size_t i = 0; i < files.size(); i += 2) {
    embed(files[i], fmt::format("about /f/{}.txt", i), vector_of(static_cast<int>(i) + 100));
  }
  // Touches every remaining file in one commit, the case in which reading file by file no longer
  // pays.
  exec("UPDATE files SET mtime = mtime + 1");
  expect_same_as_the_scan("every file changed");
}

// The copy is read in ranges of file ids split at the old copy's rows; every
// row is in exactly one range whatever the ids: far apart, crowded at one
// end, beside the old ends and past them, with files that have no vector
// or no description between them.
TEST_F(EmbeddingStoreTest, TheInMemoryCopyHoldsEveryRowOnceWhereverTheIdsFall) {
  const auto workspace = add_workspace("w");
  const auto vector_of = [](std::int64_t seed) {
    std::vector<float> vector(kDim);
    // The remainder keeps the angle small. With the largest id, adding i * 3 to the seed itself
    // would overflow, and a float of that size could not tell one position from the next.
    for (std::uint32_t i = 0; i < kDim; ++i) vector[i] = std::cos(static_cast<float>(seed % 97 + i * 3));
    return vector;
  };
  const auto add_with_id = [&](std::int64_t id) {
    ASSERT_TRUE(store().connection.execute(
        "INSERT INTO files(id, root_id, path, ext, mtime, indexed_at) "
        "VALUES (?1, (SELECT id FROM roots WHERE workspace_id = ?2), ?3, 'txt', 0, 0)",
        id, workspace, fmt::format("/w/{}.txt", id)));
    const std::string description = fmt::format("about {}", id);
    // Leaves gaps by id: id 1 gets a vector but no description, id 2 a description but no vector.
    // Neither may show up as a hit, though both lie among rows that do.
    if (id % 5 != 1) describe(id, description);
    if (id % 7 != 2) embed(id, description, vector_of(id));
  };
  const std::vector<float> query = vector_of(11);
  const auto expect_same_as_the_scan = [&](const char* step) {
    SCOPED_TRACE(step);
    // The limit is above the number of rows, so the whole list is compared and a missing or
    // doubled row shows. Requiring some hits rules out two empty lists.
    EXPECT_NE(expect_copy_as_scan(query, 1000), 0U);
  };

  // Sixty neighbouring ids first, then a few far from them on both sides, so splitting the id
  // range evenly would leave most parts empty.
  for (std::int64_t n = 0; n < 60; ++n) add_with_id(1'000'000 + n);
  for (const std::int64_t id : std::vector<std::int64_t>{3, 4, 9'000'000'000'000}) add_with_id(id);
  expect_same_as_the_scan("ids crowded in the middle, a few far away");
  // Removes 41 of the 60 neighbouring rows and keeps those from 1000041 on.
  exec("DELETE FROM files WHERE id BETWEEN 1000000 AND 1000040");
  // Ids directly beside the old ends and beyond them, up to the largest a row can have; a range
  // whose end were computed as id + 1 would overflow there.
  for (const std::int64_t id : std::vector<std::int64_t>{1, 2, 5, 999'999, 9'000'000'000'001,
                                                        std::numeric_limits<std::int64_t>::max()}) {
    add_with_id(id);
  }
  expect_same_as_the_scan("one end emptied, rows beside and past the old ends");
  // Leaves ids 1 to 5, of which 3, 4 and 5 have both a description and a vector.
  exec("DELETE FROM files WHERE id > 1000");
  expect_same_as_the_scan("only the lowest ids left");
}

// Thousands of rows put each part's vectors in memory mapped on its own,
// grown without being cleared first: every row, the lanes past each part's
// last row, and a copy read again into the memory of a larger one must all
// score as the store scan does.
TEST_F(EmbeddingStoreTest, ALargeCopyReadFreshAndIntoAnOlderCopysMemoryScoresAsTheScan) {
  const auto workspace = add_workspace("w");
  const auto vector_of = [](std::int64_t seed) {
    std::vector<float> vector(kDim);
    for (std::uint32_t i = 0; i < kDim; ++i) vector[i] = std::sin(static_cast<float>(seed * 7 + i));
    return vector;
  };
  const auto add_rows = [&](std::int64_t first, std::int64_t count) {
    // One transaction for all rows; otherwise each of the three writes per file would be a commit
    // of its own, which is slow for thousands of files. The helpers use the same connection and so
    // take part in it.
    auto group = store::ImmediateTransaction::begin(store().connection);
    ASSERT_TRUE(group) << group.error().message();
    for (std::int64_t id = first; id < first + count; ++id) {
      ASSERT_TRUE(store().connection.execute(
          "INSERT INTO files(id, root_id, path, ext, mtime, indexed_at) "
          "VALUES (?1, (SELECT id FROM roots WHERE workspace_id = ?2), ?3, 'txt', 0, 0)",
          id, workspace, fmt::format("/w/{}.txt", id)));
      const std::string description = fmt::format("about {}", id);
      describe(id, description);
      embed(id, description, vector_of(id));
    }
    // Without the commit, the rows would be rolled back when the function ends.
    ASSERT_TRUE(group->commit());
  };
  const std::vector<float> query = vector_of(3);
  const auto expect_same_as_the_scan = [&](const char* step) {
    SCOPED_TRACE(step);
    // There are always more than 50 matching files, so a full list is expected; fewer hits would
    // mean that rows were lost even if both sides agreed.
    EXPECT_EQ(expect_copy_as_scan(query, 50), 50U);
  };

  // An odd number of rows cannot be divided into parts that all fill an even number of lanes, so
  // some lanes stay unused.
  add_rows(1, 6'003);
  expect_same_as_the_scan("a fresh copy");
  // Taken after the first search, so the read that built the fresh copy is not counted.
  const std::uint64_t reads = semantic_index_whole_reads();
  // Deletes 3503 of the 6003 files in one statement, too many to follow one by one. The check
  // below expects exactly one whole read, now of a smaller set than the copy held before.
  exec("DELETE FROM files WHERE id > 2500");
  expect_same_as_the_scan("read again into the older copy's memory");
  EXPECT_EQ(semantic_index_whole_reads(), reads + 1);
  // The new ids lie above all those in the copy, so these rows come after the ones already held.
  add_rows(10'000, 301);
  expect_same_as_the_scan("rows added past each part's last");
}

}  // namespace
}  // namespace tarvo::search
