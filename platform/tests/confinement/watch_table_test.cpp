/*
 * Checks a WatchTable, which finds a watched folder both by its watch number and by its device and
 * inode. One test applies the same random adds, erases and renames to the table and to a pair of
 * ordered maps, compares size and identity lookup after every step, then walks the whole table at
 * the end. The other covers the empty, cleared and reserved states with fixed values.
 */
#include "platform/confinement/watch_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

namespace tarvo::platform {
namespace {

// The flat table against the two maps it stands for, over long runs of
// adds, renames and erases: watch numbers reused as the kernel reuses
// them, identities that collide in few buckets, erased places filling up
// between growths.
TEST(WatchTable, AnswersAsTwoMapsWouldThroughAnyRunOfChanges) {
  struct Run {
    unsigned seed;
    int watches;
    int identities;
    int steps;
  };
  // The ranges set which key collides most: run 2 has 5000 watch numbers for only 400 identities
  // (two devices, 200 inodes), run 3 has 200 watch numbers for 10000 identities.
  for (const Run run : {Run{1, 64, 64, 20000}, Run{2, 5000, 200, 60000}, Run{3, 200, 5000, 60000},
                        Run{4, 70000, 70000, 200000}}) {
    SCOPED_TRACE(run.seed);
    std::mt19937 random(run.seed);
    WatchTable table;
    std::map<int, WatchedFolder> by_watch;
    std::map<std::pair<dev_t, ino_t>, int> by_identity;
    const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    for (int step = 0; step < run.steps; ++step) {
      const int watch = 1 + pick(run.watches);
      const dev_t device = static_cast<dev_t>(1 + pick(2));
      const ino_t inode = static_cast<ino_t>(1 + pick(run.identities));
      switch (pick(4)) {
        case 0:
        case 1: {
          WatchedFolder folder{pick(100) - 1, "d" + std::to_string(step), device, inode};
          // An add must be refused when either key is taken, so a free watch number with a known
          // identity still counts as not fresh, and the maps then stay as they are.
          const bool fresh = !by_watch.contains(watch) && !by_identity.contains({device, inode});
          ASSERT_EQ(table.add(watch, folder), fresh);
          if (fresh) {
            by_watch[watch] = folder;
            by_identity[{device, inode}] = watch;
          }
          break;
        }
        case 2: {
          const auto found = by_watch.find(watch);
          // The identity is read through the iterator, so it has to go before the next line erases
          // the entry and invalidates it.
          if (found != by_watch.end()) by_identity.erase({found->second.device, found->second.inode});
          if (found != by_watch.end()) by_watch.erase(found);
          table.erase(watch);
          break;
        }
        default: {
          ASSERT_EQ(table.contains(watch), by_watch.contains(watch));
          const std::uint64_t changes = table.changes();
          table.rename(watch, 7, "renamed");
          if (by_watch.contains(watch)) {
            const bool same = by_watch[watch].parent == 7 && by_watch[watch].name == "renamed";
            // The change counter stands still exactly when the rename brings no new parent or
            // name; a rename of an absent watch must not move it either.
            EXPECT_EQ(table.changes() == changes, same);
            by_watch[watch].parent = 7;
            by_watch[watch].name = "renamed";
          } else {
            EXPECT_EQ(table.changes(), changes);
          }
          break;
        }
      }
      ASSERT_EQ(table.size(), by_watch.size());
      const auto owner = by_identity.find({device, inode});
      // In erase and rename steps the identity drawn has no tie to the watch drawn, so identities
      // nobody holds are asked for too and must give -1.
      ASSERT_EQ(table.watch_of(device, inode), owner == by_identity.end() ? -1 : owner->second);
    }
    std::size_t visited = 0;
    table.for_each([&](int watch, const WatchedFolder& folder) {
      ++visited;
      const auto expected = by_watch.find(watch);
      ASSERT_NE(expected, by_watch.end());
      EXPECT_EQ(folder.name, expected->second.name);
      EXPECT_EQ(folder.parent, expected->second.parent);
      EXPECT_EQ(table.watch_of(folder.device, folder.inode), watch);
    });
    EXPECT_EQ(visited, by_watch.size());
    // The walk above proves that what the table yields is expected; this proves that each expected
    // watch can be found.
    for (const auto& [watch, folder] : by_watch) ASSERT_NE(table.find(watch), nullptr) << watch;
  }
}

TEST(WatchTable, ClearedAndReservedItHoldsNothingAndTakesAnyFolderAgain) {
  WatchTable table;
  EXPECT_EQ(table.find(1), nullptr);
  EXPECT_EQ(table.watch_of(1, 1), -1);
  table.erase(1);
  ASSERT_TRUE(table.add(1, {-1, "/root", 1, 1}));
  // The identity 9, 9 is unused, so only the negative watch number can cause the refusal.
  EXPECT_FALSE(table.add(-1, {-1, "x", 9, 9}));
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find(1), nullptr);
  table.reserve(100000);
  // Parents run one behind the watch, so watch 100000 has parent 99999, and the inode equals the
  // watch, so inode 4242 must lead to 4242.
  for (int watch = 1; watch <= 100000; ++watch) ASSERT_TRUE(table.add(watch, {watch - 1, "d", 7, static_cast<ino_t>(watch)}));
  EXPECT_EQ(table.watch_of(7, 4242), 4242);
  EXPECT_EQ(table.find(100000)->parent, 99999);
}

}  // namespace
}  // namespace tarvo::platform
