#include "search/fts/body_text.hpp"

#include "search/fts/body_snippet.hpp"
#include "search/tests/index_fixture.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::search {

// A failed comparison of hits shows them, not their bytes.
void PrintTo(const SearchHit& hit, std::ostream* out) {
  *out << fmt::format("{{file {}, path {:?}, snippet {:?}, score {}}}", hit.file_id, hit.path, hit.snippet, hit.score);
}

namespace {

// One file's body, written as the index writes every body: a batch, here of
// one entry, that refuses none.
::testing::AssertionResult write_body(store::Connection& connection, std::int64_t file_id, std::string_view body,
                                      const std::filesystem::path& path) {
  const std::vector<FileBody> one = {{file_id, std::string(body), path}};
  auto written = upsert_file_bodies(connection, one);
  if (!written) return ::testing::AssertionFailure() << written.error().message();
  if (!written->empty()) return ::testing::AssertionFailure() << written->front().error.message();
  return ::testing::AssertionSuccess();
}

TEST(FtsMatchExpression, QuotesEachTermAndMakesTheLastAPrefix) {
  struct Case {
    const char* query;
    const char* expression;
  };
  const Case cases[] = {
      {"what's new?", R"("what" "s" "new"*)"},
      {"budget", R"("budget"*)"},
      {"", ""},
      {"*--- ___ ...", ""},
      {"  \t\n", ""},
      {"snake_case e-mail", R"("snake_case" "e-mail"*)"},
      {"--x__", R"("--x__"*)"},
      {"a OR NOT (b) NEAR c:d ^e", R"("a" "OR" "NOT" "b" "NEAR" "c" "d" "e"*)"},
      {"\"quoted\" text*", R"("quoted" "text"*)"},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\xA1\xA3", "\"\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\xA1\xA3\"*"},
      {"caf\xC3\xA9 x\xC2\xB2", "\"caf\xC3\xA9\" \"x\xC2\xB2\"*"},
      {"ab\xFF" "cd", R"("ab" "cd"*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fts_match_expression(c.query), c.expression);
  }
}

TEST(FtsAnyTermExpression, JoinsTheSameQuotedTermsWithOr) {
  struct Case {
    const char* query;
    const char* expression;
  };
  const Case cases[] = {
      {"budget", R"("budget"*)"},
      {"budget plan 2024", R"("budget" OR "plan" OR "2024"*)"},
      {"", ""},
      {"?! ---", ""},
      // Operators and quotes in the question stay plain terms.
      {"a OR \"b\" NEAR(c", R"("a" OR "OR" OR "b" OR "NEAR" OR "c"*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fts_any_term_expression(c.query), c.expression);
  }
}

TEST(FtsSearchWithoutTerms, NeverReachesTheStore) {
  // A database without the full-text table: any statement would fail.
  tarvo::testing::TempDir dir;
  auto bare = store::open_store_at(dir / "bare.db");
  ASSERT_TRUE(bare) << bare.error().message();
  auto none = search_files_fts(bare->connection, "*--- ___", 10, std::nullopt);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(search_files_fts(bare->connection, "word", 10, std::nullopt));
  auto none_of_any = search_files_fts_any_term(bare->connection, "?!", 10, std::nullopt);
  ASSERT_TRUE(none_of_any) << none_of_any.error().message();
  EXPECT_TRUE(none_of_any->empty());
}

// A body of `length` tokens: each of `words` at its position, "w<k % 89>"
// elsewhere (or, with `beyond_ascii`, "café" every 50 tokens), a sentence
// end before each of `sentences`, a comma every 13 tokens, then `tail`.
struct PlacedWords {
  const char* name;
  std::map<int, std::string> words;  // token position -> word
  std::vector<int> sentences;         // positions whose token starts a sentence
  bool beyond_ascii = false;
  int length = 7500;
  std::string tail{};
  // Words of other scripts taken in turn for the filler, each with its
  // number.
  std::vector<std::string> filler{};
};

std::string placed_body(const PlacedWords& placed) {
  std::string body;
  for (int k = 0; k < placed.length; ++k) {
    const auto word = placed.words.find(k);
    const bool before_sentence =
        std::find(placed.sentences.begin(), placed.sentences.end(), k + 1) != placed.sentences.end();
    if (word != placed.words.end()) {
      body += word->second;
    } else if (placed.beyond_ascii && k % 50 == 7) {
      body += "caf\xC3\xA9";
    } else if (!placed.filler.empty()) {
      body += fmt::format("{}{}", placed.filler[static_cast<std::size_t>(k) % placed.filler.size()], k % 89);
    } else {
      body += fmt::format("w{}", k % 89);
    }
    body += before_sentence ? ".\n" : k % 13 == 12 ? ", " : " ";
  }
  return body + placed.tail;
}

class BodyTextTest : public IndexStoreTest {
 protected:
  std::vector<SearchHit> search(std::string_view query, std::int64_t limit = 50,
                                std::optional<std::int64_t> workspace = std::nullopt) {
    auto hits = search_files_fts(store().connection, query, limit, workspace);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<SearchHit>{};
  }
  // The full-text index agrees with its content table.
  void expect_index_consistent() { exec("INSERT INTO files_fts(files_fts) VALUES ('integrity-check')"); }

  // Stores one file per case, then, for each query, compares tarvo_snippet
  // with FTS5's snippet on every match for windows of 1, 3, 12 and 40 tokens
  // (at least `fewest_rows` matches each; a window of one token at the
  // body's start is not cut), and the search's snippets with FTS5's of 12
  // tokens.
  void expect_snippets_of_fts(const std::vector<PlacedWords>& cases, std::initializer_list<const char*> queries,
                              const std::function<int(std::string_view)>& fewest_rows) {
    const auto ws = add_workspace("w");
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const auto path = fmt::format("/w/long{}.txt", c);
      ASSERT_TRUE(write_body(store().connection, add_file(ws, path), placed_body(cases[c]), path));
    }
    const auto name_of = [&](std::int64_t rowid) { return cases[static_cast<std::size_t>(rowid - 1)].name; };
    ASSERT_TRUE(register_snippet_function(store().connection));
    for (const char* query : queries) {
      for (const int tokens : {1, 3, 12, 40}) {
        SCOPED_TRACE(fmt::format("{} / {} tokens", query, tokens));
        auto statement = store().connection.prepare(
            "SELECT rowid, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', ?2), "
            "tarvo_snippet(files_fts, 'files_ext', 'body', '[', ']', '\xE2\x80\xA6', ?2) "
            "FROM files_fts WHERE files_fts MATCH ?1");
        ASSERT_TRUE(statement) << statement.error().message();
        ASSERT_TRUE(statement->bind_all(fts_match_expression(query), tokens));
        int compared = 0;
        while (statement->step().value_or(false)) {
          EXPECT_EQ(statement->column_text(2), statement->column_text(1)) << name_of(statement->column_int64(0));
          ++compared;
        }
        EXPECT_GE(compared, fewest_rows(query));
      }
      auto fts = store().connection.prepare(
          "SELECT rowid, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', 12) FROM files_fts "
          "WHERE files_fts MATCH ?1");
      ASSERT_TRUE(fts) << fts.error().message();
      ASSERT_TRUE(fts->bind_all(fts_match_expression(query)));
      std::map<std::int64_t, std::string> expected;
      while (fts->step().value_or(false)) expected[fts->column_int64(0)] = fts->column_text(1).value_or("");
      const auto hits = search(query, 100);
      EXPECT_EQ(hits.size(), expected.size());
      for (const auto& hit : hits) EXPECT_EQ(hit.snippet, expected[hit.file_id]) << query << " " << name_of(hit.file_id);
    }
  }
};

TEST_F(BodyTextTest, SecondUpsertReplacesBodyAndPathAndTheOldWordsAreGone) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/a.txt");
  ASSERT_TRUE(write_body(store().connection, id, "alpha quarterly figures", "/w/a.txt"));
  ASSERT_TRUE(write_body(store().connection, id, "beta budget notes", "/w/b.txt"));

