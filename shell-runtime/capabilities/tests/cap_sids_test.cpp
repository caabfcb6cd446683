/*
 * Tests the capability record through real files in temporary homes. Most cases write or build up
 * a record, ask for identifiers, and then load the whole record to compare it with the answers.
 * They cover the accepted and refused forms of the file, the split between working folder and
 * other roots, batches against single lookups, the lookup from raw text against the full parse,
 * and additions by several threads at once.
 */
#include "shell-runtime/capabilities/cap_sids.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// code under test opens the file.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A table of file contents, each loaded once. It pins two rules: content that is accepted is
// rewritten only when identifiers had to be made or the older form converted, and content that is
// refused stays as it was.
TEST(CapSids, FileFormsLoadConvertOrFailWithoutBeingReplaced) {
  // This text has 134 characters, so half of it ends after 67, inside the name "workspace_by_cwd".
  // Both identifiers are still in that half, yet it must not load; the "}" added in the next case
  // falls inside the open string and does not repair it.
  const std::string whole =
      R"({"workspace":"S-1-5-21-1-2-3-4","readonly":"S-1-5-21-5-6-7-8","workspace_by_cwd":{},"writable_root_by_path":{"/w":"S-1-5-21-9-9-9-9"}})";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool ok;
    std::string workspace;                // expected when not empty
    bool rewritten;
  } const cases[] = {
      {"none", std::nullopt, true, "", true},
      {"white space", " \n\t", true, "", true},
      {"older one-line form", "S-1-5-21-4-3-2-1\n", true, "S-1-5-21-4-3-2-1", true},
      {"just the two", R"( {"readonly":"S-1-5-21-5-6-7-8", "workspace":"S-1-5-21-1-2-3-4"} )", true, "S-1-5-21-1-2-3-4",
       false},
      {"whole", whole, true, "S-1-5-21-1-2-3-4", false},
      {"truncated to half", whole.substr(0, whole.size() / 2), false, "", false},
      {"cut object closed", whole.substr(0, whole.size() / 2) + "}", false, "", false},
      {"missing readonly", R"({"workspace":"S-1-5-21-1-2-3-4"})", false, "", false},
      {"wrong kind", R"({"workspace":"S-1-5-21-1-2-3-4","readonly":5})", false, "", false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so no record is carried over from the case before.
    testing::TempDir home;
    if (c.content) write(home / "cap_sid", *c.content);
    const auto loaded = load_or_create_cap_sids(home.path());
    ASSERT_EQ(loaded.has_value(), c.ok) << c.name << ": " << (loaded ? "" : loaded.error());
    const std::string after = testing::read_file(home / "cap_sid");
    // Each refused case here fails in parsing, not in reading, and its bytes must be the ones
    // written above.
    if (!c.ok) {
      EXPECT_TRUE(loaded.error().starts_with("parse cap sid file " + (home / "cap_sid").string() + ": ")) << c.name;
      EXPECT_EQ(after, *c.content) << c.name;
      continue;
    }
    if (!c.workspace.empty()) {
      EXPECT_EQ(loaded->workspace, c.workspace) << c.name;
    }
    EXPECT_TRUE(loaded->readonly.starts_with("S-1-5-21-")) << c.name;
    // With no file at first, the comparison is with an empty text, so making the record counts as
    // a rewrite. "just the two" has other spacing and order than serialize_cap_sids gives and must
    // still be left alone: loading does not tidy.
    EXPECT_EQ(after != c.content.value_or(""), c.rewritten) << c.name;
    if (c.rewritten) {
      EXPECT_EQ(after, serialize_cap_sids(*loaded)) << c.name;
    }
  }
}

// The identifier of one root, asked as the grants ask.
tl::expected<std::string, std::string> root_sid(const fs::path& home, const fs::path& cwd, const fs::path& root) {
  // One root in gives one identifier out, so front is there on success.
  auto sids = writable_root_sids_for(home, cwd, {root});
  if (!sids) return tl::unexpected(sids.error());
  return sids->front();
}

