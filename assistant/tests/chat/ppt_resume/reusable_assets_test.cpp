// The assets a deck turn offers again: from which steps of which messages,
// newest first and at most twelve, and only files that are still regular
// files inside the roots.

#include "assistant/chat/ppt_resume/reusable_assets.hpp"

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

// The steps are stored as JSON text, so the collector has to parse `tool_calls` back before it can
// read them.
memory::Message assistant_message(const std::vector<json>& steps, memory::MessageRole role = memory::MessageRole::kAssistant) {
  memory::Message message;
  message.role = role;
  message.tool_calls = json(steps).dump();
  return message;
}

// A null `error` stands for a download that worked. Any text there makes the same record a failed
// one, even if its file exists.
json download(const fs::path& path, json error = nullptr) {
  return {{"name", "download_image"},
          {"arguments", {{"url", "https://x/" + path.filename().string()}}},
          {"result_summary", {{"path", path.string()}, {"source_url", "https://x"}, {"error", std::move(error)}}}};
}

std::vector<std::string> paths(const std::vector<json>& assets) {
  std::vector<std::string> out;
  for (const json& asset : assets) out.push_back(fs::path(asset["path"].get<std::string>()).filename().string());
  return out;
}

TEST(ReusableAssets, ListsTheNewestFilesStillThere) {
  tarvo::testing::TempDir dir;
  // Resolving the folder first keeps a symlink in the temporary path from making the files' paths
  // differ from the root.
  const fs::path root = fs::canonical(dir.path());
  auto file = [&](const std::string& name) {
    // The temporary stream closes at the end of the statement, so the file is on disk before its
    // path is used.
    std::ofstream(root / name) << "x";
    return root / name;
  };
  fs::create_directory(root / "folder");
  fs::create_symlink(file("target.png"), root / "link.png");
  const json sheet = {{"name", "inspect_pdf_images"},
                      {"arguments", {{"mode", "sheet"}}},
                      {"result_summary", {{"path", file("sheet.png").string()}}}};
  const json page = {{"name", "inspect_pdf_images"},
                     {"arguments", {{"mode", "pages"}}},
                     {"result_summary", {{"path", file("page.png").string()}, {"page", 3}}}};
  // Reading backwards from the last step: `same.png` and `page.png` are kept. The sheet goes for
  // its mode, `/etc/hostname` lies outside the root, `failed.png` carries an error, `link.png` is
  // a symlink, `folder` is a directory and `gone.png` does not exist. The user's message is
  // skipped whole. In the first message `same.png` is already listed, which leaves `old.png`.
  const std::vector<memory::Message> messages = {
      assistant_message({download(file("old.png")), download(file("same.png"))}),
      assistant_message({download(file("user.png"))}, memory::MessageRole::kUser),
      assistant_message({download(root / "gone.png"), download(root / "folder"), download(root / "link.png"),
                         download(file("failed.png"), "404"), download(fs::path("/etc/hostname")), sheet, page,
                         {{"name", "download_image"}, {"result_summary", {{"path", (root / "same.png").string()},
                                                                           {"asset_url", "a"}}}}}),
  };
  const std::vector<std::string> roots = {root.string()};
  const std::vector<json> assets = collect_reusable_assets(messages, roots);
  EXPECT_EQ(paths(assets), (std::vector<std::string>{"same.png", "page.png", "old.png"}));
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(assets.size(), 3u);
  // The newer record of a path is the one kept; missing members are null.
  EXPECT_EQ(assets[0], json({{"asset_url", "a"}, {"page", nullptr}, {"path", (root / "same.png").string()},
                             {"source_path", nullptr}, {"source_url", nullptr}}));
  EXPECT_EQ(assets[1]["page"], 3);
  // Without roots no file can lie inside one, so nothing is offered.
  EXPECT_TRUE(collect_reusable_assets(messages, {}).empty());

  std::vector<json> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(download(file("p" + std::to_string(i) + ".png")));
  // The steps are split 15 and 15, so the second message holds p15 to p29. The limit of twelve is
  // reached inside it, and the first message adds nothing.
  const std::vector<memory::Message> many = {assistant_message({thirty.begin(), thirty.begin() + 15}),
                                             assistant_message({thirty.begin() + 15, thirty.end()})};
  std::vector<std::string> newest;
  // Counting down from 29 to 18 gives 29 - 18 + 1 = 12 names, newest first.
  for (int i = 29; i >= 18; --i) newest.push_back("p" + std::to_string(i) + ".png");
  EXPECT_EQ(paths(collect_reusable_assets(many, roots)), newest);
}

}  // namespace
}  // namespace tarvo::assistant
