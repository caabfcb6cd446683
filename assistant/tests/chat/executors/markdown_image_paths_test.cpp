// Markdown image destinations rewritten to checked absolute paths: only the
// destination's bytes change, and every image that cannot be placed safely
// is refused with its text.

#include "assistant/chat/executors/markdown_image_paths.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::TempDir;

class MarkdownImagePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "docs");
    for (const char* name : {"pic.png", "my pic.png", "a&b.png"}) std::ofstream(root_ / "docs" / name) << "x";
    roots_ = {root_.string()};
  }
  tl::expected<std::string, std::string> resolve(std::string_view markdown) {
    return resolve_markdown_image_paths(markdown, roots_, root_ / "docs");
  }
  std::string at(std::string_view name) { return (root_ / "docs" / name).string(); }

  TempDir dir_;
  fs::path root_;
  std::vector<std::string> roots_;
};

TEST_F(MarkdownImagePaths, RewritesOnlyTheDestination) {
  const std::pair<std::string, std::string> cases[] = {
      {"![a](pic.png \"t\")", "![a](<" + at("pic.png") + "> \"t\")"},
      {"x ![a](<my pic.png> 't') y", "x ![a](<" + at("my pic.png") + "> 't') y"},
      {"![a](a&b.png)", "![a](<" + (root_ / "docs").string() + "/a&amp;b.png>)"},
      {"Intro\n  more ![b [c](d)](pic.png) end\n", "Intro\n  more ![b [c](d)](<" + at("pic.png") + ">) end\n"},
      {"> quote\n> ![q](pic.png)\n", "> quote\n> ![q](<" + at("pic.png") + ">)\n"},
      {"- item ![i](" + at("pic.png") + ")\n", "- item ![i](<" + at("pic.png") + ">)\n"},
      {"```\n![a](https://x/y.png)\n```\n`![a](b)` <img src=\"c.png\">", "```\n![a](https://x/y.png)\n```\n`![a](b)` <img src=\"c.png\">"},
      // control characters in the alt text (a lone carriage return is a
      // line end to the parser, a NUL becomes three bytes in its text)
      {std::string("![a\x01\x0B\x1F b](pic.png)"), std::string("![a\x01\x0B\x1F b](<") + at("pic.png") + ">)"},
      {std::string("![a\rb](pic.png)"), std::string("![a\rb](<") + at("pic.png") + ">)"},
      {std::string("![a\0b](pic.png) and ![c](pic.png)", 33),
       std::string("![a\0b](<", 8) + at("pic.png") + ">) and ![c](<" + at("pic.png") + ">)"},
  };
  for (const auto& [markdown, expected] : cases) {
    auto rewritten = resolve(markdown);
    ASSERT_TRUE(rewritten) << markdown << ": " << rewritten.error();
    EXPECT_EQ(*rewritten, expected);
  }
}

TEST_F(MarkdownImagePaths, RefusesWhatCannotBeRewrittenSafely) {
  const std::pair<std::string, std::string> cases[] = {
      {"![a](https://x/y.png)",
       "Download sourced images to an authorized local root first; document authoring does not fetch remote assets"},
      {"![a][r]\n\n[r]: pic.png\n",
       "Use an inline Markdown image destination for local document assets; reference-style image definitions are "
       "not rewritten"},
      {"![a]()", "Cannot safely locate this image destination; use an inline image with an unambiguous local path"},
      {"![a](/etc/passwd)", "path outside authorized roots: /etc/passwd. Roots: [\"" + root_.string() + "\"]"},
  };
  for (const auto& [markdown, expected] : cases) {
    auto rewritten = resolve(markdown);
    ASSERT_FALSE(rewritten) << markdown;
    EXPECT_EQ(rewritten.error(), expected);
  }
}

}  // namespace
}  // namespace tarvo::assistant