// Four lookups in one home: two folders differing in letter case, the first again in another
// spelling, and the first again as the working folder.
TEST(CapSids, RootsKeepTheirIdentifierAndTheWorkingFolderUsesItsOwn) {
  testing::TempDir home;
  testing::TempDir work;
  // The folders are made so that they have a canonical form, and "a" and "A" are two folders only
  // where file names keep letter case apart.
  fs::create_directories(work / "a");
  fs::create_directories(work / "A");
  const auto a = root_sid(home.path(), work / "cwd", work / "a");
  const auto upper = root_sid(home.path(), work / "cwd", work / "A");
  const auto again = root_sid(home.path(), work / "cwd", work.path() / "." / "a");
  // Same folder as the first lookup, but now it is the working folder too, so its key goes to
  // workspace_by_cwd and gets a different identifier.
  const auto cwd = root_sid(home.path(), work / "a", work / "a");
  ASSERT_TRUE(a && upper && again && cwd);
  EXPECT_NE(*a, *upper);  // letter case makes two folders
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*cwd, *a);
  const auto record = load_or_create_cap_sids(home.path());
  ASSERT_TRUE(record);
  // The entries are a and A: the second spelling of a added none, and the last lookup went to the
  // other map.
  EXPECT_EQ(record->writable_root_by_path.size(), 2u);
  ASSERT_EQ(record->workspace_by_cwd.count(canonical_path_key(work / "a")), 1u);
  EXPECT_EQ(record->workspace_by_cwd.at(canonical_path_key(work / "a")), *cwd);
}

// Five roots in one call must give what five single calls would, at the same positions.
TEST(CapSids, ABatchGivesInOrderWhatOneByOneLookupsGive) {
  testing::TempDir home;
  testing::TempDir work;
  for (const char* name : {"a", "b", "cwd"}) fs::create_directories(work / name);
  const auto known = root_sid(home.path(), work / "cwd", work / "a");
  ASSERT_TRUE(known);
  // A root known before, a new one named twice in two spellings, and the
  // working folder, which keeps its own identifier.
  const auto batch = writable_root_sids_for(
      home.path(), work / "cwd", {work / "b", work / "a", work / "cwd", work.path() / "b" / "." / "", work / "new"});
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 5u);
  EXPECT_EQ((*batch)[1], *known);
  EXPECT_EQ((*batch)[0], (*batch)[3]);
  EXPECT_NE((*batch)[0], (*batch)[1]);
  // Asked again after the batch, so equality also shows that the batch saved what it made.
  EXPECT_EQ((*batch)[0], *root_sid(home.path(), work / "cwd", work / "b"));
  // Neither "new" nor "x" exists as a folder. The identifier of a root that is not the working
  // folder does not depend on which working folder is named.
  EXPECT_EQ((*batch)[4], *root_sid(home.path(), work / "x", work / "new"));
  const auto record = load_or_create_cap_sids(home.path());
  ASSERT_TRUE(record);
  EXPECT_EQ((*batch)[2], record->workspace_by_cwd.at(canonical_path_key(work / "cwd")));
  // Five roots leave three entries: b was named twice, and the working folder is kept in the other
  // map.
  EXPECT_EQ(record->writable_root_by_path.size(), 3u);  // a, b, new
}

TEST(CapSids, SetsOfKeysInOneReadGiveWhatOneSetAtATimeGives) {
  testing::TempDir home;
  // Plain texts serve as keys here: the functions called with keys do not resolve them, so no such
  // folders need to exist.
  const std::string cwd = "/work/cwd";
  const auto known = writable_root_sids_for_keys(home.path(), cwd, {"/work/a"});
  ASSERT_TRUE(known) << known.error();
  // A key new to the record named in two sets gets one identifier, saved.
  const auto sets =
      writable_root_sid_sets_for_keys(home.path(), cwd, {{"/work/new", "/work/a"}, {cwd}, {}, {"/work/new"}});
  ASSERT_TRUE(sets) << sets.error();
  ASSERT_EQ(sets->size(), 4u);
  // The set {new, a} mixes an unknown key with a known one; the known one must keep the identifier
  // drawn before.
  EXPECT_EQ((*sets)[0][1], known->front());
  EXPECT_EQ((*sets)[0][0], (*sets)[3][0]);
  EXPECT_NE((*sets)[0][0], (*sets)[0][1]);
  EXPECT_EQ((*sets)[1][0], *writable_root_sids_for_keys(home.path(), cwd, {cwd})->data());
  // An empty set keeps its place with an empty list, so the fourth answer still belongs to the
  // fourth set.
  EXPECT_TRUE((*sets)[2].empty());
  EXPECT_EQ((*sets)[3][0], *writable_root_sids_for_keys(home.path(), "/elsewhere", {"/work/new"})->data());
  const auto record = load_or_create_cap_sids(home.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->writable_root_by_path.size(), 2u);  // a, new
  // "/elsewhere" was named as working folder but not asked for as a root, so it has no entry.
  EXPECT_EQ(record->workspace_by_cwd.size(), 1u);
}

