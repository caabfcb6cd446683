// Saving a deck file: folders made as needed, a file replaced whole with its
// permissions kept, a refused deck leaving the old file alone, and a save
// killed in the middle leaving the old deck byte for byte with its draft
// still current.

#include "documents/presentation/model/deck_file.hpp"

#include "common/files/zip.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/model/pptx_package.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "store/migrate.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/write_in_progress.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::TempDir;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A package's parts by name: two writes of one deck differ only in the
// time their entries are dated with, which changes every two seconds.
std::map<std::string, std::string> parts_of(std::string bytes) {
  std::map<std::string, std::string> parts;
  auto archive = common::ZipArchive::open_bytes(std::move(bytes));
  EXPECT_TRUE(archive) << archive.error().message;
  if (!archive) return parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto content = archive->read_entry(i, std::size_t{1} << 26);
    EXPECT_TRUE(content) << content.error().message;
    parts[archive->entries()[i].name] = content ? *content : std::string();
  }
  return parts;
}

PresentationSpec titled(std::string title) {
  PresentationSpec deck;
  deck.title = "Deck";
  TextElement text;
  text.geometry = {40, 40, 600, 60};
  text.text = std::move(title);
  deck.slides.push_back({.elements = {Element{text}}});
  return deck;
}

TEST(DeckFile, SavesMakeFoldersAndReplaceFilesWhole) {
  TempDir dir;
  const fs::path nested = dir / "a" / "b" / "deck.pptx";
  const auto written = save_pptx_file(nested, titled("One"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(parts_of(tarvo::testing::read_file(nested)), parts_of(*pptx_package_write(titled("One"))));
  EXPECT_EQ(*written, fs::file_size(nested));

  ASSERT_EQ(::chmod(nested.c_str(), 0600), 0);
  ASSERT_TRUE(save_pptx_file(nested, titled("Two")));
  EXPECT_EQ(parts_of(tarvo::testing::read_file(nested)), parts_of(*pptx_package_write(titled("Two"))));
  struct stat after {};
  ASSERT_EQ(::stat(nested.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);

  PresentationSpec refused = titled("Three");
  refused.slides.clear();
  const auto failed = save_pptx_file(nested, refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "use 1..100 slides");
  EXPECT_EQ(parts_of(tarvo::testing::read_file(nested)), parts_of(*pptx_package_write(titled("Two"))));

  write(dir / "file", "x");
  EXPECT_FALSE(save_pptx_file(dir / "file" / "deck.pptx", titled("One")));
}

TEST(DeckFile, AKilledSaveLeavesTheOldDeckAndItsDraftCurrent) {
  TempDir dir;
  // Pictures of noise do not compress, so the package is large and its
  // write takes long enough to be caught in the middle.
  std::mt19937 random(58);
  json elements = json::array();
  for (int i = 0; i < 20; ++i) {
    std::vector<std::uint8_t> pixels(600 * 600 * 3);
    for (auto& sample : pixels) sample = static_cast<std::uint8_t>(random());
    const fs::path picture = dir / ("noise" + std::to_string(i) + ".png");
    write(picture, testing::write_png(600, 600, testing::PngColour::kRgb, pixels, {.compression_level = 0}));
    elements.push_back({{"type", "image"}, {"x", 10 + 40 * (i % 10)}, {"y", 10 + 200 * (i / 10)}, {"width", 100},
                        {"height", 100}, {"path", picture.string()}, {"alt", "noise"}});
  }
  const json new_deck = {{"title", "Noise"}, {"slides", {{{"elements", elements}}}}};
  write(dir / "deck.json", new_deck.dump());

  const fs::path folder = dir / "out";
  fs::create_directory(folder);
  const fs::path destination = folder / "deck.pptx";
  ASSERT_TRUE(save_pptx_file(destination, titled("Old")));
  const std::string old_bytes = tarvo::testing::read_file(destination);
  auto opened = store::open_store_at(":memory:");
  ASSERT_TRUE(opened && store::migrate_store(*opened));
  ASSERT_TRUE(save_presentation_draft(opened->connection, destination, titled("Old")));

  // A file of the user's own, named much like a temporary file of a save.
  const std::string users = ".tmp-999998-42.tmp";
  write(folder / users, "the user's notes");

  tarvo::testing::ChildProcess child({TARVO_DECK_SAVE_CHILD, (dir / "deck.json").string(), destination.string()});
  char ready = 0;
  ASSERT_TRUE(child.read_exact(&ready, 1, std::chrono::seconds(120)));
  ASSERT_EQ(ready, 'r');
  assistant::testing::watch_until_write_starts(destination, old_bytes.size(), {users});
  ASSERT_TRUE(child.kill_and_reap());

  EXPECT_EQ(tarvo::testing::read_file(destination), old_bytes);
  const auto status = resolve_edit_targets(opened->connection, destination, 0, 20, {});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["current"], true);

  // The killed save left its temporary file; the next save of the folder
  // removes it, and leaves a running writer's one and the user's file alone.
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name.starts_with(".tmp-") && name != users) names.push_back(name);
    }
    return names;
  };
  ASSERT_EQ(leftovers().size(), 1u) << "the kill came after the temporary file was made";
  const std::string running = ".tmp-" + std::to_string(::getpid()) + "-1.tmp";
  write(folder / running, "a running writer's");
  ASSERT_TRUE(save_pptx_file(folder / "other.pptx", titled("Other")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{running});
  EXPECT_EQ(tarvo::testing::read_file(folder / users), "the user's notes");
}

}  // namespace
}  // namespace tarvo::documents