  EXPECT_EQ(count("files_ext"), 1);
  EXPECT_EQ(text("SELECT body || '|' || path FROM files_ext"), "beta budget notes|/w/b.txt");
  EXPECT_TRUE(search("alpha").empty());
  EXPECT_TRUE(search("quarterly").empty());
  const auto hits = search("budget");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].file_id, id);
  EXPECT_EQ(hits[0].path, "/w/b.txt");
  expect_index_consistent();
  auto counted = count_indexed_bodies(store().connection);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 1);
}

TEST_F(BodyTextTest, WritingTheSameBodyAgainLeavesTheIndexAsItWas) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/a.txt");
  const std::string body = "alpha quarterly figures";
  ASSERT_TRUE(write_body(store().connection, id, body, "/w/a.txt"));
  // Every update of a row writes a new segment of the index.
  const auto segments = "SELECT count(*) || '/' || sum(length(block)) FROM files_fts_data";
  const auto written = text(segments);

  ASSERT_TRUE(write_body(store().connection, id, body, "/w/a.txt"));
  EXPECT_EQ(text(segments), written);

  // A new path alone is still written.
  ASSERT_TRUE(write_body(store().connection, id, body, "/w/b.txt"));
  EXPECT_EQ(text("SELECT body || '|' || path FROM files_ext"), "alpha quarterly figures|/w/b.txt");
  const auto hits = search("quarterly");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/w/b.txt");
  expect_index_consistent();
}

TEST_F(BodyTextTest, DeletingTheFileRowRemovesItsBodyAndIndexEntry) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/a.txt");
  ASSERT_TRUE(write_body(store().connection, id, "gamma", "/w/a.txt"));
  exec(fmt::format("DELETE FROM files WHERE id = {}", id));
  EXPECT_EQ(count("files_ext"), 0);
  EXPECT_TRUE(search("gamma").empty());
  expect_index_consistent();
}

TEST_F(BodyTextTest, PathThatIsNotUtf8IsRefusedAndNothingIsWritten) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/a.txt");
  const auto other = add_file(ws, "/w/b.txt");
  const std::filesystem::path bad("/w/caf\xE9.txt");

  const std::vector<FileBody> alone = {{id, "delta", bad}};
  auto single = upsert_file_bodies(store().connection, alone);
  ASSERT_TRUE(single) << single.error().message();
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ(single->front().file_id, id);
  EXPECT_EQ(single->front().error.kind(), store::StoreError::Kind::Domain);
  EXPECT_TRUE(single->front().error.message().starts_with("path is not valid utf-8: "))
      << single->front().error.message();
  EXPECT_EQ(count("files_ext"), 0);

  // In a batch the refused entry is left out and the others are written.
  const std::vector<FileBody> batch = {{id, "delta", bad}, {other, "epsilon", "/w/b.txt"}};
  auto written = upsert_file_bodies(store().connection, batch);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ((*written)[0].file_id, id);
  EXPECT_TRUE((*written)[0].error.message().starts_with("path is not valid utf-8: "));
  EXPECT_EQ(text("SELECT group_concat(file_id) FROM files_ext"), std::to_string(other));
  EXPECT_TRUE(search("delta").empty());
}

