/*
 * Runs the outline, unit-reading and search tools against an in-memory index and a real store that
 * holds two workspaces with one file each. The store decides whether the current workspace scope
 * may see a file, and FakeStructuredIndex supplies the content. Its request counter shows whether
 * a refusal happened before the index was reached. The tests pin paging, character budgets,
 * fallback values and exact error texts. A scope has to be active around each call; the fixture
 * opens one for workspace 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assistant/chat/executors/documents/document_outline_executor.hpp"
#include "assistant/chat/executors/documents/read_document_units_executor.hpp"
#include "assistant/chat/executors/documents/search_document_units_executor.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/thread_scope.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A structured index held in memory: one document per file id, with the
// range checks of the real index and a count of the requests it answered.
class FakeStructuredIndex final : public StructuredIndex {
 public:
  struct Document {
    DocumentOutline outline{};
    std::vector<documents::DocumentUnit> units{};
    std::vector<documents::SearchHit> hits{};
  };

  // Stamps the file id and unit count into the outline, so tests need not keep them in step with
  // the units. Adding an id again replaces its document.
  void add(std::int64_t file_id, Document document) {
    document.outline.file_id = file_id;
    // Has to come before the move below, which empties the units.
    document.outline.unit_count = static_cast<std::uint32_t>(document.units.size());
    documents_[file_id] = std::move(document);
  }

  tl::expected<DocumentOutline, store::StoreError> load_document_outline(store::Connection&,
                                                                         std::int64_t file_id) const override {
    // Counted before the lookup, so a request that ends in an error still counts as asking the
    // index.
    ++requests;
    const Document* document = find(file_id);
    if (document == nullptr) return tl::unexpected(not_found(file_id));
    return document->outline;
  }

  tl::expected<std::vector<documents::DocumentUnit>, store::StoreError> load_file_units_range(
      store::Connection&, std::int64_t file_id, std::uint32_t start, std::uint32_t end) const override {
    ++requests;
    // At most 10 units, as both ends are included. Testing start > end first matters: the
    // subtraction is unsigned and would otherwise wrap around.
    if (start < 1 || start > end || end - start > 9) {
      return tl::unexpected(store::StoreError::other("request 1 to 10 consecutive units with 1-based numbers"));
    }
    const Document* document = find(file_id);
    if (document == nullptr) return tl::unexpected(not_found(file_id));
    // With four units a request for 4 to 5 is refused as a whole instead of being cut down to unit
    // 4.
    if (end > document->units.size()) {
      return tl::unexpected(store::StoreError::other("requested unit range is outside the document"));
    }
    // Turns 1-based inclusive numbers into a half-open range: 2 to 3 becomes begin + 1 up to begin
    // + 3, the elements at 1 and 2.
    return std::vector<documents::DocumentUnit>(document->units.begin() + (start - 1), document->units.begin() + end);
  }

  tl::expected<std::vector<documents::SearchHit>, store::StoreError> search_file_units(store::Connection&, std::int64_t file_id,
                                                                            std::string_view query,
                                                                            std::uint64_t limit) const override {
    ++requests;
    // Copied because the view may point into arguments that are gone by the time the test looks.
    last_query = std::string(query);
    last_limit = limit;
    const Document* document = find(file_id);
    if (document == nullptr) return tl::unexpected(not_found(file_id));
    // Query and limit do not affect the answer; tests read them back from last_query and
    // last_limit.
    return document->hits;
  }

  // Mutable because the interface methods are const. Tests set it to zero before a call whose
  // index use they check.
  mutable int requests = 0;
  mutable std::string last_query;
  mutable std::uint64_t last_limit = 0;

 private:
  const Document* find(std::int64_t file_id) const {
    const auto found = documents_.find(file_id);
    return found == documents_.end() ? nullptr : &found->second;
  }
  // The same wording the tools use for a file outside the scope, so only the request counter tells
  // the two refusals apart.
  static store::StoreError not_found(std::int64_t file_id) {
    return store::StoreError::other("indexed file " + std::to_string(file_id) + " not found");
  }

  std::map<std::int64_t, Document> documents_;
};

documents::DocumentUnit unit(std::uint32_t number, std::string text) {
  return documents::DocumentUnit{.label = "p. " + std::to_string(number), .number = number, .text = std::move(text),
                      .title = "Page " + std::to_string(number)};
}

// `count` characters, every seventh of them the three-byte "€", so byte and
// character positions differ and a cut inside a character would show.
std::vector<std::string> numbered_characters(std::size_t count) {
  // One string for each character, so an index here is a character position whatever the byte
  // length.
  std::vector<std::string> characters;
  characters.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Index 6 is "€", index 7 is "h" and index 13 is "€" again; the other positions follow the
    // alphabet by i % 26.
    characters.push_back(i % 7 == 6 ? std::string("\u20ac") : std::string(1, static_cast<char>('a' + i % 26)));
  }
  return characters;
}

// Joins the characters from `from` up to but not including `to`, both counted in characters.
std::string join(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += characters[i];
  return text;
}

class DocumentUnitToolsTest : public testing::ChatStoreTest {
 protected:
  // File 7 under a root of workspace 1, file 8 under a root of workspace 2.
  void SetUp() override {
    testing::ChatStoreTest::SetUp();
    ASSERT_TRUE(connection().execute_batch(
        "INSERT INTO workspaces(id, name, created_at) VALUES (1, 'one', 0), (2, 'two', 0);"
        "INSERT INTO roots(id, workspace_id, path, added_at) VALUES (11, 1, '/data/one', 0), (12, 2, '/data/two', 0);"
        "INSERT INTO files(id, root_id, path, indexed_at) VALUES (7, 11, '/data/one/report.pdf', 0),"
        " (8, 12, '/data/two/secret.pdf', 0);"));
    // From here on file 7 can be seen and file 8 cannot, unless a test opens another scope.
    scope_.emplace(1);
  }
  void TearDown() override {
    // Ends the scope before the base fixture is torn down, the reverse of the order in SetUp.
    scope_.reset();
    testing::ChatStoreTest::TearDown();
  }

  json read(const json& arguments) { return expect_ok(run_read_document_units_on(index_, connection(), arguments)); }

  static json expect_ok(const tl::expected<json, std::string>& result) {
    // An expectation instead of an assertion, as gtest's fatal assertions cannot be used in a
    // function that returns a value. After a failure the caller gets a null json.
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  FakeStructuredIndex index_;
  // Optional so that the guard can be opened in SetUp and closed in TearDown instead of living as
  // long as the fixture.
  std::optional<documents::WorkspaceScopeGuard> scope_;
};

// A unit of 100000 characters comes back in pieces of at most 40000, and next_offset_chars gives
// the offset for the next call.
TEST_F(DocumentUnitToolsTest, LongSingleUnitIsReadInBudgetSizedSlices) {
  const std::vector<std::string> characters = numbered_characters(100000);
  // The long text is unit 2, so a read that ignored start would return "first" and fail.
  index_.add(7, {.outline = {.path = "/data/one/report.pdf", .unit_kind = "page"},
                 .units = {unit(1, "first"), unit(2, join(characters, 0, characters.size()))}});
  struct Case {
    std::uint64_t offset_chars;
    std::size_t returned;
    json next_offset_chars;
    bool truncated;
  };
  // The last slice starts at 80000 and has only 20000 characters left, so it ends the unit: no
  // next offset and not truncated.
  const Case cases[] = {{0, 40000, 40000, true}, {40000, 40000, 80000, true}, {80000, 20000, nullptr, false}};
  for (const Case& c : cases) {
    const json result = read({{"file_id", 7}, {"start", 2}, {"end", 2}, {"offset_chars", c.offset_chars}});
    SCOPED_TRACE(c.offset_chars);
    ASSERT_EQ(result.at("units").size(), 1u);
    const std::string text = result.at("units")[0].at("text");
    // Counts code points. A budget measured in bytes would return fewer characters, since each "€"
    // takes three bytes.
    EXPECT_EQ(common::scalar_count(text), c.returned);
    EXPECT_EQ(text, join(characters, c.offset_chars, c.offset_chars + c.returned));
    EXPECT_EQ(result.at("next_offset_chars"), c.next_offset_chars);
    EXPECT_EQ(result.at("truncated"), c.truncated);
    // Null even when the text was cut: within a single unit the reader goes on by offset, not by
    // unit number.
    EXPECT_EQ(result.at("next_unit"), nullptr);
    EXPECT_EQ(result.at("units")[0].at("label"), "p. 2");
  }
  // Leaving out offset_chars is accepted; this read checks the fields that describe the file.
  const json first = read({{"file_id", 7}, {"start", 2}, {"end", 2}});
  EXPECT_EQ(first.at("file_id"), 7);
  EXPECT_EQ(first.at("path"), "/data/one/report.pdf");
  EXPECT_EQ(first.at("unit_kind"), "page");
}

// Several units are filled in order from one budget of 40000 characters, and next_unit names the
// unit to read again or next.
TEST_F(DocumentUnitToolsTest, UnitRangesShareOneBudget) {
  struct Case {
    const char* name;
    std::vector<std::size_t> unit_lengths;
    std::uint32_t start, end;
    std::uint64_t offset_chars;
    std::vector<std::size_t> returned;  // characters of each returned unit
    bool truncated;
    json next_unit;
  };
  // 30000 characters of unit 1 leave 10000 for unit 2, which is cut, so next_unit is 2 and not 3.
  // When unit 1 uses exactly 40000, unit 2 is left out instead of being returned empty. An offset
  // equal to the unit's length is valid and gives one unit with empty text.
  const Case cases[] = {
      {"three units of 30000", {30000, 30000, 30000}, 1, 3, 0, {30000, 10000}, true, 2},
      {"a unit that fills the budget", {40000, 10}, 1, 2, 0, {40000}, true, 2},
      {"all within the budget", {100, 200, 300}, 1, 3, 0, {100, 200, 300}, false, nullptr},
      {"the offset at the very end", {50}, 1, 1, 50, {0}, false, nullptr},
      {"a later start", {10, 20, 30}, 2, 3, 0, {20, 30}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<documents::DocumentUnit> units;
    for (std::size_t i = 0; i < c.unit_lengths.size(); ++i) {
      units.push_back(unit(static_cast<std::uint32_t>(i + 1), join(numbered_characters(c.unit_lengths[i]), 0,
                                                                   c.unit_lengths[i])));
    }
    // Replaces the document of the previous case under the same id.
    index_.add(7, {.outline = {.path = "/data/one/report.pdf", .unit_kind = "page"}, .units = units});
    const json result =
        read({{"file_id", 7}, {"start", c.start}, {"end", c.end}, {"offset_chars", c.offset_chars}});
    ASSERT_EQ(result.at("units").size(), c.returned.size());
    for (std::size_t i = 0; i < c.returned.size(); ++i) {
      // Numbers stay those of the document, so a read from 2 returns 2 and 3, not 1 and 2.
      EXPECT_EQ(result.at("units")[i].at("number"), c.start + i);
      EXPECT_EQ(common::scalar_count(result.at("units")[i].at("text").get<std::string>()), c.returned[i]);
    }
    EXPECT_EQ(result.at("truncated"), c.truncated);
    EXPECT_EQ(result.at("next_unit"), c.next_unit);
    // Null even where unit 2 was cut: a range read continues by unit number, and the cut unit is
    // then read from its beginning.
    EXPECT_EQ(result.at("next_offset_chars"), nullptr);
  }
}

TEST_F(DocumentUnitToolsTest, RefusedReadsNameTheirReason) {
  index_.add(7, {.outline = {.path = "/data/one/report.pdf", .unit_kind = "slide"},
                 .units = {unit(1, "one"), unit(2, "two"), unit(3, "three"), unit(4, "four")}});
  // index_asked separates refusals made by the tool itself from those that needed the index.
  struct Case {
    const char* arguments;
    const char* error;
    bool index_asked;
  };
  // 4294967296 is 2^32, one more than a 32-bit unit number can hold, and is refused instead of
  // wrapping to 0. 7.0 is a floating-point number in JSON, so it is no valid id. Offset 6 lies
  // beyond the five characters of "three", which is known only after the unit is loaded. Id -3 is
  // well formed but has no file row, so it fails before the index is asked.
  const Case cases[] = {
      {R"({"file_id":7,"start":2,"end":3,"offset_chars":10})", "offset_chars requires a single unit", false},
      {R"({"start":1,"end":1})", "file_id is required", false},
      {R"({"file_id":"7","start":1,"end":1})", "file_id is required", false},
      {R"({"file_id":7.0,"start":1,"end":1})", "file_id is required", false},
      {R"({"file_id":7,"end":1})", "start is required", false},
      {R"({"file_id":7,"start":-1,"end":1})", "start is required", false},
      {R"({"file_id":7,"start":1.5,"end":1})", "start is required", false},
      {R"({"file_id":7,"start":4294967296,"end":1})", "start exceeds supported range", false},
      {R"({"file_id":7,"start":1})", "end is required", false},
      {R"({"file_id":7,"start":1,"end":4294967296})", "end exceeds supported range", false},
      {R"({"file_id":7,"start":3,"end":3,"offset_chars":6})", "offset_chars exceeds unit length", true},
      {R"({"file_id":7,"start":0,"end":1})", "request 1 to 10 consecutive units with 1-based numbers", true},
      {R"({"file_id":7,"start":4,"end":5})", "requested unit range is outside the document", true},
      {R"({"file_id":-3,"start":1,"end":1})", "indexed file -3 not found", false},
  };
  for (const Case& c : cases) {
    index_.requests = 0;
    const auto result = run_read_document_units_on(index_, connection(), json::parse(c.arguments));
    ASSERT_FALSE(result) << c.arguments;
    EXPECT_EQ(result.error(), c.error) << c.arguments;
    EXPECT_EQ(index_.requests > 0, c.index_asked) << c.arguments;
  }
  // The single-unit form of the refused range reads.
  EXPECT_EQ(read({{"file_id", 7}, {"start", 2}, {"end", 3}, {"offset_chars", 0}}).at("units").size(), 2u);
}

// Sections come in pages: 100 by default, at least 1 and at most 200, with next_offset null once
// the end is reached.
TEST_F(DocumentUnitToolsTest, OutlineIsPagedBySections) {
  FakeStructuredIndex::Document document{.outline = {.path = "/data/one/book.epub", .unit_kind = "chapter"}};
  for (std::uint32_t id = 1; id <= 250; ++id) {
    // Ids follow the position, so a page at offset n has to begin with id n + 1. Section 1 is the
    // parent of all the others.
    document.outline.sections.push_back(OutlineSection{.id = id,
                                                       .parent_id = id == 1 ? std::nullopt : std::optional(1u),
                                                       .level = id == 1 ? 1u : 2u,
                                                       .title = "Section " + std::to_string(id),
                                                       .start_unit = id,
                                                       .end_unit = id,
                                                       .source = "heading"});
  }
  // One unit against 250 sections, so the two counts cannot be mistaken for each other in the
  // output.
  document.units = {unit(1, "x")};
  index_.add(7, document);
  struct Case {
    const char* arguments;
    std::size_t count;
    json first_id;
    json next_offset;
  };
  // Offset 150 with limit 100 ends exactly at 250 and therefore has no next page. The largest
  // 64-bit offset has to give an empty page, so adding the limit must not wrap around. A negative
  // offset and a limit given as text fall back to 0 and 100 instead of failing.
  const Case cases[] = {
      {R"({"file_id":7})", 100, 1, 100},
      {R"({"file_id":7,"offset":200})", 50, 201, nullptr},
      {R"({"file_id":7,"limit":0})", 1, 1, 1},
      {R"({"file_id":7,"limit":1000})", 200, 1, 200},
      {R"({"file_id":7,"offset":150,"limit":100})", 100, 151, nullptr},
      {R"({"file_id":7,"offset":250})", 0, nullptr, nullptr},
      {R"({"file_id":7,"offset":18446744073709551615})", 0, nullptr, nullptr},
      {R"({"file_id":7,"offset":-5,"limit":"3"})", 100, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const json result = expect_ok(run_document_outline_on(index_, connection(), json::parse(c.arguments)));
    EXPECT_EQ(result.at("section_count"), 250);
    ASSERT_EQ(result.at("sections").size(), c.count);
    // An empty page has no first element to read, so null stands for it.
    EXPECT_EQ(c.count == 0 ? json(nullptr) : result.at("sections")[0].at("id"), c.first_id);
    EXPECT_EQ(result.at("next_offset"), c.next_offset);
  }
  const json first = expect_ok(run_document_outline_on(index_, connection(), {{"file_id", 7}, {"limit", 2}}));
  // nlohmann::json keeps object keys sorted, so the dumped text is stable and fixes field names,
  // null values and nesting at once.
  EXPECT_EQ(first.dump(),
            R"({"file_id":7,"next_offset":2,"path":"/data/one/book.epub","section_count":250,"sections":[)"
            R"({"end_unit":1,"id":1,"level":1,"parent_id":null,"source":"heading","start_unit":1,"title":"Section 1"},)"
            R"({"end_unit":2,"id":2,"level":2,"parent_id":1,"source":"heading","start_unit":2,"title":"Section 2"}],)"
            R"("unit_count":1,"unit_kind":"chapter"})");
}

// The tool hands the query and limit on without judging them; only a missing or non-text query is
// refused.
TEST_F(DocumentUnitToolsTest, SearchPassesQueryAndLimitToTheIndex) {
  index_.add(7, {.outline = {.path = "/data/one/report.pdf", .unit_kind = "page"},
                 .units = {unit(1, "x")},
                 .hits = {documents::SearchHit{.label = "p. 3", .number = 3, .score = -2.5, .snippet = "the [net] …", .title = "T"}}});
  struct Case {
    const char* arguments;
    std::string query;
    std::uint64_t limit;
  };
  // The limit is 5 when absent or negative, while 0 and 50 pass through unchanged. A blank query
  // is neither trimmed nor refused.
  const Case cases[] = {
      {R"({"file_id":7,"query":"net income"})", "net income", 5},
      {R"({"file_id":7,"query":"  ","limit":0})", "  ", 0},
      {R"({"file_id":7,"query":"?!","limit":50})", "?!", 50},
      {R"({"file_id":7,"query":"x","limit":-1})", "x", 5},
  };
  for (const Case& c : cases) {
    const json result = expect_ok(run_search_document_units_on(index_, connection(), json::parse(c.arguments)));
    EXPECT_EQ(index_.last_query, c.query) << c.arguments;
    EXPECT_EQ(index_.last_limit, c.limit) << c.arguments;
    // The same text for each case, since the fake returns its hit regardless of the query; it also
    // shows that "…" is written unescaped.
    EXPECT_EQ(result.dump(),
              R"({"file_id":7,"hits":[{"label":"p. 3","number":3,"score":-2.5,"snippet":"the [net] …","title":"T"}]})");
  }
  for (const char* arguments : {R"({"file_id":7})", R"({"file_id":7,"query":3})"}) {
    const auto result = run_search_document_units_on(index_, connection(), json::parse(arguments));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "query is required");
  }
}

// A file of another workspace is "not found" to all three tools, without
// the index being asked; the same file is served when the turn's scope
// covers it.
TEST_F(DocumentUnitToolsTest, FilesOutsideTheTurnsRootsAreNotFound) {
  // Both files are in the index, so a refusal of file 8 can come only from the scope check.
  for (const std::int64_t id : {7, 8}) {
    index_.add(id, {.outline = {.path = "/p", .unit_kind = "page"}, .units = {unit(1, "text")}});
  }
  using Run = tl::expected<json, std::string> (*)(const StructuredIndex&, store::Connection&, const json&);
  // The three tools share one signature, which lets a plain function pointer run them all through
  // the same checks.
  const std::pair<Run, json> tools[] = {
      {run_document_outline_on, {{"file_id", 8}}},
      {run_read_document_units_on, {{"file_id", 8}, {"start", 1}, {"end", 1}}},
      {run_search_document_units_on, {{"file_id", 8}, {"query", "text"}}},
  };
  struct Scope {
    std::optional<std::int64_t> workspace;
    bool served;
  };
  // Having no value and kNoWorkspaceScope are opposites: std::nullopt lifts the restriction and
  // serves the file, while kNoWorkspaceScope covers no workspace and refuses it.
  const Scope scopes[] = {{1, false}, {documents::kNoWorkspaceScope, false}, {2, true}, {std::nullopt, true}};
  for (const Scope& scope : scopes) {
    // Takes the place of the fixture's scope for workspace 1 until the end of this round.
    documents::WorkspaceScopeGuard guard(scope.workspace);
    for (const auto& [run, arguments] : tools) {
      index_.requests = 0;
      const auto result = run(index_, connection(), arguments);
      SCOPED_TRACE(arguments.dump() + " in scope " + (scope.workspace ? std::to_string(*scope.workspace) : "none"));
      EXPECT_EQ(bool(result), scope.served);
      // A refused call must leave the counter at 0, so no content is loaded for a file the scope
      // does not cover.
      EXPECT_EQ(index_.requests > 0, scope.served);
      if (!scope.served) {
        EXPECT_EQ(result.error(), "indexed file 8 not found");
      }
    }
  }
  // An id with no file row at all reads the same.
  const auto missing = run_document_outline_on(index_, connection(), {{"file_id", 99}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "indexed file 99 not found");
}

}  // namespace
}  // namespace tarvo::assistant
