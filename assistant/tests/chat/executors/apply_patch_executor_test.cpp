// The apply_patch tool and the native patch calls on real folders under a
// real store: each refusal names the change and the reason and leaves every
// file as it was; valid calls end in the batch applier.

#include "assistant/chat/executors/apply_patch_executor.hpp"
#include "assistant/chat/executors/markdown_image_paths.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "assistant/chat/turn_loop/native_tool_calls.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "documents/writers/document_file_writer.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::read_file;

// Gives each test its own folder, registered as a workspace root in the store, so that path checks
// run against real files.
class ApplyPatchTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // Temporary folders can sit behind symbolic links. Resolving them first keeps the paths built
    // by at equal to those quoted in the error texts.
    root_ = fs::canonical(dir_.path());
    // A fatal failure inside a helper only leaves that helper; this wrapper stops SetUp as well.
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
    // The same root in the form the production helpers take; tests call those helpers directly to
    // obtain an expected error text.
    roots_ = {root_.string()};
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  // Looks the executor up by its tool name, so the test also covers the name under which the tool
  // can be found.
  tl::expected<json, std::string> run(const json& changes) {
    return tool_executor("apply_patch")(connection(), json{{"changes", changes}});
  }

  tarvo::testing::TempDir dir_;
  fs::path root_;
  std::vector<std::string> roots_;
};