// Bytes that are not UTF-8 become U+FFFD, alone or in a batch beside a body
// that is stored as it is.
TEST_F(BodyTextTest, BodyBytesThatAreNotUtf8AreStoredAsReplacementCharacters) {
  const auto ws = add_workspace("w");
  const auto alone = add_file(ws, "/w/a.txt");
  const auto batched = add_file(ws, "/w/b.txt");
  const auto clean = add_file(ws, "/w/c.txt");
  const std::string bad = "caf\xE9 au lait";
  const std::string replaced = "caf\xEF\xBF\xBD au lait";
  ASSERT_TRUE(write_body(store().connection, alone, bad, "/w/a.txt"));
  const std::vector<FileBody> batch = {{batched, bad, "/w/b.txt"}, {clean, "caf\xC3\xA9 noir", "/w/c.txt"}};
  auto written = upsert_file_bodies(store().connection, batch);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_TRUE(written->empty());
  EXPECT_EQ(text(fmt::format("SELECT body FROM files_ext WHERE file_id = {}", alone)), replaced);
  EXPECT_EQ(text(fmt::format("SELECT body FROM files_ext WHERE file_id = {}", batched)), replaced);
  EXPECT_EQ(text(fmt::format("SELECT body FROM files_ext WHERE file_id = {}", clean)), "caf\xC3\xA9 noir");
  EXPECT_EQ(search("lait").size(), 2u);
  expect_index_consistent();
}

TEST_F(BodyTextTest, FailingBatchWritesNothing) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/a.txt");
  // The second entry names no file row: the foreign key fails the statement.
  const std::vector<FileBody> batch = {{id, "zeta", "/w/a.txt"}, {id + 1000, "eta", "/w/x.txt"}};
  EXPECT_FALSE(upsert_file_bodies(store().connection, batch));
  EXPECT_EQ(count("files_ext"), 0);
  expect_index_consistent();
}

// A batch longer than one statement's parameters allow is written in
// several statements and still all or nothing.
TEST_F(BodyTextTest, BatchBeyondTheParameterLimitIsAllOrNothing) {
  const auto ws = add_workspace("w");
  std::vector<FileBody> batch;
  for (int i = 0; i < 10; ++i) {
    const auto path = fmt::format("/w/{}.txt", i);
    batch.push_back({add_file(ws, path), fmt::format("body{} shared", i), path});
  }
  // Three rows of three values per statement.
  sqlite3_limit(store().connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 9);
  batch.push_back({batch.back().file_id + 1000, "no file row", "/w/x.txt"});
  EXPECT_FALSE(upsert_file_bodies(store().connection, batch));
  EXPECT_EQ(count("files_ext"), 0);

  batch.pop_back();
  batch.push_back({batch.front().file_id, "replaced last", batch.front().path});
  auto written = upsert_file_bodies(store().connection, batch);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_TRUE(written->empty());
  EXPECT_EQ(count("files_ext"), 10);
  EXPECT_EQ(search("shared").size(), 9u);
  EXPECT_EQ(search("replaced").size(), 1u);
  expect_index_consistent();
}

TEST_F(BodyTextTest, WorkspaceFilterOrderAndLimit) {
  const auto mine = add_workspace("mine");
  const auto theirs = add_workspace("theirs");
  std::vector<std::int64_t> ids;
  // File i mentions "report" i + 1 times among the same number of words, so
  // later files score better.
  for (int i = 0; i < 10; ++i) {
    const auto id = add_file(mine, fmt::format("/mine/{}.txt", i));
    std::string body;
    for (int k = 0; k < 12; ++k) body += k <= i ? "report " : "filler ";
    ASSERT_TRUE(write_body(store().connection, id, body, fmt::format("/mine/{}.txt", i)));
    ids.push_back(id);
  }
  const auto foreign = add_file(theirs, "/theirs/best.txt");
  std::string best;
  for (int k = 0; k < 12; ++k) best += "report ";
  ASSERT_TRUE(write_body(store().connection, foreign, best, "/theirs/best.txt"));

  const auto top = search("report", 3, mine);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].file_id, ids[9]);
  EXPECT_EQ(top[1].file_id, ids[8]);
  EXPECT_EQ(top[2].file_id, ids[7]);
  EXPECT_LT(top[0].score, 0);
  EXPECT_LE(top[0].score, top[1].score);
  EXPECT_LE(top[1].score, top[2].score);

  const auto everywhere = search("report", 3);
  ASSERT_FALSE(everywhere.empty());
  EXPECT_EQ(everywhere[0].file_id, foreign) << "the other workspace's better file shows without the filter";
  EXPECT_EQ(search("report", 50, theirs).size(), 1u);
  EXPECT_EQ(search("report", 50).size(), 11u);
}

