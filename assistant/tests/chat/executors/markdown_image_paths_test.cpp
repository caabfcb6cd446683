// Markdown image destinations rewritten to checked absolute paths: only the
// destination's bytes change, and every image that cannot be placed safely
// is refused with its text.

#include "assistant/chat/executors/markdown_image_paths.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
      // a name that is not UTF-8 was written with U+FFFD for its bytes: a
      // file other than the one checked, and past NAME_MAX for a long name
      {"![a](p\xFF\xFFic.png)", "Markdown image paths must be valid UTF-8"},
  };
  for (const auto& [markdown, expected] : cases) {
    auto rewritten = resolve(markdown);
    ASSERT_FALSE(rewritten) << markdown;
    EXPECT_EQ(rewritten.error(), expected);
  }
}

// The parser places an image after a code span that runs over a line end on
// the wrong line, where the same image's text stands inside the code: the
// rewrite is read back and refused rather than made in the code.
TEST_F(MarkdownImagePaths, AnImagesTextInCodeIsNeverRewritten) {
  for (const std::string markdown :
       {"a`\n![x](pic.png)`\n![x](pic.png)\n", "[r`\n![x](pic.png)` `![x](y)`\n![x](pic.png)`\n"}) {
    auto rewritten = resolve(markdown);
    ASSERT_FALSE(rewritten) << markdown << "\n--- gave ---\n" << *rewritten;
    EXPECT_EQ(rewritten.error(),
              "Cannot safely locate this image destination; use an inline image with an unambiguous local path");
  }
}

// A backslash is part of a file's name: the rewrite names the file checked
// rather than one with "/" in its place ("x\..\..\..\up.png" as
// "x/../../../up.png" named a file above the root).
TEST_F(MarkdownImagePaths, ABackslashStaysInTheNameChecked) {
  const std::string docs = (root_ / "docs").string();
  const std::pair<std::string, std::string> cases[] = {
      {"![a](x\\\\..\\\\..\\\\..\\\\up.png)", "![a](<" + docs + "/x\\\\..\\\\..\\\\..\\\\up.png>)"},
      {"![a](<b\\\\c.png>) ![d](e\\f.png)", "![a](<" + docs + "/b\\\\c.png>) ![d](<" + docs + "/e\\\\f.png>)"},
  };
  for (const auto& [markdown, expected] : cases) {
    auto rewritten = resolve(markdown);
    ASSERT_TRUE(rewritten) << markdown << ": " << rewritten.error();
    EXPECT_EQ(*rewritten, expected);
    // and written once more, it names the same files
    auto again = resolve(*rewritten);
    ASSERT_TRUE(again) << *rewritten << ": " << again.error();
    EXPECT_EQ(*again, *rewritten);
  }
}

// The destination ends where the parser ends it: a form feed is part of it
// and a backslash escapes only punctuation. Read otherwise, the rewrite
// left part of the old destination behind it or took the title with it.
TEST_F(MarkdownImagePaths, TheDestinationEndsWhereTheParserEndsIt) {
  const std::string docs = (root_ / "docs").string();
  const std::pair<std::string, std::string> cases[] = {
      {"![a](x\fy.png)", "![a](<" + docs + "/x\fy.png>)"},
      {"![a](pic\\ \"t\")", "![a](<" + docs + "/pic\\\\> \"t\")"},
      {"![a](pic.png\\) \"t\")", "![a](<" + docs + "/pic.png)> \"t\")"},
  };
  for (const auto& [markdown, expected] : cases) {
    auto rewritten = resolve(markdown);
    ASSERT_TRUE(rewritten) << markdown << ": " << rewritten.error();
    EXPECT_EQ(*rewritten, expected);
  }
}

// Images in an image's text are guessed at one by one, each guess parsing
// the image again: past a few the image is refused, where 400 nested images
// (4 KB) took a minute and 4,000 "![" before an image running over a line
// end took seconds.
TEST_F(MarkdownImagePaths, ManyPlacesToGuessAreRefusedAtOnce) {
  const std::string ambiguous =
      "Cannot safely locate this image destination; use an inline image with an unambiguous local path";
  std::string nested;
  std::string opened;
  for (int i = 0; i < 400; ++i) {
    nested += "](pic.png)";
    opened += "![";
  }
  std::string before = "x ";
  for (int i = 0; i < 4000; ++i) before += "![ ";
  for (const std::string& markdown : {opened + "a" + nested, before + "![a\nb][r]\n\n[r]: pic.png\n"}) {
    const auto start = std::chrono::steady_clock::now();
    auto rewritten = resolve(markdown);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(rewritten) << markdown;
    EXPECT_EQ(rewritten.error(), ambiguous);
  }
  auto two = resolve("![![b](pic.png)](pic.png)");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*two, "![![b](<" + at("pic.png") + ">)](<" + at("pic.png") + ">)");
}

}  // namespace
}  // namespace tarvo::assistant
