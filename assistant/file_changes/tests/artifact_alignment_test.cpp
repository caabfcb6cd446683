// Created files follow the one format the request names, and a requested,
// designed deck is steered to the presentation tool.

#include "assistant/file_changes/artifact_alignment.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Free request text is turned into a file format and a tool choice, and these tests pin both
// decisions. The first test feeds a request and a set of changes to align_patch_paths_to_artifact
// and compares the paths that come back; the others check when steer_deck_creation answers with
// the fixed error instead of letting a tool call through, and the extension test
// path_ends_with_pptx.
TEST(ArtifactAlignment, CreatedFilesTakeTheOneRequestedFormat) {
  const std::string docx = "Please write the report as a word document.";
  const json changes = {{"changes",
                         {{{"op", "add"}, {"path", "/w/notes.md"}},
                          {{"op", "add"}, {"path", "/w/notes"}},
                          {{"op", "add"}, {"path", "/w/notes.txt"}},
                          {{"op", "add"}, {"path", "/w/READ.Markdown"}},
                          {{"op", "update"}, {"path", "/w/edit.md"}}}}};
  const json aligned = align_patch_paths_to_artifact(docx, changes);
  // Same order as the changes above. A Markdown extension in any case, or none at all, becomes
  // .docx; .txt is a choice of its own and stays, and an update keeps its path because that file
  // already exists under it.
  const char* expected[] = {"/w/notes.docx", "/w/notes.docx", "/w/notes.txt", "/w/READ.docx", "/w/edit.md"};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(aligned["changes"][i]["path"], expected[i]) << i;
  // A single change carries its path at the top level, without a "changes" array, and is aligned
  // too.
  EXPECT_EQ(align_patch_paths_to_artifact(docx, {{"type", "create_file"}, {"path", "/w/a.md"}})["path"], "/w/a.docx");
  EXPECT_EQ(requested_artifact_format(docx), "docx");

  // Two formats named at once give no single answer, so no path may be touched, not even the .md
  // ones.
  const std::string two = "Make a PDF summary and an Excel spreadsheet of the totals.";
  EXPECT_EQ(requested_artifact_format(two), std::nullopt);
  EXPECT_EQ(align_patch_paths_to_artifact(two, changes), changes);
}

TEST(DeckSteering, ADesignedDeckGoesToThePresentationTool) {
  const std::string deck = "make a powerpoint deck about sales";
  // Differs from `deck` only by ", text-only", so a different answer comes from those words alone.
  const std::string outline = "make a powerpoint deck about sales, text-only";
  struct Case {
    const char* tool;
    json arguments;
    bool steered;
  };
  // The tool, the argument that names the format and the extension decide together: "..PPTX"
  // counts after its dots are dropped and its case ignored, "deck.pptx" is a name rather than an
  // extension, and reading a .pptx creates nothing.
  const Case cases[] = {
      {"apply_patch", {{"changes", {{{"op", "add"}, {"path", "/w/x.PPTX"}}}}}, true},
      {"apply_patch", {{"type", "create_file"}, {"path", "/w/x.pptx"}}, true},
      {"convert_file", {{"target_ext", ".pptx"}}, true},
      {"convert_file", {{"target_ext", "..PPTX"}}, true},
      {"convert_file", {{"target_ext", "deck.pptx"}}, false},
      {"apply_patch", {{"changes", {{{"op", "add"}, {"path", "/w/x.md"}}}}}, false},
      {"read_file", {{"path", "/w/x.pptx"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto steered = steer_deck_creation(deck, c.tool, c.arguments);
    EXPECT_EQ(steered.has_value(), c.steered);
    if (steered) {
      EXPECT_EQ(*steered, err_use_create_presentation());
    }
    EXPECT_FALSE(steer_deck_creation(outline, c.tool, c.arguments)) << "a text-only request is not steered";
  }
  // The arguments alone would be steered; the request asks to see a deck, not to make one.
  EXPECT_FALSE(steer_deck_creation("show me the powerpoint deck about sales", "convert_file", {{"target_ext", "pptx"}}))
      << "no creation word";
  // The exact length catches an edit anywhere that adds or drops characters, while the next check
  // spells out only the first sentence.
  EXPECT_EQ(err_use_create_presentation().size(), 321u);
  EXPECT_TRUE(err_use_create_presentation().starts_with("Use create_presentation for this deck creation request."));
}

TEST(DeckSteering, OnlyAPptxExtensionAfterDotsCounts) {
  const std::pair<const char*, bool> cases[] = {{"pptx", true},  {".pptx", true},  {"..PPTX", true},
                                                {"deck.pptx", false}, {"pptx2", false}, {"", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(path_ends_with_pptx(text), expected) << text;
}

}  // namespace
}  // namespace tarvo::assistant