TEST_F(BodyTextTest, AnyTermSearchFindsFilesHoldingOnlySomeTerms) {
  const auto ws = add_workspace("w");
  const auto other = add_workspace("o");
  const auto budget = add_file(ws, "/w/budget.txt");
  const auto plans = add_file(ws, "/w/plans.txt");
  const auto elsewhere = add_file(other, "/o/budget.txt");
  ASSERT_TRUE(write_body(store().connection, budget, "the budget for next year", "/w/budget.txt"));
  ASSERT_TRUE(write_body(store().connection, plans, "holiday planning notes", "/w/plans.txt"));
  ASSERT_TRUE(write_body(store().connection, elsewhere, "budget", "/o/budget.txt"));
  ASSERT_TRUE(search("budget plan").empty());

  auto any = search_files_fts_any_term(store().connection, "budget plan", 50, ws);
  ASSERT_TRUE(any) << any.error().message();
  std::vector<std::int64_t> ids;
  for (const auto& hit : *any) ids.push_back(hit.file_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{budget, plans}));  // "plan" is a prefix of "planning"
  auto limited = search_files_fts_any_term(store().connection, "budget plan", 1, std::nullopt);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 1u);
}

TEST_F(BodyTextTest, SnippetMarksMatchesAndCutsLongBodies) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/long.txt");
  std::string body;
  for (int i = 0; i < 40; ++i) body += i == 20 ? "needle " : fmt::format("word{} ", i);
  ASSERT_TRUE(write_body(store().connection, id, body, "/w/long.txt"));
  const auto hits = search("needle");
  ASSERT_EQ(hits.size(), 1u);
  const std::string& snippet = hits[0].snippet;
  EXPECT_NE(snippet.find("[needle]"), std::string::npos) << snippet;
  EXPECT_TRUE(snippet.starts_with("\xE2\x80\xA6")) << snippet;
  EXPECT_TRUE(snippet.ends_with("\xE2\x80\xA6")) << snippet;
}

// The snippet made from the index's hit positions is FTS5's own snippet,
// byte for byte, on bodies where its choices differ: hits far apart and
// close together, overlapping prefix phrases, sentence starts after '.' and
// ':' (the first sentence preferred), hits past the first reads of a long
// body, bodies shorter than the window, a hit in the last token before
// trailing text, and text that is not ASCII.
TEST_F(BodyTextTest, SnippetFromTheIndexEqualsFtsSnippetForEveryMatch) {
  const auto ws = add_workspace("w");
  const std::vector<std::string> words = {"alpha", "report", "budget", "travel", "notes", "figures", "plan",
                                          "planning", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "zeta"};
  const std::vector<std::string> gaps = {" ", " ", " ", ". ", ": ", "\n\n", ", ", " \xE2\x80\x94 ", ".", " (", ") "};
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  // Bodies shorter than a window up to bodies of tens of thousands of
  // tokens, whose hits lie anywhere.
  const int sizes[] = {1, 3, 11, 12, 13, 40, 200, 3000, 8000, 12000};
  int file = 0;
  for (const int size : sizes) {
    for (int variant = 0; variant < 6; ++variant) {
      std::string body = variant % 3 == 0 ? "  " : "";
      for (int k = 0; k < size; ++k) {
        // Rare words are rarer in long bodies, so hits lie far apart there.
        const std::uint32_t pick = next(size > 1000 ? 400 : 20);
        body += pick < words.size() ? words[pick] : fmt::format("w{}", pick % 50);
        body += gaps[next(static_cast<std::uint32_t>(gaps.size()))];
      }
      if (variant == 4) body += "zeta budget.\n\n";
      const auto path = fmt::format("/w/{}.txt", file++);
      ASSERT_TRUE(write_body(store().connection, add_file(ws, path), body, path));
    }
  }
  ASSERT_TRUE(register_snippet_function(store().connection));
  const char* queries[] = {"alpha",       "budget notes", "plan",  "plan planning", "zeta",
                           "caf\xC3\xA9", "\xE4\xB8\xAD", "w1",    "report figures travel", "w4 w49"};
  int compared = 0;
  for (const char* query : queries) {
    for (const int tokens : {3, 12, 40}) {
      SCOPED_TRACE(fmt::format("{} / {} tokens", query, tokens));
      auto statement = store().connection.prepare(
          "SELECT rowid, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', ?2), "
          "tarvo_snippet(files_fts, 'files_ext', 'body', '[', ']', '\xE2\x80\xA6', ?2) "
          "FROM files_fts WHERE files_fts MATCH ?1");
      ASSERT_TRUE(statement) << statement.error().message();
      ASSERT_TRUE(statement->bind_all(fts_match_expression(query), tokens));
      for (;;) {
        auto row = statement->step();
        ASSERT_TRUE(row) << row.error().message();
        if (!*row) break;
        EXPECT_EQ(statement->column_text(2), statement->column_text(1)) << "row " << statement->column_int64(0);
        ++compared;
      }
    }
    // The search makes its snippets after the match, from what the ranked
    // statement kept of it, with a tokenizer of its own.
    SCOPED_TRACE(fmt::format("{} through the search", query));
    auto fts = store().connection.prepare(
        "SELECT rowid, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', 12) FROM files_fts WHERE files_fts MATCH ?1");
    ASSERT_TRUE(fts) << fts.error().message();
    ASSERT_TRUE(fts->bind_all(fts_match_expression(query)));
    std::map<std::int64_t, std::string> expected;
    while (fts->step().value_or(false)) expected[fts->column_int64(0)] = fts->column_text(1).value_or("");
    const auto hits = search(query, 1000);
    EXPECT_EQ(hits.size(), expected.size());
    for (const auto& hit : hits) {
      EXPECT_EQ(hit.snippet, expected[hit.file_id]) << "row " << hit.file_id;
      ++compared;
    }
  }
  EXPECT_GT(compared, 400);
}

