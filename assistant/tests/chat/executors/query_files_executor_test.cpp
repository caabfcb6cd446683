/*
 * Calls `run_query_files` on index rows inserted straight into a test store and compares the JSON
 * pages it returns. The fixture keeps a workspace scope open for the life of the test, so the
 * search takes its roots from that scope and not from the arguments; some tests nest further
 * guards to change it. `index` writes the rows and `page` squeezes an answer, or an error, into
 * one string, which lets tables of cases cover paging, filters and roots. Other tests read the raw
 * JSON, or make real files and links where identity on disk matters.
 */
#include "assistant/chat/executors/query_files_executor.hpp"

#include "documents/files/thread_scope.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Whole seconds since the epoch, the unit the `mtime` values need when `modified_within_days` is
// compared with the clock. Tests without an age filter use small fixed numbers instead.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Workspace 1 holds the root w, workspace 2 the root v; the turn runs in
// workspace 1, so rows under v, and under the private folder itself, lie
// outside its roots. Index rows are written straight into the store; their
// files exist on disk only where a test makes them.
class QueryFilesTest : public testing::ChatStoreTest {
 protected:
  // `base_` must be set before `w()` and `v()` are used, as both build on it. It is made canonical
  // so that a symlink in the temporary folder's own path cannot make expected paths differ from
  // resolved ones.
  void SetUp() override {
    ChatStoreTest::SetUp();
    base_ = fs::canonical(temp_.path());
    fs::create_directories(w());
    fs::create_directories(v());
    for (int id : {1, 2}) {
      ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (?1, ?2, 0)", id,
                                       fmt::format("ws {}", id)));
    }
    w_root_ = add_root(1, w());
    v_root_ = add_root(2, v());
  }

  fs::path w() const { return base_ / "w"; }
  fs::path v() const { return base_ / "v"; }

  // Uses `EXPECT_TRUE` because the `ASSERT_` macros return without a value and so do not compile
  // in a function that returns one. The row id has to be read before the next insert replaces it.
  std::int64_t add_root(int workspace, const fs::path& path) {
    EXPECT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (?1, ?2, 0)", workspace,
                                     path.string()));
    return connection().last_insert_rowid();
  }

  // Callers name just the fields a test cares about. Designated initialisers must keep this
  // declaration order, so moving a field breaks the calls.
  struct Row {
    fs::path path;
    std::int64_t size = 100;
    std::int64_t mtime = 1000;
    // Left empty, the file gets no metadata row and counts as unclassified; `topic` is then not
    // stored either.
    std::optional<std::string> doc_type{};
    std::string topic = "misc";
    std::optional<std::int64_t> root{};
  };

  std::int64_t index(const Row& row) {
    // `extension()` includes the dot, which is cut off here, while the letter case stays: "plan
    // (draft).DOCX" is stored with "DOCX". A path without an extension takes `substr(0)` of an
    // empty string, which is valid.
    const std::string ext = row.path.extension().string().substr(row.path.has_extension() ? 1 : 0);
    // `indexed_at` is `mtime` plus 5, so sorting by index time gives the same order as sorting by
    // modification time, and an `mtime` of 5 shows up as an `indexed_at` of 10.
    EXPECT_TRUE(connection().execute(
        "INSERT INTO files(root_id, path, ext, size, mtime, indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        row.root.value_or(w_root_), row.path.string(), ext, row.size, row.mtime, row.mtime + 5));
    const std::int64_t id = connection().last_insert_rowid();
    if (row.doc_type) {
      EXPECT_TRUE(connection().execute(
          "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
          "is_in_project, keywords_json, raw_json, created_at) VALUES (?1, 'm', 'h', ?2, '', ?3, 'en', 0, '[]', '{}', 0)",
          id, *row.doc_type, row.topic));
    }
    return id;
  }

  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  // The page as "name,name,... | count=N matched=M next=K truncated=B".
  std::string page(const json& arguments) {
    // A failure is turned into text as well, so one table can hold both good pages and refusals.
    auto result = run_query_files(connection(), arguments);
    if (!result) return "error: " + result.error();
    std::vector<std::string> names;
    for (const json& file : result->at("files")) names.push_back(fs::path(file.at("path").get<std::string>()).filename());
    // The numbers go through `dump()` because `next_offset` can be null, which then prints as
    // "null". With no files the string starts with " | ".
    return fmt::format("{} | count={} matched={} next={} truncated={}", fmt::join(names, ","),
                       result->at("count").dump(), result->at("matched").dump(), result->at("next_offset").dump(),
                       result->at("truncated").dump());
  }

  // Declared before the other members, so the folder outlives them when the fixture is destroyed.
  tarvo::testing::TempDir temp_;
  fs::path base_;
  std::int64_t w_root_ = 0;
  std::int64_t v_root_ = 0;
  // Opened when the fixture is constructed, before `SetUp` runs, and held until it is destroyed.
  // Guards made inside a test nest within this one.
  documents::WorkspaceScopeGuard scope_{1};
};

TEST_F(QueryFilesTest, PagesFollowNextOffsetOverEveryMatch) {
  // f00 is the newest, so the default order lists f00 to f44.
  for (int i = 0; i < 45; ++i) index({.path = w() / fmt::format("f{:02}.txt", i), .mtime = 5000 - i});
  // Both ends are included: `names(40, 44)` gives five names.
  auto names = [](int first, int last) {
    std::vector<std::string> list;
    for (int i = first; i <= last; ++i) list.push_back(fmt::format("f{:02}.txt", i));
    return fmt::format("{}", fmt::join(list, ","));
  };
  struct Case {
    const char* arguments;
    std::string expected;
  };
  // `next` is the offset plus the rows shown while matches remain: 20 + 20 = 40 is below 45, but
  // 40 + 5 reaches 45 and gives null. A limit of 0 or -3 and an offset of 2.5 fall back to the
  // defaults, 20 and 0. An offset at or past the end is an empty page and no error, even for the
  // largest 64-bit value, where adding the limit in 64 bits would wrap round to a small number.
  const Case cases[] = {
      {R"({"offset": 20, "limit": 20})", names(20, 39) + " | count=20 matched=45 next=40 truncated=true"},
      {R"({"offset": 40, "limit": 20})", names(40, 44) + " | count=5 matched=45 next=null truncated=false"},
      {R"({})", names(0, 19) + " | count=20 matched=45 next=20 truncated=true"},
      {R"({"limit": 0, "offset": 43})", names(43, 44) + " | count=2 matched=45 next=null truncated=false"},
      {R"({"limit": 500})", names(0, 44) + " | count=45 matched=45 next=null truncated=false"},
      {R"({"limit": -3, "offset": 2.5})", names(0, 19) + " | count=20 matched=45 next=20 truncated=true"},
      {R"({"limit": 2, "offset": 44})", "f44.txt | count=1 matched=45 next=null truncated=false"},
      {R"({"offset": 45})", " | count=0 matched=45 next=null truncated=false"},
      {R"({"offset": 18446744073709551615})", " | count=0 matched=45 next=null truncated=false"},
  };
  for (const Case& c : cases) EXPECT_EQ(page(json::parse(c.arguments)), c.expected) << c.arguments;
}

TEST_F(QueryFilesTest, FiltersNarrowTheIndexRows) {
  // Read once, so the ages below share one reference point. They stay well clear of the limits
  // tested: 1000 seconds is far inside one day and 2 days far outside it.
  const std::int64_t now = now_seconds();
  const std::int64_t day = 86400;
  // In default order (newest first).
  index({.path = w() / "Sale 50%_OFF.pdf", .size = 10, .mtime = now - 1000, .doc_type = "office_doc"});
  // A decoy for unescaped wildcards. In a SQL LIKE pattern `%` would match the "x" and `_` the
  // "y", so "50%_off" would find this name too.
  index({.path = w() / "Sale 50xyoff.pdf", .size = 20, .mtime = now - 2 * day, .doc_type = "other"});
  // Has no metadata row, so the filter `other` must pick it up as unclassified, and its upper-case
  // extension must match "..Docx".
  index({.path = w() / "plan (draft).DOCX", .size = 300, .mtime = now - 10 * day});
  index({.path = w() / "notes.md", .size = 4000, .mtime = now - 40 * day, .doc_type = "Other", .topic = ""});
  // Holds both a backslash and an underscore, so a needle with either one shows whether escaping
  // keeps them literal.
  index({.path = w() / "a\\b_c.txt", .size = 1, .mtime = now - 400 * day, .doc_type = "research", .topic = "ml"});
  index({.path = w() / "sub" / "Äpfel über.pdf", .size = 50, .mtime = now - 500 * day});
  // Matches the SQL needle through its folder, but not by its own name.
  index({.path = w() / "sale" / "other.pdf", .size = 60, .mtime = now - 600 * day});
  const std::string all = "Sale 50%_OFF.pdf,Sale 50xyoff.pdf,plan (draft).DOCX,notes.md,a\\b_c.txt,Äpfel über.pdf,other.pdf";
  // `names` leaves out the counts, since paging has its own test.
  struct Case {
    const char* arguments;
    std::string names;
  };
  // A regex that cannot be compiled, "(", gives way to `name_contains` if there is one and is
  // otherwise searched as plain text. Size limits are inclusive: 50 to 300 keeps the files of
  // exactly 50 and 300 bytes. The three numeric filters all at 1 are set aside together; taken
  // literally they would match nothing, as the one-byte file is 400 days old. 1000000000000000
  // days times 86400 seconds is beyond a signed 64-bit integer and must behave as no limit.
  // Sorting by name puts "S" before "a", as byte order does.
  const Case cases[] = {
      {R"({})", all},
      {R"({"name_contains": "  50%_off "})", "Sale 50%_OFF.pdf"},
      {R"({"name_contains": "b_c"})", "a\\b_c.txt"},
      {R"({"name_contains": "a\\b"})", "a\\b_c.txt"},
      {R"({"name_contains": "sale"})", "Sale 50%_OFF.pdf,Sale 50xyoff.pdf"},
      {R"({"name_contains": "   "})", all},
      // The database folds ASCII letters only: the lower-cased needle finds
      // "ü" as stored, never "Ä".
      {R"({"name_contains": "ÜBER"})", "Äpfel über.pdf"},
      {R"({"name_contains": "äpfel"})", ""},
      {R"({"name_regex": "("})", "plan (draft).DOCX"},
      {R"({"name_regex": "^sale.*off\\.PDF$", "name_contains": "notes"})", "Sale 50%_OFF.pdf,Sale 50xyoff.pdf"},
      {R"({"name_regex": "(", "name_contains": "notes"})", "notes.md"},
      {R"({"name_regex": "ä"})", "Äpfel über.pdf"},
      {R"j({"name_regex": "(?=x)"})j", ""},
      {R"({"doc_type": "other"})", "Sale 50xyoff.pdf,plan (draft).DOCX,Äpfel über.pdf,other.pdf"},
      {R"({"doc_type": "Other"})", "notes.md"},
      {R"({"doc_type": 3})", all},
      {R"({"topic_cluster": ""})", "notes.md"},
      {R"({"topic_cluster": "ml"})", "a\\b_c.txt"},
      {R"({"extensions": [".PDF", "..Docx", "", 7]})",
       "Sale 50%_OFF.pdf,Sale 50xyoff.pdf,plan (draft).DOCX,Äpfel über.pdf,other.pdf"},
      {R"({"extensions": []})", all},
      {R"({"modified_within_days": 30})", "Sale 50%_OFF.pdf,Sale 50xyoff.pdf,plan (draft).DOCX"},
      {R"({"modified_within_days": 0})", all},
      {R"({"modified_within_days": 1})", "Sale 50%_OFF.pdf"},
      {R"({"modified_within_days": 1, "min_size_bytes": 1, "max_size_bytes": 1})", all},
      {R"({"modified_within_days": 1, "min_size_bytes": 1, "max_size_bytes": 15})", "Sale 50%_OFF.pdf"},
      {R"({"modified_within_days": 1000000000000000})", all},
      {R"({"min_size_bytes": 50, "max_size_bytes": 300})", "plan (draft).DOCX,Äpfel über.pdf,other.pdf"},
      {R"({"min_size_bytes": -5, "max_size_bytes": 0})", all},
      {R"({"sort_by": "largest", "limit": 3})", "notes.md,plan (draft).DOCX,other.pdf"},
      {R"({"sort_by": "smallest", "limit": 3})", "a\\b_c.txt,Sale 50%_OFF.pdf,Sale 50xyoff.pdf"},
      {R"({"sort_by": "name", "limit": 3})", "Sale 50%_OFF.pdf,Sale 50xyoff.pdf,a\\b_c.txt"},
      {R"({"sort_by": "recently_indexed", "limit": 2})", "Sale 50%_OFF.pdf,Sale 50xyoff.pdf"},
      {R"({"sort_by": "Largest", "limit": 2})", "Sale 50%_OFF.pdf,Sale 50xyoff.pdf"},
  };
  for (const Case& c : cases) {
    const std::string shown = page(json::parse(c.arguments));
    // Keeps the part before the first " | ". An empty page starts with that separator, so it
    // compares equal to "".
    EXPECT_EQ(shown.substr(0, shown.find(" | ")), c.names) << c.arguments;
  }
}

TEST_F(QueryFilesTest, ResultSaysWhatTheSearchCovered) {
  index({.path = w() / "b.pdf", .mtime = 7, .doc_type = "legal", .topic = "contracts"});
  index({.path = w() / "a.txt", .mtime = 5});
  // "zz" occurs in neither name, so finding `a.txt` proves that the regex took the place of
  // `name_contains`. The unknown key is there to show that the arguments are echoed whole.
  const json arguments = {{"doc_type", "other"}, {"name_regex", "a"}, {"name_contains", "zz"}, {"unknown", 1}};
  auto result = run_query_files(connection(), arguments);
  ASSERT_TRUE(result) << result.error();
  // The id is 2 because `a.txt` is the second row inserted. The path is dumped through JSON so its
  // quotes and escapes are right inside the literal, and the doubled braces are how `fmt` writes
  // single ones.
  EXPECT_EQ(result->at("files"),
            json::parse(fmt::format(R"([{{"doc_type":null,"ext":"txt","file_id":2,"indexed_at":10,)"
                                    R"("metadata_source":"tarvo_file_index","mtime":5,"path":{},"size":100,)"
                                    R"("topic_cluster":null}}])",
                                    json((w() / "a.txt").string()).dump())));
  EXPECT_EQ(result->at("roots"), json::array({w().string()}));
  EXPECT_EQ(result->at("filters_applied"), arguments);
  EXPECT_EQ(result->at("normalization"), json::parse(R"({"name_regex_replaces_name_contains":true,)"
                                                     R"("unclassified_included_for_other":true,)"
                                                     R"("zero_numeric_filters_ignored":true})"));
  EXPECT_EQ(result->at("coverage"), json::parse(R"({"live_filesystem_verified":false,"skipped_index_rows":0,)"
                                                R"("source":"index","unindexed_files":"not_searched"})"));
  EXPECT_EQ(result->at("shown"), 1);
  EXPECT_EQ(result->at("scope_complete"), false);
  EXPECT_EQ(result->at("search_scope"), "indexed_filename_and_metadata");
  EXPECT_EQ(result->at("image_content_inspected"), false);

  // A pattern that does not compile replaces nothing, and without a `doc_type` no unclassified
  // files are let in, so both flags must turn false.
  const auto plain = run_query_files(connection(), {{"name_regex", "("}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->at("normalization").at("name_regex_replaces_name_contains"), false);
  EXPECT_EQ(plain->at("normalization").at("unclassified_included_for_other"), false);
}

TEST_F(QueryFilesTest, OneFileIsListedOnceByItsIdentityNotByItsNameCase) {
  fs::create_directories(w() / "sub");
  // Two separate files whose names differ only in case, which requires a case-sensitive file
  // system.
  touch(w() / "Report.pdf");
  touch(w() / "report.pdf");
  touch(w() / "sub" / "deck.pptx");
  // The hard link and the symlinked folder give the same file two more paths, so comparing path
  // text alone would list it three times.
  fs::create_hard_link(w() / "sub" / "deck.pptx", w() / "deck-link.pptx");
  fs::create_directory_symlink(w() / "sub", w() / "via");
  // A root nested in another root of the same workspace, so one path can be indexed under both.
  const std::int64_t sub_root = add_root(1, w() / "sub");
  // The falling times fix which path stands for a file: `sub/deck.pptx` at 7 comes ahead of
  // `via/deck.pptx` at 6 and the hard link at 5.
  index({.path = w() / "Report.pdf", .mtime = 9});
  index({.path = w() / "report.pdf", .mtime = 8});
  index({.path = w() / "sub" / "deck.pptx", .mtime = 7});
  index({.path = w() / "sub" / "deck.pptx", .mtime = 7, .root = sub_root});
  index({.path = w() / "via" / "deck.pptx", .mtime = 6});
  index({.path = w() / "deck-link.pptx", .mtime = 5});
  // Gone from disk since it was indexed: still listed, once.
  index({.path = w() / "gone" / "old.doc", .mtime = 4});
  index({.path = w() / "gone" / "old.doc", .mtime = 4, .root = sub_root});
  // Eight rows shrink to four: four rows lead to the one deck, and the two rows for the missing
  // file share a path.
  EXPECT_EQ(page(json::object()), "Report.pdf,report.pdf,deck.pptx,old.doc | count=4 matched=4 next=null truncated=false");
}

TEST_F(QueryFilesTest, RowsOutsideTheRootsAreDroppedUncountedAndUnreadableRowsCounted) {
  index({.path = w() / "in.txt", .mtime = 9});
  index({.path = v() / "other-workspace.txt", .mtime = 8, .root = v_root_});
  // Carries the root id of `w` although it lies next to that folder, so the path decides and not
  // the stored root.
  index({.path = base_ / "beside.txt", .mtime = 7});
  // The folder "w2" begins with the text of root "w"; a bare prefix comparison would let it in.
  index({.path = fs::path(w().string() + "2") / "prefix.txt", .mtime = 6});
  index({.path = "relative/x.txt", .mtime = 5});
  // SQLite keeps text that is not a number even in an integer column, so the row can be stored but
  // its size cannot be read as a number.
  ASSERT_TRUE(connection().execute(
      "INSERT INTO files(root_id, path, ext, size, mtime, indexed_at) VALUES (?1, ?2, 'txt', 'big', 4, 0)", w_root_,
      (w() / "bad-size.txt").string()));
  auto result = run_query_files(connection(), json::object());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("matched"), 1);
  EXPECT_EQ(result->at("files").at(0).at("path"), (w() / "in.txt").string());
  // The two are the relative path and the unreadable size. The three rows outside the roots leave
  // no trace in the count.
  EXPECT_EQ(result->at("coverage").at("skipped_index_rows"), 2);

  // Every workspace when the turn has none.
  documents::WorkspaceScopeGuard every(std::nullopt);
  // `beside.txt` and the row under "w2" stay out even now, as they lie under no workspace's root.
  EXPECT_EQ(page(json::object()), "in.txt,other-workspace.txt | count=2 matched=2 next=null truncated=false");
}

TEST_F(QueryFilesTest, SearchRootsComeFromTheTurn) {
  touch(w() / "file.txt");
  fs::create_directories(w() / "docs");
  index({.path = w() / "top.txt", .mtime = 9});
  index({.path = w() / "docs" / "inner.txt", .mtime = 8});
  fs::create_directories(base_ / "extra");
  // Indexed under the root id of `w` but lying outside it, so it appears only once `extra` is
  // added as a root.
  index({.path = base_ / "extra" / "added.txt", .mtime = 7});
  struct Case {
    documents::WorkspaceScope scope;
    std::vector<std::string> extra_roots;
    json arguments;
    std::string expected;
  };
  // A null `path` counts as not given. Workspace 3 has no roots, and naming a folder in `path`
  // does not make up for that: the refusal is the same with and without it.
  const Case cases[] = {
      {1, {}, {{"path", (w() / "docs").string()}}, "inner.txt | count=1 matched=1 next=null truncated=false"},
      {1, {}, {{"path", nullptr}}, "top.txt,inner.txt | count=2 matched=2 next=null truncated=false"},
      {1, {}, {{"path", (w() / "file.txt").string()}}, "error: " + (w() / "file.txt").string() + " is not a directory"},
      {1, {(base_ / "extra").string()}, json::object(),
       "top.txt,inner.txt,added.txt | count=3 matched=3 next=null truncated=false"},
      {3, {}, json::object(), "error: No authorized roots; add a workspace folder before searching."},
      {3, {}, {{"path", w().string()}}, "error: No authorized roots; add a workspace folder before searching."},
  };
  for (const Case& c : cases) {
    // Both guards end with the loop body, so no case inherits the scope or extra roots of the one
    // before.
    documents::WorkspaceScopeGuard scope(c.scope);
    documents::ExtraRootsGuard extra(c.extra_roots);
    EXPECT_EQ(page(c.arguments), c.expected) << c.arguments.dump();
  }
}

TEST_F(QueryFilesTest, TheCatalogueHandlerRunsTheExecutor) {
  index({.path = w() / "a.txt"});
  // Looks the tool up by name, so this also fails if the name is bound to something else.
  const auto handler = executor_handler("query_files");
  auto result = (*handler)(connection(), json{{"name_contains", "a"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("count"), 1);
}

}  // namespace
}  // namespace tarvo::assistant
