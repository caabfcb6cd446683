/*
 * Checks how a path argument becomes a file a tool may touch. Roots come from the store, narrowed
 * by the thread's workspace scope and extended by the turn's extra roots; an argument is then
 * normalised, its links are followed, and the result must lie under one of those roots.
 * resolve_tool_path also takes relative names, while the functions in documents insist on absolute
 * ones. Most tests are tables whose rows hold either the resolved path or the exact refusal text.
 */
#include "documents/files/authorized_roots.hpp"
#include "documents/files/thread_scope.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "platform/files/paths.hpp"
#include "platform/process/thread_time.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Resolved = tl::expected<fs::path, std::string>;

// Lets a table row hold a refusal in the same type as a resolved path, so one comparison covers
// both outcomes.
Resolved refused(std::string text) { return tl::unexpected(std::move(text)); }

std::string shown(const Resolved& resolved) { return resolved ? resolved->string() : "error: " + resolved.error(); }

// Two workspace folders and one outside them, under a private folder:
//   w/  a/b/c/  A.txt  report.docx  only_w.txt  e -> /etc  l -> w/a/b/c
//   v/  report.docx
//   out/  attachment.pdf
class ToolPathsTest : public testing::ChatStoreTest {
 protected:
  // The base is made canonical first because the expected paths are built from it and compared
  // with paths whose links have been followed. Of the two links, e leads out of w and l stays
  // inside it.
  void SetUp() override {
    ChatStoreTest::SetUp();
    base_ = fs::canonical(temp_.path());
    fs::create_directories(w() / "a/b/c");
    fs::create_directories(v());
    fs::create_directories(out());
    for (const fs::path& file : {w() / "A.txt", w() / "report.docx", w() / "only_w.txt", v() / "report.docx",
                                 out() / "attachment.pdf"}) {
      std::ofstream(file) << "x";
    }
    fs::create_directory_symlink("/etc", w() / "e");
    fs::create_directory_symlink(w() / "a/b/c", w() / "l");
  }

  fs::path w() const { return base_ / "w"; }
  fs::path v() const { return base_ / "v"; }
  fs::path out() const { return base_ / "out"; }
  // The refusal quotes the path after resolution, not the argument as typed; `roots` is the list
  // already written out as text.
  std::string outside(const fs::path& path, const std::string& roots) const {
    return "path outside authorized roots: " + path.string() + ". Roots: " + roots;
  }

  // Workspace 1 holds w, workspace 2 holds v.
  void add_workspaces() {
    // The ids are set explicitly because the roots and the scopes in the tests refer to them by
    // number.
    for (int id : {1, 2}) {
      ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (?1, ?2, 0)", id,
                                       "ws " + std::to_string(id)));
    }
    add_root(1, w());
    add_root(2, v());
  }
  // Stores the path text without touching the disk, so a test can also register a folder that does
  // not exist.
  void add_root(int workspace, const fs::path& path) {
    ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (?1, ?2, 0)", workspace,
                                     path.string()));
  }

  tarvo::testing::TempDir temp_;
  fs::path base_;
};

