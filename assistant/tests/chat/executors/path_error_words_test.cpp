// A path a file tool cannot use is refused in the program's words (the path
// is too long, it has too many links) before anything is read or written,
// and the system's own text for the cause, with its number, is written to
// the log.

#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/logged_warnings.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs file tools through tool_executor with paths the system rejects, and compares the error
// returned to the model with the line left in the log. The fixture authorizes one root holding a
// file and a link; the test builds its paths below that root, so the refusal is about the path
// itself and not its place. Both texts passed here must occur in one log line, because a path in
// one line and a cause in another would not show they belong together.
bool logged_line_with(const std::string& first, const std::string& second) {
  const auto lines = tarvo::testing::lines_logged<spdlog::level::info>();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(first) != std::string::npos && line.find(second) != std::string::npos;
  });
}

class PathErrorWordsTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // The expected errors are built from this path, so links in the temporary directory's own name
    // are resolved first.
    root_ = fs::canonical(dir_.path());
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
    std::ofstream(root_ / "a.txt") << "a";
    // The target is relative, so it is looked up in the link's own directory and names the link
    // itself. Following it never ends, and the system gives up with error 40.
    fs::create_symlink("loop", root_ / "loop");
    tarvo::testing::lines_logged<spdlog::level::info>();
  }

  tarvo::testing::TempDir dir_;
  fs::path root_;
};

TEST_F(PathErrorWordsTest, EachToolWordsTheCauseAndLogsTheSystemsText) {
  // One name of 300 characters exceeds the usual limit of 255 bytes for a single name, while the
  // whole path stays short.
  const std::string long_name = (root_ / std::string(300, 'n')).string();
  // Here each added name has 200 characters and is allowed, but the whole path passes Linux's
  // limit of 4096 bytes. From a root of 20 characters, 25 steps of 201 give 5045 and end the loop.
  std::string long_path = root_.string();
  while (long_path.size() < 5000) long_path += "/" + std::string(200, 'd');
  const std::string missing = (root_ / "missing.txt").string();
  const std::string loop = (root_ / "loop").string();
  struct Case {
    const char* tool;
    std::string path;     // the path the log names
    json arguments;
    std::string wanted;   // what the model reads
    std::string cause;    // the system's text in the log; empty: nothing logged
  };
  const std::string too_long = ": the path is too long";
  const std::string system_too_long = "File name too long (os error 36)";
  const std::string a_txt = (root_ / "a.txt").string();
  // The source of convert_file exists, so its refusal can only concern the target path.
  const Case cases[] = {
      {"read_file", long_name + ".txt", {{"path", long_name + ".txt"}}, "cannot resolve " + long_name + ".txt" + too_long,
       system_too_long},
      {"read_file", long_path + "/x.txt", {{"path", long_path + "/x.txt"}},
       "cannot resolve " + long_path + "/x.txt" + too_long, system_too_long},
      {"list_dir", long_name, {{"path", long_name}}, "cannot resolve " + long_name + too_long, system_too_long},
      {"view_image", long_name + ".png", {{"path", long_name + ".png"}}, "cannot resolve " + long_name + ".png" + too_long,
       system_too_long},
      {"apply_patch", long_name + ".md", {{"changes", {{{"op", "add"}, {"path", long_name + ".md"}, {"content", "x"}}}}},
       "change #0 rejected: cannot resolve " + long_name + ".md" + too_long, system_too_long},
      {"convert_file", long_name + ".docx",
       {{"source", a_txt}, {"target_ext", "docx"}, {"target_path", long_name + ".docx"}},
       "cannot resolve " + long_name + ".docx" + too_long, system_too_long},
      {"inspect_office", long_path + "/x.docx", {{"path", long_path + "/x.docx"}},
       "cannot resolve " + long_path + "/x.docx" + too_long, system_too_long},
      {"read_file", loop, {{"path", loop}}, "cannot resolve " + loop + ": the path has too many links",
       "Too many levels of symbolic links (os error 40)"},
      {"list_dir", loop, {{"path", loop}}, "cannot resolve " + loop + ": the path has too many links",
       "Too many levels of symbolic links (os error 40)"},
      {"read_file", missing, {{"path", missing}}, "file does not exist: " + missing, ""},
  };
  for (const Case& c : cases) {
    // The path is cut to 80 characters because some cases are over 5000 long.
    SCOPED_TRACE(std::string(c.tool) + " " + c.path.substr(0, 80));
    const auto result = tool_executor(c.tool)(connection(), c.arguments);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), c.wanted);
    EXPECT_EQ(result.error().find("os error"), std::string::npos);
    // The missing file has an empty cause, so no log line is looked for.
    if (!c.cause.empty()) {
      EXPECT_TRUE(logged_line_with(c.path, c.cause));
    }
    const auto names = fs::directory_iterator(root_);
    // The iterator lists the link as an entry without following it, so the count stays at two
    // after each refusal.
    EXPECT_EQ(std::distance(fs::begin(names), fs::end(names)), 2) << "nothing is made beside a.txt and the link";
  }
}

}  // namespace
}  // namespace tarvo::assistant