// Long bodies whose best window lies deep in: the hits alone rule out most
// sentence starts, and the snippet is still FTS5's own, byte for byte, when
// the two phrases meet only far in, when a later window holds more repeats,
// when a sentence starts at a hit, just before one or a window's width before
// it, at the hit before it or between the two, when the window lies before
// hits cut further in, when text past ASCII comes before the hits or lies at
// the window's edges, when the hits lie at the very start or end, when three
// phrases meet only once, when the body is shorter than the window, when
// hits lie closer together than a window's width (the spans before them
// overlap), when a hit at the body's start leaves its sentence start to the
// next hit, and when dense repeats early give way to the phrases meeting
// far in.
TEST_F(BodyTextTest, SnippetsOfLongBodiesWithDeepHitsEqualFtsSnippets) {
  const std::string cafe = "caf\xC3\xA9";
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
  const std::vector<PlacedWords> cases = {
      {"meet deep", {{5, "alpha"}, {900, "alpha"}, {6100, "alpha"}, {6104, "budget"}}, {6090, 6101}},
      {"repeats later", {{3, "alpha"}, {4000, "alpha"}, {4002, "alpha"}, {4003, "alpha"}, {7000, "alpha"}},
       {1, 3999, 6990}},
      {"sentence at a hit", {{2000, "alpha"}, {2001, "budget"}, {5000, "alpha"}, {5002, "budget"}}, {2000, 4999}},
      {"sentence a window before", {{30, "budget"}, {7100, "alpha"}, {7110, "budget"}}, {7060, 7090, 7099}},
      {"no sentence near", {{10, "alpha"}, {6500, "alpha"}, {6501, "budget"}}, {100, 200}},
      {"past ascii first", {{1500, "budget"}, {5200, "alpha"}, {5203, "budget"}}, {5190, 5199}, true},
      {"early window after deep cuts", {{300, "alpha"}, {302, "alpha"}, {3000, "alpha"}, {5000, "alpha"}},
       {100, 4000}},
      {"sentence at the hit before", {{400, "alpha"}, {900, "alpha"}, {3100, "budget"}}, {400}},
      {"sentence between the hits", {{400, "alpha"}, {900, "alpha"}, {3100, "budget"}}, {400, 600}},
      {"at the very start", {{0, "alpha"}, {1, "budget"}, {4000, "alpha"}, {4001, "budget"}}, {4000}},
      {"at the very end", {{2000, "budget"}, {7498, "alpha"}, {7499, "budget"}}, {7490}, false, 7500, ".\n\n"},
      {"past ascii at the window's edges",
       {{4994, cafe}, {4995, chinese}, {4999, "r\xC3\xA9sum\xC3\xA9"}, {5000, "alpha"}, {5001, "budget"},
        {5002, chinese + "alpha"}, {5006, "\xC3\xBC" "ber"}, {5007, "na\xC3\xAFve"}},
       {4990}},
      {"three phrases once", {{100, "alpha"}, {3000, "budget"}, {3005, "zeta"}, {6000, "alpha"}, {6003, "budget"},
                              {6008, "zeta"}}, {5998}},
      {"shorter than the window", {{2, "alpha"}, {4, "budget"}}, {3}, false, 5},
      {"short past ascii", {{0, cafe}, {1, "alpha"}, {3, "budget"}, {6, chinese}}, {2}, false, 7, "\xE2\x80\xA6"},
      {"hits closer than a window",
       {{2000, "alpha"}, {2003, "alpha"}, {2006, "budget"}, {2009, "alpha"}, {2012, "alpha"}, {2015, "budget"},
        {2018, "alpha"}, {4000, "alpha"}, {4004, "alpha"}, {4008, "budget"}},
       {2003, 2010, 2016, 4001}},
      {"a hit at the start, then one near it", {{0, "alpha"}, {5, "alpha"}, {3000, "alpha"}, {3001, "budget"}}, {}},
      {"dense repeats, then the phrases meet",
       {{50, "alpha"}, {52, "alpha"}, {54, "alpha"}, {56, "alpha"}, {6000, "alpha"}, {6001, "budget"},
        {7300, "budget"}, {7302, "alpha"}},
       {48, 7290, 7301}},
  };
  expect_snippets_of_fts(cases, {"alpha", "alpha budget", "budget", "alpha budget zeta"},
                         [](std::string_view query) { return query == "alpha budget zeta" ? 1 : 4; });
}