TEST_F(ToolPathsTest, ResolvesToolPathsWithinTheRoots) {
  // With two roots, a relative name has to be found in exactly one of them: only_w.txt resolves,
  // while report.docx lies in both and is ambiguous. A new name is ambiguous too, since either
  // root could receive it.
  const std::vector<std::string> both = {w().string(), v().string()};
  const std::vector<std::string> only_w = {w().string()};
  // A root that is itself a link is followed as well, so it authorizes w/a/b/c under its real
  // path.
  const std::vector<std::string> through_link = {(w() / "l").string()};
  // The attachment is a file and cannot hold a relative name, so new.docx has w as its only
  // possible place and is not ambiguous.
  const std::vector<std::string> with_attachment = {w().string(), (out() / "attachment.pdf").string()};
  // A name that is not UTF-8, reached through a link inside the root.
  fs::create_directory(out() / "bad\xff");
  // The link leads to out, so the path is refused; the byte that is not valid UTF-8 appears in the
  // message as U+FFFD.
  fs::create_directory_symlink(out() / "bad\xff", w() / "bad");
  const std::string w_list = "[\"" + w().string() + "\"]";
  // `roots` is a reference, so the lists above must outlive the table. `must_exist` separates
  // reading an existing file from naming one to be created.
  struct Case {
    std::string argument;
    const std::vector<std::string>& roots;
    bool must_exist;
    Resolved resolved;
  };
  const std::vector<std::string> none;
  // Dots are removed from the text before links are followed: w/l/../../x becomes x beside w,
  // although l points three folders deep. After that e/passwd becomes /etc/passwd and is refused,
  // while l/new.txt lands in w/a/b/c. Roots are compared by whole names, so w2/x is not under w
  // even though the text begins alike. a.txt is not found because only A.txt exists.
  const Case cases[] = {
      {" only_w.txt ", both, true, w() / "only_w.txt"},
      {"report.docx", both, true,
       refused("relative path `report.docx` is ambiguous across 2 authorized roots; use an absolute path")},
      {"new.docx", both, false,
       refused("relative path `new.docx` is ambiguous across 2 authorized roots; use an absolute path")},
      {"new.docx", none, false, refused(std::string(kNoRootForRelativePath))},
      {"new.docx", with_attachment, false, w() / "new.docx"},
      {"notes.txt", both, true, refused("relative path `notes.txt` was not found under any authorized root")},
      {"a.txt", only_w, true, refused("relative path `a.txt` was not found under any authorized root")},
      {"~bob/x", both, true, refused(std::string(platform::kUnsupportedTilde))},
      {"~\\x", both, true, refused(std::string(platform::kUnsupportedTilde))},
      {(w() / "e/passwd").string(), only_w, true, refused(outside("/etc/passwd", w_list))},
      {(w() / "l/../../x").string(), only_w, false, refused(outside(base_ / "x", w_list))},
      {"../out/x", only_w, false, refused(outside(out() / "x", w_list))},
      {w().string() + "2/x", only_w, false, refused(outside(base_ / "w2/x", w_list))},
      {(w() / "l/new.txt").string(), only_w, false, w() / "a/b/c/new.txt"},
      {(w() / "sub/./new.docx").string(), only_w, false, w() / "sub/new.docx"},
      {w().string(), only_w, true, w()},
      {(w() / "a/b/c/x").string(), through_link, false, w() / "a/b/c/x"},
      {(w() / "bad/f.txt").string(), only_w, false, refused(outside(out() / "bad\uFFFD/f.txt", w_list))},
      {"", only_w, false, refused("path must be absolute (after `~` expansion). Got: ")},
  };
  for (const Case& c : cases) {
    const Resolved resolved = resolve_tool_path(c.argument, c.roots, c.must_exist);
    EXPECT_EQ(resolved, c.resolved) << c.argument << " gave " << shown(resolved);
  }
}

// A path is accepted only in a form the system's calls take: no name longer
// than the system allows, even below a folder that does not exist yet (the
// system would only see the name when it makes that folder), and no whole
// path too long once the links before it are followed.
TEST_F(ToolPathsTest, PathsNoCallCouldUseAreRefused) {
  // The names are 256 and 255 bytes long, one over and exactly at the usual limit for a single
  // name.
  const std::vector<std::string> roots = {w().string()};
  const std::string too_long_name(256, 'n');
  const std::string longest_name(255, 'n');
  fs::path deep = w() / "t";
  while (deep.native().size() < 3000) deep /= std::string(250, 'd');
  fs::create_directories(deep);
  // A short way into a tree whose real path is at least 3000 bytes long, so an argument can be
  // short while the path it leads to is not.
  fs::create_directory_symlink(deep, w() / "deep");
  fs::path through_deep = w() / "deep";
  // Both paths grow by the same names until the real one reaches PATH_MAX. through_deep is then
  // the first that is too long once followed, and its parent is the last that still fits. None of
  // these names is created on disk.
  for (fs::path landed = deep; landed.native().size() < PATH_MAX; landed /= longest_name) {
    through_deep /= longest_name;
  }
  // Creating a link stores its target as text, so the overlong name is accepted here and matters
  // only when the link is followed.
  fs::create_symlink(w() / "nothing" / too_long_name, w() / "dangling");
  // The message ends at the overlong name: for new/<256 n>/x it leaves out the final x.
  const auto too_long = [](const fs::path& path) {
    return refused("cannot resolve " + path.string() + ": the path is too long");
  };
  struct Case {
    fs::path argument;
    Resolved resolved;
  };
  // A dangling link is reported by the target it leads to, but through_deep by the path as given.
  // The last two rows sit just inside the limits and must resolve, although their folders do not
  // exist.
  const Case cases[] = {
      {w() / "new" / too_long_name / "x", too_long(w() / "new" / too_long_name)},
      {w() / "new" / too_long_name, too_long(w() / "new" / too_long_name)},
      {w() / "dangling", too_long(w() / "nothing" / too_long_name)},
      {through_deep, too_long(through_deep)},
      {w() / "new" / longest_name / "x", w() / "new" / longest_name / "x"},
      {through_deep.parent_path(), deep / through_deep.parent_path().lexically_relative(w() / "deep")},
  };
  for (const Case& c : cases) {
    const Resolved resolved = documents::require_absolute_tool_path(c.argument.native(), roots);
    EXPECT_EQ(resolved, c.resolved) << c.argument.native().size() << " bytes gave " << shown(resolved);
  }
}