// Each case holds a call that must be refused with an exact message; the files are checked once
// after all of them, so a write by any case would show.
TEST_F(ApplyPatchTest, InvalidChangesRejectTheWholeCall) {
  write("a.txt", "a\n");
  // Needs a file system that tells case apart: this has to be a second file beside a.txt for the
  // refused move to have a different destination.
  write("A.txt", "other\n");
  write("twice.txt", "x y x\n");
  // Two bytes are enough, as the refusal quotes the `.docx` extension and not the content.
  write("report.docx", "PK");
  // A sibling of the root, reached by the markdown case as ../outside.png relative to the
  // document's folder.
  const std::string outside = (root_.parent_path() / "outside.png").string();
  struct Case {
    const char* what;
    json changes;
    std::string error;
  };
  // json::array is spelled out because nlohmann::json turns a brace list of string-led pairs into
  // an object. Two expected texts come from the production helpers themselves, so their wording is
  // not repeated here. Edits work on the result of the one before: in "x y x", replacing "x y"
  // with "q" leaves "q x", where "y" is no longer found, so edit #1 is refused. The string "true"
  // does not count as overwrite=true.
  const Case cases[] = {
      {"the second change is invalid",
       json::array({{{"op", "add"}, {"path", at("first.md")}, {"content", "first"}},
                    {{"op", "add"}, {"path", at("second.md")}}}),
       "change #1 rejected: `content` required for op=add"},
      {"an op of another case", json::array({{{"op", "Add"}, {"path", at("x.md")}, {"content", "x"}}}),
       "change #0 rejected: unknown op `Add` (expected add/update/move/delete)"},
      {"no op", json::array({"add"}), "change #0 rejected: `op` is required"},
      {"an image target whatever overwrite says",
       json::array({{{"op", "add"}, {"path", at("photo.png")}, {"content", "x"}, {"overwrite", true}}}),
       "change #0 rejected: " + documents::write_document_file(root_ / "photo.png", "", roots_).error()},
      {"an existing file without overwrite",
       json::array({{{"op", "add"}, {"path", at("a.txt")}, {"content", "x"}, {"overwrite", "true"}}}),
       "change #0 rejected: file already exists: " + at("a.txt") +
           ". Set overwrite=true on this change to replace it."},
      {"an update of a binary container",
       json::array({{{"op", "update"}, {"path", at("report.docx")}, {"edits", {{{"find", "P"}, {"replace", "Q"}}}}}}),
       "change #0 rejected: cannot find/replace inside `.docx` files \u2014 they're binary containers. Read the "
       "existing content (or ask the user for the new full version) and use op=add with overwrite=true to replace "
       "the whole file."},
      {"an update of a missing file",
       json::array({{{"op", "update"}, {"path", at("none.txt")}, {"edits", {{{"find", "a"}, {"replace", "b"}}}}}}),
       "change #0 rejected: cannot update \u2014 file does not exist: " + at("none.txt") +
           ". Use op=add to create it."},
      {"a find that appears twice",
       json::array({{{"op", "update"}, {"path", at("twice.txt")}, {"edits", {{{"find", "x"}, {"replace", "z"}}}}}}),
       "change #0 rejected: edit #0: `find` appears 2 times \u2014 narrow it by adding more surrounding context so it "
       "matches exactly one location."},
      {"a find removed by an earlier edit",
       json::array({{{"op", "update"},
                     {"path", at("twice.txt")},
                     {"edits", {{{"find", "x y"}, {"replace", "q"}}, {{"find", "y"}, {"replace", "r"}}}}}}),
       "change #0 rejected: edit #1: `find` did not match the file. Re-read the file and use an exact substring "
       "(whitespace + newlines matter)."},
      {"an empty find",
       json::array({{{"op", "update"}, {"path", at("a.txt")}, {"edits", {{{"find", ""}, {"replace", "b"}}}}}}),
       "change #0 rejected: edit #0: `find` must be non-empty"},
      {"a move onto a different file that differs in case",
       json::array({{{"op", "move"}, {"from", at("a.txt")}, {"to", at("A.txt")}}}),
       "change #0 rejected: destination already exists: " + at("A.txt") + ". Set overwrite=true to replace."},
      {"a delete of a missing file", json::array({{{"op", "delete"}, {"path", at("none.txt")}}}),
       "change #0 rejected: cannot delete \u2014 file does not exist: " + at("none.txt")},
      {"a document image outside the roots",
       json::array({{{"op", "add"}, {"path", at("report.pdf")}, {"content", "![x](../outside.png)\n"}}}),
       "change #0 rejected: " +
           resolve_markdown_image_paths("![x](" + outside + ")", roots_, root_).error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = run(c.changes);
    // Has to be an assertion that stops the test, since reading error() from a successful result
    // is not allowed.
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
  // Change #0 of the first case was valid on its own. Its file must still be missing, because
  // changes are checked as a whole before the first one is written.
  EXPECT_FALSE(fs::exists(root_ / "first.md"));
  EXPECT_FALSE(fs::exists(root_ / "photo.png"));
  EXPECT_EQ(read_file(root_ / "a.txt"), "a\n");
  EXPECT_EQ(read_file(root_ / "twice.txt"), "x y x\n");
  // An empty list is refused as a call, so the message carries no change number.
  EXPECT_EQ(run(json::array()).error(), "`changes` is empty");
}

// In "aaa" the text "aa" starts at 0 and at 1, but the overlap counts as one occurrence, giving
// "Xa". In "one two" the first edit gives "three two", which the second finds and turns into
// "done"; it would not match the original file.
TEST_F(ApplyPatchTest, EditsReplaceTheirOneOccurrenceInOrder) {
  write("aaa.txt", "aaa");
  write("chain.txt", "one two");
  auto result = run(json::array({
      {{"op", "update"}, {"path", at("aaa.txt")}, {"edits", {{{"find", "aa"}, {"replace", "X"}}}}},
      {{"op", "update"},
       {"path", at("chain.txt")},
       {"edits", {{{"find", "one"}, {"replace", "three"}}, {{"find", "three two"}, {"replace", "done"}}}}},
  }));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "applied");
  EXPECT_EQ((*result)["changes"][1]["edits_applied"], 2);
  EXPECT_EQ(read_file(root_ / "aaa.txt"), "Xa");
  EXPECT_EQ(read_file(root_ / "chain.txt"), "done");
}

// The destination differs only in case and no separate file has that name, so the move needs no
// overwrite flag. Where a file system ignores case, A.txt already resolves to the source, which
// must not be reported as overwritten.
TEST_F(ApplyPatchTest, AMoveThatOnlyChangesTheNameWorks) {
  write("a.txt", "a\n");
  auto result = run(json::array({{{"op", "move"}, {"from", at("a.txt")}, {"to", at("A.txt")}}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["changes"][0]["overwrote_existing"], false);
  EXPECT_EQ(read_file(root_ / "A.txt"), "a\n");
}

// Native calls pass one operation with a V4A diff instead of a list of changes, and their errors
// carry no "change #" prefix.
TEST_F(ApplyPatchTest, NativeOperationsAreRefusedWithTheirReasons) {
  write("report.docx", "PK");
  write("exists.md", "here");
  // A second root with its own exists.md makes the bare name ambiguous. The other cases give
  // absolute paths, so the extra root does not affect them.
  fs::create_directories(root_ / "second");
  ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                   (root_ / "second").string()));
  std::ofstream(root_ / "second" / "exists.md") << "there";
  const std::vector<std::string> both = {root_.string(), (root_ / "second").string()};
  struct Case {
    const char* what;
    json operation;
    std::string error;
  };
  // In a V4A diff a leading "+" adds a line and a leading space marks context that has to be
  // present. "+x" is well formed, so those refusals come from the target file or path. " nowhere"
  // asks for a context line that exists.md, holding only "here", lacks.
  const Case cases[] = {
      {"an update of a DOCX", {{"type", "update_file"}, {"path", at("report.docx")}, {"diff", "+x"}},
       "native V4A updates require a UTF-8 text file: " + at("report.docx")},
      {"a create of an existing file", {{"type", "create_file"}, {"path", at("exists.md")}, {"diff", "+x"}},
       "file already exists: " + at("exists.md")},
      {"a relative path under two roots", {{"type", "update_file"}, {"path", "exists.md"}, {"diff", "+x"}},
       resolve_tool_path("exists.md", both, true).error()},
      {"another type", {{"type", "rename"}, {"path", at("exists.md")}},
       "unknown apply_patch operation `rename` (expected create_file, update_file, or delete_file)"},
      {"no type", {{"path", at("exists.md")}}, "apply_patch operation is missing `type`"},
      {"a delete of a missing file", {{"type", "delete_file"}, {"path", at("none.md")}},
       "file not found: " + at("none.md")},
      {"a create without a diff", {{"type", "create_file"}, {"path", at("new.md")}},
       "create_file operation is missing `diff`"},
      {"a diff that does not apply", {{"type", "update_file"}, {"path", at("exists.md")}, {"diff", " nowhere"}},
       "Invalid Context 0:\nnowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = run_apply_patch(connection(), c.operation);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
  // Checked after all cases, so it covers the refused updates, the refused create and the unknown
  // type together.
  EXPECT_EQ(read_file(root_ / "report.docx"), "PK");
  EXPECT_EQ(read_file(root_ / "exists.md"), "here");
}

TEST_F(ApplyPatchTest, NativeOperationsCreateUpdateAndDelete) {
  // Each "+" line becomes a line of the file, and the newline that ends the diff is not carried
  // over: the content is "a\nb".
  auto created = run_apply_patch(connection(), {{"type", "create_file"}, {"path", at("n.txt")}, {"diff", "+a\n+b\n"}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(read_file(root_ / "n.txt"), "a\nb");
  // A relative path is accepted here because there is a single root to resolve it against. The
  // diff keeps "a" and swaps "b" for "c", which counts as one edit.
  auto updated =
      run_apply_patch(connection(), {{"type", "update_file"}, {"path", "n.txt"}, {"diff", " a\n-b\n+c\n"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["changes"][0]["edits_applied"], 1);
  EXPECT_EQ(read_file(root_ / "n.txt"), "a\nc");
  auto deleted = run_apply_patch(connection(), {{"type", "delete_file"}, {"path", at("n.txt")}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(fs::exists(root_ / "n.txt"));
}

}  // namespace
}  // namespace tarvo::assistant
