// A 100 MB file updated by a child that is killed at random points: the
// target always holds exactly the old bytes or the new ones, never a mix,
// a torn tail or a file of the wrong length.

#include "common/files/regular_file.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Lines of one random block, repeated; each version of the file is told
// apart from the other by its bytes as a whole.
std::string text_of(std::uint32_t seed, std::size_t bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(seed);
  std::string block;
  for (int line = 0; line < 64; ++line) {
    for (int i = 0; i < 79; ++i) block.push_back(kAlphabet[random() % 64]);
    block.push_back('\n');
  }
  std::string text;
  text.reserve(bytes + block.size());
  while (text.size() < bytes) text += block;
  return text;
}

std::string contents(const fs::path& path) {
  auto bytes = common::read_regular_file(path, std::size_t{1} << 30);
  EXPECT_TRUE(bytes) << bytes.error().message;
  return bytes ? std::move(*bytes) : std::string();
}

void remove_staged_files(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tarvo-patch-")) fs::remove(entry.path());
  }
}

// Runs the update; when `kill_after` is set the child is killed that long
// after it said it is starting.
bool run_update(const fs::path& dir, std::optional<std::chrono::microseconds> kill_after) {
  return tarvo::testing::run_child_killed_after(
      {TARVO_PATCH_UPDATE_CHILD, (dir / "target.txt").string(), (dir / "a.txt").string(), (dir / "b.txt").string()},
      kill_after);
}

TEST(PatchUpdateKill, TheTargetHoldsTheOldOrTheNewBytesExactly) {
  tarvo::testing::TempDir dir;
  constexpr std::size_t kBytes = 100u << 20;
  // The two versions share their start, so a torn write would be a prefix of both.
  const std::string a = text_of(1, kBytes);
  std::string b = a;
  b.replace(kBytes / 2, 80, std::string(79, '#') + "\n");
  b += text_of(2, 4096);
  std::ofstream(dir / "a.txt", std::ios::binary) << a;
  std::ofstream(dir / "b.txt", std::ios::binary) << b;
  std::ofstream(dir / "target.txt", std::ios::binary) << a;

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_update(dir.path(), std::nullopt));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(contents(dir / "target.txt"), b);

  std::mt19937 random(55);
  std::uniform_int_distribution<std::int64_t> point(0, full.count());
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(run_update(dir.path(), std::chrono::microseconds(point(random))));
    const std::string held = contents(dir / "target.txt");
    EXPECT_TRUE(held == a || held == b) << "a target of " << held.size() << " bytes is neither version";
    remove_staged_files(dir.path());
  }
}

}  // namespace
}  // namespace tarvo::assistant