// Roots the record knows are read from where they lie in its text; what
// they get is what the whole record says, a key it lacks is added with the
// others kept, and a record the whole reading refuses answers no lookup.
TEST(CapSids, RecordedRootsAreAnsweredAsTheWholeRecordAnswersThem) {
  // The middle key is stored with a backslash before its quote. A lookup from the raw text must
  // undo the escape to match the key /w/q"x.
  const std::string roots =
      R"("writable_root_by_path":{"/w/a":"S-1-5-21-1-1-1-1","/w/q\"x":"S-1-5-21-2-2-2-2","/w/b":"S-1-5-21-3-3-3-3"})";
  const std::string whole = R"({"workspace":"S-1-5-21-1-2-3-4","readonly":"S-1-5-21-5-6-7-8",)"
                            R"("workspace_by_cwd":{"/cwd":"S-1-5-21-4-4-4-4"},)" + roots + "}";
  // The cases put the lookup from raw text beside the full parse. For the root written twice, both
  // must give the later value; where one key is missing, the other key of the set keeps its stored
  // identifier although the whole record is loaded to add the new one.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::vector<std::string>> sets;
    std::vector<std::vector<std::string>> expected;  // "new" for an identifier made; empty when refused
    bool rewritten;
  } const cases[] = {
      {"known roots and the working folder", whole, {{"/w/b", "/w/a"}, {"/cwd"}},
       {{"S-1-5-21-3-3-3-3", "S-1-5-21-1-1-1-1"}, {"S-1-5-21-4-4-4-4"}}, false},
      {"a key written with an escape", whole, {{"/w/q\"x"}}, {{"S-1-5-21-2-2-2-2"}}, false},
      {"pretty-printed", " \n{ \"workspace\" : \"S-1-5-21-1-2-3-4\",\n \"readonly\":\"S-1-5-21-5-6-7-8\", " + roots +
                              " }\n",
       {{"/w/a"}}, {{"S-1-5-21-1-1-1-1"}}, false},
      {"a key the record lacks", whole, {{"/w/a", "/w/new"}}, {{"S-1-5-21-1-1-1-1", "new"}}, true},
      {"a root written twice, the later kept", R"({"workspace":"S-1-5-21-1-2-3-4","readonly":"S-1-5-21-5-6-7-8",)"
                                               R"("writable_root_by_path":{"/w/a":"S-1-5-21-1-1-1-1","/w/b":"S-1-5-21-3-3-3-3",)"
                                               R"("/w/a":"S-1-5-21-9-9-9-9"}})",
       {{"/w/a"}}, {{"S-1-5-21-9-9-9-9"}}, false},
      {"a known root that is no identifier", R"({"workspace":"S-1-5-21-1-2-3-4","readonly":"S-1-5-21-5-6-7-8",)"
                                             R"("writable_root_by_path":{"/w/a":5}})",
       {{"/w/a"}}, {}, false},
      {"a record without its read-only identifier",
       R"({"workspace":"S-1-5-21-1-2-3-4",)" + roots + "}", {{"/w/a"}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    write(home / "cap_sid", c.content);
    const auto sets = writable_root_sid_sets_for_keys(home.path(), "/cwd", c.sets);
    const std::string after = testing::read_file(home / "cap_sid");
    // Checked before the refused cases branch off, so it also shows that a refused record is not
    // written over.
    EXPECT_EQ(after != c.content, c.rewritten);
    // An empty expectation stands for a refusal, and the error must come from the full parse: the
    // quick lookup has no error of its own and only passes the record on.
    if (c.expected.empty()) {
      ASSERT_FALSE(sets);
      EXPECT_TRUE(sets.error().starts_with("parse cap sid file " + (home / "cap_sid").string() + ": ")) << sets.error();
      continue;
    }
    ASSERT_TRUE(sets) << sets.error();
    ASSERT_EQ(sets->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_EQ((*sets)[i].size(), c.expected[i].size());
      for (std::size_t j = 0; j < c.expected[i].size(); ++j) {
        if (c.expected[i][j] == "new") {
          EXPECT_TRUE((*sets)[i][j].starts_with("S-1-5-21-"));
        } else {
          EXPECT_EQ((*sets)[i][j], c.expected[i][j]);
        }
      }
    }
    // What the whole record says of every key asked for, and of the others.
    const auto record = load_or_create_cap_sids(home.path());
    ASSERT_TRUE(record);
    for (std::size_t i = 0; i < c.sets.size(); ++i) {
      for (std::size_t j = 0; j < c.sets[i].size(); ++j) {
        // Picks the map by the same test as the code under test: "/cwd" is the working folder in
        // every case.
        const auto& map = c.sets[i][j] == "/cwd" ? record->workspace_by_cwd : record->writable_root_by_path;
        EXPECT_EQ(map.at(c.sets[i][j]), (*sets)[i][j]);
      }
    }
    // Every record that loads in this table holds "/w/b", so this shows that adding a key does not
    // drop or change the others.
    EXPECT_EQ(record->writable_root_by_path.at("/w/b"), "S-1-5-21-3-3-3-3");
  }
}

// The roots b, a/, a and b/../b have two canonical forms. Sorted they are a/, a, b, b/../b, and
// the first of each form is kept in the spelling it was given.
TEST(CapSids, EachWritableRootOnceInCanonicalOrder) {
  testing::TempDir home;
  testing::TempDir work;
  fs::create_directories(work / "b");
  fs::create_directories(work / "a");
  auto entries = writable_root_capability_sids(home.path(), work / "cwd",
                                               {work / "b", work.path() / "a" / "", work / "a", work / "b" / ".." / "b"});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].root, work.path() / "a" / "");
  EXPECT_EQ((*entries)[1].root, work / "b");
  EXPECT_NE((*entries)[0].sid, (*entries)[1].sid);
  EXPECT_TRUE(writable_root_capability_sids(home.path(), "/", {})->empty());

  // The stored value is a JSON string, so the record itself loads; the refusal comes from the SID
  // check made on each answer. The key must be the canonical one or the lookup would miss it and
  // draw a new identifier.
  write(home / "cap_sid", R"({"workspace":"S-1-5-21-1-2-3-4","readonly":"S-1-5-21-1-2-3-5","writable_root_by_path":{")" +
                              canonical_path_key(work / "a") + R"(":"not a sid"}})");
  entries = writable_root_capability_sids(home.path(), "/", {work / "a"});
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), "invalid SID string: not a sid");
}

// Eight threads add ten roots each, all different, to one home. Without one lock around read,
// change and write, a thread would save a record lacking what another had just added, and the
// count would fall below 80.
TEST(CapSids, ConcurrentAdditionsAreAllKept) {
  testing::TempDir home;
  constexpr int kWriters = 8;
  std::vector<std::jthread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the threads run; home is by
    // reference and outlives them.
    writers.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        EXPECT_TRUE(root_sid(home.path(), "/cwd", "/root-" + std::to_string(i) + "-" + std::to_string(j)));
      }
    });
  }
  // Destroying a jthread joins it, so every addition is finished before the record is loaded.
  writers.clear();
  const auto record = load_or_create_cap_sids(home.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->writable_root_by_path.size(), std::size_t(kWriters * 10));
}

}  // namespace
}  // namespace tarvo::shell_runtime