// Every hit of a body weighs in the choice of its window, however far in it
// lies, and the snippet is FTS5's own byte for byte: a body whose only hit
// lies past forty thousand tokens, hits on either side of token 8,192, an
// early hit outscored by repeats or by two phrases meeting far in, a
// sentence start just before a deep hit or a window's width before it, the
// window at the very end of a long body, text past ASCII all the way to a
// deep hit, many hits spread over the whole body with the second phrase only
// near its end, a deep window whose sentence start lies at the hit before,
// and a NUL in the window (FTS5 writes each piece of its snippet as a C
// string, so the text from a NUL to the next mark is left out).
TEST_F(BodyTextTest, DeepHitsChooseTheWindowAsInFtsSnippets) {
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
  std::map<int, std::string> spread;
  for (int k = 37; k < 30'000; k += 997) spread[k] = "alpha";
  spread[29'500] = "budget";
  const std::vector<PlacedWords> cases = {
      {"only hit deep", {{41'000, "alpha"}}, {40'990}, false, 45'000},
      {"either side of 8,192", {{8191, "alpha"}, {8192, "budget"}}, {8180}, false, 9000},
      {"just past 8,192", {{8192, "alpha"}, {8195, "budget"}}, {8193}, false, 8300},
      {"early hit, phrases meet deep", {{20, "alpha"}, {19'000, "alpha"}, {19'002, "budget"}}, {10, 18'990}, false,
       20'000},
      {"early hit, repeats deep", {{20, "alpha"}, {15'000, "alpha"}, {15'002, "alpha"}, {15'004, "alpha"}}, {},
       false, 16'000},
      {"sentence just before a deep hit", {{12'000, "alpha"}, {12'001, "budget"}}, {11'999}, false, 13'000},
      {"sentence a window before a deep hit", {{12'000, "alpha"}, {12'040, "budget"}}, {11'960, 11'989}, false,
       13'000},
      {"at the end of a long body", {{24'998, "alpha"}, {24'999, "budget"}}, {24'990}, false, 25'000, ".\n\n"},
      {"past ascii up to a deep hit", {{30'000, "alpha"}, {30'004, chinese + " budget"}}, {29'995}, true, 31'000},
      {"hits spread over the body", spread, {29'490}, false, 30'000},
      {"deep sentence start at the hit before", {{9000, "alpha"}, {9300, "alpha"}, {11'000, "budget"}}, {9000},
       false, 12'000},
      {"a NUL in a deep window", {{10'000, "alpha"}, {10'002, std::string("x\0y", 3)}, {10'004, "budget"}}, {},
       false, 10'100},
  };
  expect_snippets_of_fts(cases, {"alpha", "alpha budget", "budget"}, [](std::string_view query) {
    return query == "alpha" ? 12 : 10;
  });
  // Each body's hit is marked, where its opening window showed none before.
  for (const auto& hit : search("alpha")) {
    EXPECT_NE(hit.snippet.find("[alpha]"), std::string::npos)
        << cases[static_cast<std::size_t>(hit.file_id - 1)].name << ": " << hit.snippet;
  }
}

// Hits nearer a long body's end than its start are found by counting back
// from the end, and the snippet is still FTS5's own, byte for byte: hits
// just before the end, in text past ASCII, in the last token, early and
// late in one body, a sentence start behind hundreds of blanks, a tail
// with no ASCII separator to count back from (CJK with ideographic commas),
// or only its last byte, and a tail of combining marks and punctuation that
// holds no token.
TEST_F(BodyTextTest, HitsNearALongBodysEndHaveFtsSnippets) {
  std::string cjk_tail;
  for (int k = 0; k < 8000; ++k) cjk_tail += "å­ã";
  std::string marks_tail;
  for (int k = 0; k < 3000; ++k) marks_tail += " Ì!?";
  const std::vector<PlacedWords> cases = {
      {"just before the end", {{29'900, "alpha"}, {29'905, "budget"}}, {29'890}, false, 30'000},
      {"past ascii near the end", {{29'900, "alpha"}, {29'930, "budget"}}, {29'920}, true, 30'000, "",
       {"ÑÐ»Ð¾Ð²Ð¾", "nÃ¸"}},
      {"the last token", {{14'000, "budget"}, {14'999, "alpha"}}, {}, false, 15'000},
      {"early and late", {{100, "alpha"}, {29'950, "budget"}, {29'952, "alpha"}}, {29'940}, false, 30'000},
      {"blanks before a sentence start", {{29'000, std::string(600, ' ') + "alpha"}, {29'003, "budget"}}, {29'000},
       false, 30'000},
      {"no ascii separator in the tail", {{30'000, "alpha"}, {30'050, "budget"}}, {30'040}, false, 30'100, cjk_tail},
      {"one ascii separator, the body's last byte", {{30'000, "alpha"}, {30'050, "budget"}}, {30'040}, false, 30'100,
       cjk_tail + " "},
      {"a tail of marks and punctuation", {{19'990, "alpha"}, {19'995, "budget"}}, {19'980}, false, 20'000,
       marks_tail},
  };
  expect_snippets_of_fts(cases, {"alpha", "budget", "alpha budget"}, [](std::string_view) { return 8; });
}

// Words with accents and of other scripts, found deep in bodies of any
// script, have FTS5's own snippets: Latin with diacritics, Cyrillic, Greek,
// CJK, emoji and combining marks as the filler, the hits deep in it, and
// the search's snippets the same as the statement's.
TEST_F(BodyTextTest, SnippetsOfWordsPastAsciiDeepInEveryScriptEqualFtsSnippets) {
  const std::string moscow = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0";
  const std::string size = "Gr\xC3\xB6\xC3\x9F" "e";
  const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string o_slash = "\xC3\xB8";
  const std::string jose = "Jos\xC3\xA9 Mart\xC3\xAD";
  const std::map<int, std::string> deep = {{40, o_slash},      {5200, moscow},  {5201, size}, {5204, japan},
                                           {5206, o_slash},    {5210, "\xC3\x9F"},  {6400, jose}, {7300, moscow}};
  const std::vector<PlacedWords> cases = {
      {"latin with diacritics", deep, {5190, 6399}, false, 7500, "", {"stra\xC3\x9F" "e", "fa\xC3\xA7" "ade", "n\xC3\xB8"}},
      {"cyrillic", deep, {5199}, false, 7500, "", {"\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE", "\xD0\xB4\xD0\xBE\xD0\xBC"}},
      {"greek", deep, {3000}, false, 7500, "", {"\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82"}},
      {"cjk", deep, {5100}, false, 7500, "", {"\xE5\xAD\x97", "\xE3\x81\x8B\xE3\x81\xAA"}},
      {"emoji between words", deep, {}, false, 7500, "", {"\xF0\x9F\x8E\x89", "x\xF0\x9F\x98\x80y"}},
      {"combining marks", deep, {5203}, false, 7500, "", {"e\xCC\x81", "\xCC\x81", "a\xCC\x8A\xCC\x81"}},
  };
  expect_snippets_of_fts(cases, {"\xC3\xB8", "\xC3\x9F", "Gr\xC3\xB6\xC3\x9F" "e", "Jos\xC3\xA9 Mart\xC3\xAD",
                                 "\xE6\x97\xA5\xE6\x9C\xAC", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
                         [](std::string_view) { return 6; });
}

// A long body's snippet is made around its hits however far in they lie:
// of a body with an early and a deep hit the early one wins, as in FTS5,
// and a body whose only hit lies deep shows it, not its opening.
TEST_F(BodyTextTest, ASnippetOfALongBodyShowsItsHitHoweverDeep) {
  const auto ws = add_workspace("w");
  const auto body_of = [](std::initializer_list<int> needles) {
    std::string body;
    for (int k = 0; k < 20'000; ++k) {
      const bool needle = std::find(needles.begin(), needles.end(), k) != needles.end();
      body += needle ? "needle" : fmt::format("word{}", k % 97);
      body += k % 40 == 39 ? ". " : " ";
    }
    return body;
  };
  const auto early = add_file(ws, "/w/early.txt");
  ASSERT_TRUE(write_body(store().connection, early, body_of({150, 15'000}), "/w/early.txt"));
  const auto deep = add_file(ws, "/w/deep.txt");
  ASSERT_TRUE(write_body(store().connection, deep, body_of({15'000}), "/w/deep.txt"));
  std::map<std::int64_t, std::string> snippets;
  for (const auto& hit : search("needle")) snippets[hit.file_id] = hit.snippet;
  ASSERT_EQ(snippets.size(), 2u);
  EXPECT_NE(snippets[early].find("word52 [needle] word54"), std::string::npos) << snippets[early];
  EXPECT_NE(snippets[deep].find("[needle]"), std::string::npos) << snippets[deep];
  EXPECT_FALSE(snippets[deep].starts_with("word0 word1 ")) << snippets[deep];
  auto fts = store().connection.prepare(
      "SELECT rowid, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', 12) FROM files_fts WHERE files_fts MATCH ?1");
  ASSERT_TRUE(fts && fts->bind_all(fts_match_expression("needle")));
  int compared = 0;
  while (fts->step().value_or(false)) {
    EXPECT_EQ(snippets[fts->column_int64(0)], fts->column_text(1).value_or("")) << "row " << fts->column_int64(0);
    ++compared;
  }
  EXPECT_EQ(compared, 2);
}

TEST_F(BodyTextTest, PrefixAndStemmedFormsMatch) {
  const auto ws = add_workspace("w");
  const auto id = add_file(ws, "/w/a.txt");
  ASSERT_TRUE(write_body(store().connection, id, "Running the e-mail migrations", "/w/a.txt"));
  struct Case {
    const char* query;
    bool found;
  };
  const Case cases[] = {{"runs", true},   {"migr", true},     {"e-mail", true},
                        {"email", false}, {"mail run", true}, {"running NOT", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(search(c.query).size(), c.found ? 1u : 0u);
  }
}

// Snippets are made for the kept rows only; the hits must be exactly those of
// the statement that makes a snippet for every match and then ranks: same
// rows, same order (ties included), same texts.
TEST_F(BodyTextTest, HitsEqualTheSnippetForEveryMatchStatement) {
  const auto mine = add_workspace("mine");
  const auto theirs = add_workspace("theirs");
  const std::vector<std::string> words = {"alpha", "report", "budget", "travel", "notes", "figures", "plan"};
  for (int i = 0; i < 120; ++i) {
    const auto workspace = i % 3 == 0 ? theirs : mine;
    const auto path = fmt::format("/{}/{}.txt", workspace == mine ? "mine" : "theirs", i);
    const auto id = add_file(workspace, path);
    std::string body;
    // Every fifth body repeats an earlier one, so equal scores occur.
    const int seed = i % 5 == 0 ? 0 : i;
    for (int k = 0; k < 30 + seed % 17; ++k) body += words[(seed * 5 + k * k) % words.size()] + " ";
    ASSERT_TRUE(write_body(store().connection, id, body, path));
  }
  // Long bodies whose hits lie at the very start, in the middle past a
  // sentence end, or at the very end before trailing punctuation; non-ASCII
  // text and paths; a body that repeats another under a path of other
  // letters; and a file whose only "zeppelin" is in its path.
  std::string filler;
  for (int k = 0; k < 3000; ++k) filler += words[(k * 3 + k / 7) % words.size()] + (k % 50 == 49 ? ". " : " ");
  const std::vector<std::pair<std::string, std::string>> extra = {
      {"/mine/long-start.txt", "horizon quarry " + filler},
      {"/mine/long-end.txt", filler + "quarry horizon.\n\n"},
      {"/theirs/long-middle.txt", filler + "End of part. Horizon quarry here: " + filler},
      {"/mine/caf\xC3\xA9 \xC3\xBC.txt",
       "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xBC" "ber na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 quarry"},
      {"/theirs/\xE6\x96\x87\xE6\xA1\xA3.txt",
       "\xE2\x80\x9C\xC3\x9C" "ber\xE2\x80\x9D \xE2\x80\x94 horizon \xE4\xB8\xAD\xE6\x96\x87 plan"},
      {"/mine/zeppelin.txt", "alpha report without the path word"},
      {"/mine/copy-of-long-start.txt", "horizon quarry " + filler},
  };
  for (const auto& [path, body] : extra) {
    const auto id = add_file(path.starts_with("/mine/") ? mine : theirs, path);
    ASSERT_TRUE(write_body(store().connection, id, body, path));
  }
  const auto every_match = [&](const std::string& expression, std::int64_t limit,
                               std::optional<std::int64_t> workspace) {
    auto statement = store().connection.prepare(
        "SELECT rowid, files_fts.path, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', 12) AS snip, "
        "bm25(files_fts) AS score FROM files_fts WHERE files_fts MATCH ?1 "
        "AND (?3 IS NULL OR rowid IN (SELECT f.id FROM files f JOIN roots r ON r.id = f.root_id "
        "WHERE r.workspace_id = ?3)) ORDER BY score ASC LIMIT ?2");
    EXPECT_TRUE(statement && statement->bind_all(expression, limit, workspace));
    std::vector<SearchHit> hits;
    while (statement && statement->step().value_or(false)) {
      hits.push_back({statement->column_int64(0), statement->column_text(1).value_or(""),
                      statement->column_text(2).value_or(""), statement->column_double(3)});
    }
    return hits;
  };
  struct Case {
    const char* query;
    std::int64_t limit;
    std::optional<std::int64_t> workspace;
  };
  const Case cases[] = {{"report", 20, std::nullopt}, {"report", 1000, std::nullopt}, {"budget travel", 7, mine},
                        {"fig", 20, theirs},          {"alpha notes", 3, std::nullopt}, {"missing", 20, std::nullopt},
                        {"horizon", 20, std::nullopt}, {"quarry horizon", 2, mine}, {"horizon qua", 1000, theirs},
                        {"uber", 20, std::nullopt}, {"caf\xC3\xA9 cr", 5, mine}, {"\xE4\xB8\xAD", 20, std::nullopt},
                        {"plan hor", 1000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto expected = every_match(fts_match_expression(c.query), c.limit, c.workspace);
    EXPECT_EQ(search(c.query, c.limit, c.workspace), expected);
    if (std::string_view(c.query) != "missing") {
      EXPECT_FALSE(expected.empty());
    }
  }
  // The any-term search shares the two statements.
  for (const char* query : {"zeppelin quarry", "uber notes", "horizon fig"}) {
    SCOPED_TRACE(query);
    const auto expected = every_match(fts_any_term_expression(query), 30, std::nullopt);
    auto hits = search_files_fts_any_term(store().connection, query, 30, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(*hits, expected);
    EXPECT_FALSE(expected.empty());
  }
  // The path is stored but not indexed: a word only in a path finds nothing.
  EXPECT_TRUE(every_match(fts_match_expression("zeppelin"), 20, std::nullopt).empty());
  EXPECT_TRUE(search("zeppelin").empty());
}

// The batch write and one write per file leave the same bodies and the same
// search results.
TEST_F(BodyTextTest, BatchWriteEqualsOneWritePerFile) {
  auto second = store::open_store_at(dir_ / "per_row.db");
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(store::migrate_store(*second));

  const std::vector<std::string> words = {"invoice", "budget", "travel", "report", "meeting", "draft",
                                          "summary", "plan",   "memo",   "notes",  "letter",  "contract"};
  std::vector<FileBody> bodies;
  for (int i = 0; i < 400; ++i) {
    const std::string path = fmt::format("/w/{}/f{}.txt", i % 7, i);
    for (auto* connection : {&store().connection, &second->connection}) {
      ASSERT_TRUE(connection->execute(
          "INSERT INTO workspaces(name, created_at) SELECT 'w', 0 WHERE NOT EXISTS (SELECT 1 FROM workspaces)"));
      ASSERT_TRUE(connection->execute(
          "INSERT INTO roots(workspace_id, path, added_at) SELECT 1, '/w', 0 WHERE NOT EXISTS (SELECT 1 FROM roots)"));
      ASSERT_TRUE(connection->execute("INSERT INTO files(root_id, path, indexed_at) VALUES (1, ?1, 0)", path));
    }
    std::string body;
    for (int k = 0; k < 5 + i % 11; ++k) body += words[(i * 7 + k * k) % words.size()] + " ";
    bodies.push_back({i + 1, body + "\xE2\x80\x9Cquoted\xE2\x80\x9D \\ \"x\"\n", path});
  }
  // A later entry for the same file replaces an earlier one.
  bodies.push_back({5, "replacement body", "/w/5/f4.txt"});

  auto batch = upsert_file_bodies(store().connection, bodies);
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_TRUE(batch->empty());
  for (const auto& body : bodies) {
    ASSERT_TRUE(write_body(second->connection, body.file_id, body.body, body.path));
  }

  const auto dump = "SELECT file_id || '|' || body || '|' || path FROM files_ext ORDER BY file_id";
  EXPECT_EQ(store::probe::rows(store().connection, dump), store::probe::rows(second->connection, dump));
  for (const char* query : {"invoice", "budget travel", "quoted", "replacement", "repo", "x"}) {
    SCOPED_TRACE(query);
    auto from_batch = search_files_fts(store().connection, query, 1000, std::nullopt);
    auto from_rows = search_files_fts(second->connection, query, 1000, std::nullopt);
    ASSERT_TRUE(from_batch && from_rows);
    EXPECT_FALSE(from_batch->empty());
    EXPECT_EQ(*from_batch, *from_rows);
  }
  expect_index_consistent();
}

}  // namespace
}  // namespace tarvo::search
