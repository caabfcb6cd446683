// Every tool that takes a path refuses one holding a NUL before it checks or
// touches anything: the system's calls would read such a path only up to the
// NUL and act on another file (victim\0.txt on victim).

#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "platform/files/paths.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Names and contents of everything below `folder`.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The map is keyed by relative name and sorted, so two snapshots compare equal whatever order
  // the directory walk gives.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // A folder has no bytes to read, so a marker stands as its content. A folder that appears,
    // vanishes or turns into a file therefore changes the snapshot too.
    files[name] = entry.is_regular_file() ? tarvo::testing::read_file(entry.path()) : std::string("<folder>");
  }
  return files;
}

// The root holds victim, a.txt and sub, which are what several of the paths below name once they
// are cut at the NUL: victim\0.txt is cut to victim, a.txt\0.md to a.txt. A tool that let the path
// through would find something real to act on.
class NulPathTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    root_ = fs::canonical(dir_.path());
    // An ASSERT inside the helper returns from the helper alone; this wrapper stops SetUp as well.
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
    std::ofstream(root_ / "victim") << "keep";
    std::ofstream(root_ / "a.txt") << "a";
    fs::create_directory(root_ / "sub");
  }
  // `name` under the root, with a NUL where `name` holds '|'.
  std::string at(std::string name) const {
    // A NUL inside a plain literal would end it when a std::string is built from it, so the cases
    // write '|' and it is swapped here, in the string's own buffer. at("victim|.txt") ends in 11
    // characters, the seventh of them the NUL.
    for (char& c : name) {
      if (c == '|') c = '\0';
    }
    // Joining with an empty name gives the root a trailing separator. The rest is added as a
    // std::string, which keeps its length past the NUL.
    return (root_ / "").string() + name;
  }

  tarvo::testing::TempDir dir_;
  fs::path root_;
};

TEST_F(NulPathTest, EveryPathArgumentHoldingANulIsRefusedAndNothingIsTouched) {
  // nul_path repeats the one argument in `arguments` that holds the NUL, because the expected
  // refusal is built from it. Where a tool takes two paths, the other one has no NUL, so the
  // refusal has to name the right one.
  struct Case {
    const char* tool;
    std::string nul_path;
    json arguments;
  };
  const json workbook = {{"sheets", json::array({{{"name", "S"}, {"rows", json::array({json::array({1})})}}})}};
  const Case cases[] = {
      {"apply_patch", at("n|.md"), {{"changes", {{{"op", "add"}, {"path", at("n|.md")}, {"content", "x"}}}}}},
      {"apply_patch", at("d|.docx"), {{"changes", {{{"op", "add"}, {"path", at("d|.docx")}, {"content", "# x"}}}}}},
      {"apply_patch", at("victim|.txt"),
       {{"changes",
         {{{"op", "update"}, {"path", at("victim|.txt")}, {"edits", {{{"find", "keep"}, {"replace", "gone"}}}}}}}}},
      {"apply_patch", at("victim|.txt"), {{"changes", {{{"op", "delete"}, {"path", at("victim|.txt")}}}}}},
      {"apply_patch", at("victim|.txt"),
       {{"changes", {{{"op", "move"}, {"from", at("victim|.txt")}, {"to", at("moved.txt")}}}}}},
      {"apply_patch", at("sub|/x.txt"),
       {{"changes", {{{"op", "move"}, {"from", at("a.txt")}, {"to", at("sub|/x.txt")}}}}}},
      {"read_file", at("a.txt|.md"), {{"path", at("a.txt|.md")}}},
      {"list_dir", at("sub|x"), {{"path", at("sub|x")}}},
      {"view_image", at("a.txt|.png"), {{"path", at("a.txt|.png")}}},
      {"create_spreadsheet", at("a|.xlsx"), {{"path", at("a|.xlsx")}, {"workbook", workbook}}},
      {"convert_file", at("a.txt|.md"), {{"source", at("a.txt|.md")}, {"target_ext", "docx"}}},
      {"convert_file", at("x|.docx"), {{"source", at("a.txt")}, {"target_ext", "docx"}, {"target_path", at("x|.docx")}}},
      {"create_presentation", at("p|.pptx"), {{"path", at("p|.pptx")}, {"slides", json::array()}}},
      {"edit_office_text", at("victim|.docx"), {{"source", at("victim|.docx")}, {"path", at("out.docx")}}},
      {"edit_office_text", at("out|.docx"), {{"source", at("a.txt")}, {"path", at("out|.docx")}}},
      {"inspect_office", at("victim|.docx"), {{"path", at("victim|.docx")}}},
      {"inspect_presentation", at("victim|.pptx"), {{"path", at("victim|.pptx")}}},
      {"edit_presentation_objects", at("victim|.pptx"), {{"source", at("victim|.pptx")}, {"path", at("out.pptx")}}},
      {"verify_document", at("victim|.docx"), {{"path", at("victim|.docx")}}},
      {"install_skill", at("sub|"), {{"source", at("sub|")}}},
      {"inspect_pdf_images", at("a.txt|.pdf"),
       {{"source_path", at("a.txt|.pdf")}, {"path", at("out.png")}, {"mode", "page"}, {"page", 1}}},
      {"inspect_pdf_images", at("out|.png"),
       {{"source_path", at("a.txt")}, {"path", at("out|.png")}, {"mode", "page"}, {"page", 1}}},
  };
  // Taken once, before the first case, so each case is compared with the untouched root and not
  // with what the case before it left.
  const auto before = snapshot(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    // The expected message comes from the platform function itself, so the test follows its
    // wording and asks only that the tool passes it on.
    const std::string refusal = platform::refuse_nul_path(c.nul_path).error();
    // The message shows the NUL as a backslash and a zero. This also rules out an empty message,
    // which the search below would find in any text.
    ASSERT_NE(refusal.find("\\0"), std::string::npos);
    const auto result = tool_executor(c.tool)(connection(), c.arguments);
    // A result object carries the text JSON-escaped.
    const std::string dumped = json(refusal).dump();
    // dump() wraps the message in quotes and doubles its backslash, so \0 reads \\0 inside a
    // result. Dropping the first and last character leaves the escaped message without its quotes;
    // an error string is compared unescaped.
    const std::string wanted = result ? dumped.substr(1, dumped.size() - 2) : refusal;
    const std::string text = result ? result->dump() : result.error();
    EXPECT_NE(text.find(wanted), std::string::npos) << text;
    EXPECT_EQ(snapshot(root_), before);
  }
}

}  // namespace
}  // namespace tarvo::assistant