// A long argument that climbs back with ".." is normalised in time in
// proportion to its length: eight times the names cost about eight times as
// much, where they cost 64 times with the square of the length (ten seconds
// for 10,000 names).
TEST_F(ToolPathsTest, ClimbingArgumentsTakeTimeInProportionToTheirLength) {
  const std::vector<std::string> roots = {w().string()};
  // Builds an argument that goes down `names` folders and up again, so it always ends at
  // w/new.txt, and returns the seconds one resolution takes.
  const auto cost = [&](int names) {
    std::string argument = w().string();
    for (int i = 0; i < names; ++i) argument += "/a";
    for (int i = 0; i < names; ++i) argument += "/..";
    argument += "/new.txt";
    auto best = std::chrono::nanoseconds::max();
    // CPU time of this thread leaves out waiting, and the best of three rounds drops most of the
    // remaining noise.
    for (int round = 0; round < 3; ++round) {
      const auto began = platform::thread_cpu_time();
      EXPECT_EQ(documents::require_absolute_tool_path(argument, roots), Resolved(w() / "new.txt"));
      best = std::min(best, platform::thread_cpu_time() - began);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double few = cost(2000);
  const double many = cost(16000);
  // Eight times the names should cost about 8 times as much, and 64 times if the cost were
  // quadratic. The factor 24 lies between the two, and the added millisecond keeps a tiny first
  // measurement from deciding the result.
  EXPECT_LT(many, 24 * few + 0.001) << few << " s, then " << many << " s";
}

TEST_F(ToolPathsTest, RelativeAndBlankArgumentsAreShownAsGiven) {
  const std::vector<std::string> roots = {w().string()};
  // Unlike resolve_tool_path, this function refuses a relative name even with a single root. The
  // message keeps the blanks, so nothing may be trimmed before it is written.
  for (const std::string argument : {"  notes.txt ", "./x", "   ", "w/A.txt"}) {
    EXPECT_EQ(documents::require_absolute_tool_path(argument, roots),
              refused("path must be absolute (after `~` expansion). Got: " + argument));
  }
}

TEST_F(ToolPathsTest, ComparisonKeysKeepLetterCase) {
  EXPECT_NE(documents::canonical_tool_path(w() / "A.txt"), documents::canonical_tool_path(w() / "a.txt"));
  // Two ways to one place give one key through the link, even for a file that does not exist.
  EXPECT_EQ(documents::canonical_tool_path(w() / "l/Report.DOCX"), documents::canonical_tool_path(w() / "a/b/c/Report.DOCX"));
}

TEST_F(ToolPathsTest, WorkspaceScopeAndExtraRootsSelectTheRoots) {
  add_workspaces();
  const std::string attachment = (out() / "attachment.pdf").string();
  struct Case {
    documents::WorkspaceScope scope;
    std::vector<std::string> extra;
    std::vector<std::string> roots;
  };
  // No scope means the roots of both workspaces, and -1 means none. Extra roots follow the
  // workspace's own in the order given and are not checked against the disk: /x comes back as it
  // is.
  const Case cases[] = {
      {std::nullopt, {}, {w().string(), v().string()}},
      {2, {}, {v().string()}},
      {-1, {}, {}},
      {-1, {attachment}, {attachment}},
      {1, {attachment, "/x"}, {w().string(), attachment, "/x"}},
  };
  for (const Case& c : cases) {
    // The guards need names: an unnamed one would be destroyed at the end of its own statement,
    // before the roots are loaded. Each row's guards end with its iteration.
    const documents::WorkspaceScopeGuard scope(c.scope);
    const documents::ExtraRootsGuard extra(c.extra);
    EXPECT_EQ(documents::load_authorized_roots(connection()), c.roots) << c.scope.value_or(0);
  }
}

TEST_F(ToolPathsTest, NoWorkspaceAuthorisesNothingButTheTurnsAttachments) {
  add_workspaces();
  // Both workspaces have roots in the store, so the refusals below come from the scope and not
  // from an empty table.
  const documents::WorkspaceScopeGuard scope(-1);
  const std::string attachment = (out() / "attachment.pdf").string();
  EXPECT_EQ(documents::authorize_tool_path(connection(), (w() / "A.txt").string()), refused(outside(w() / "A.txt", "[]")));
  EXPECT_EQ(documents::resolve_search_roots(connection(), json::object()).error(), documents::kNoSearchRoots);
  {
    const documents::ExtraRootsGuard turn({attachment});
    EXPECT_EQ(documents::authorize_tool_path(connection(), attachment), Resolved(attachment));
    // An attachment authorises that file alone, not what lies next to it.
    const std::string list = "[\"" + attachment + "\"]";
    EXPECT_EQ(documents::authorize_tool_path(connection(), (out() / "other.txt").string()),
              refused(outside(out() / "other.txt", list)));
    // A file as a root is no folder: a path that continues below it is refused too.
    EXPECT_EQ(documents::authorize_tool_path(connection(), attachment + "/x"), refused(outside(attachment + "/x", list)));
  }
  // The inner guard has ended with its block, and the attachment's permission with it.
  EXPECT_EQ(documents::authorize_tool_path(connection(), attachment), refused(outside(attachment, "[]")));
}

TEST_F(ToolPathsTest, SearchRootsCoverTheRootsOrTheNamedFolder) {
  add_workspaces();
  // The same folder in a second workspace, a folder inside it (kept: each
  // authorised root is its own search root), and a root since deleted from
  // disk.
  add_root(2, w());
  add_root(2, w() / "a");
  add_root(2, base_ / "gone/sub");
  using Roots = tl::expected<std::vector<fs::path>, std::string>;
  struct Case {
    json arguments;
    Roots roots;
  };
  // The result is ordered by path and lists w once, although two workspaces hold it. A null path
  // means no path. A named link comes back as the folder it leads to, and a missing folder gets
  // the same refusal as a file.
  const Case cases[] = {
      {json::object(), std::vector<fs::path>{base_ / "gone/sub", v(), w(), w() / "a"}},
      {{{"path", nullptr}}, std::vector<fs::path>{base_ / "gone/sub", v(), w(), w() / "a"}},
      {{{"path", (w() / "l").string()}}, std::vector<fs::path>{w() / "a/b/c"}},
      {{{"path", (w() / "A.txt").string()}}, tl::unexpected((w() / "A.txt").string() + " is not a directory")},
      {{{"path", (w() / "none").string()}}, tl::unexpected((w() / "none").string() + " is not a directory")},
  };
  for (const Case& c : cases) {
    const Roots roots = documents::resolve_search_roots(connection(), c.arguments);
    EXPECT_EQ(roots, c.roots) << c.arguments << " gave " << (roots ? json(*roots).dump() : roots.error());
  }
  // The deleted root is listed but authorises nothing.
  const Roots gone = documents::resolve_search_roots(connection(), {{"path", (base_ / "gone/sub").string()}});
  ASSERT_FALSE(gone);
  // Stops at the opening bracket, so the test does not depend on which roots the message lists.
  const std::string refusal = "path outside authorized roots: " + (base_ / "gone/sub").string() + ". Roots: [";
  EXPECT_TRUE(gone.error().starts_with(refusal)) << gone.error();
}

// A path a tool creates, as the writing tools resolve it: within the roots
// the turn's workspace scope authorises.
TEST_F(ToolPathsTest, CreatedPathsResolveOnlyWithinTheTurnsRoots) {
  add_workspaces();
  const documents::WorkspaceScopeGuard scope(1);
  // Loaded while the guard is in force: the list holds w but not v, which belongs to workspace 2.
  const auto roots = documents::load_authorized_roots(connection());
  ASSERT_TRUE(roots);
  // A refusal becomes an empty path, which equals none of the expected ones.
  const auto created = [&](const std::string& path) {
    return resolve_tool_path(path, *roots, false).value_or(std::filesystem::path());
  };
  EXPECT_EQ(created((w() / "l/deck.pptx").string()), w() / "a/b/c/deck.pptx");
  EXPECT_EQ(created("deck.pptx"), w() / "deck.pptx");
  EXPECT_FALSE(resolve_tool_path((v() / "deck.pptx").string(), *roots, false));
}

TEST(AuthorizedRootsText, EscapesQuotesAndBackslashes) {
  const std::vector<std::string> roots = {"/a", "/b\\\"c"};
  // The root's backslash and quote each gain a backslash, as in a JSON string.
  EXPECT_EQ(documents::authorized_roots_text(roots), R"(["/a", "/b\\\"c"])");
  EXPECT_EQ(documents::authorized_roots_text({}), "[]");
}

}  // namespace
}  // namespace tarvo::assistant
