#pragma once

// The repository guard's watched folders, by watch number and by identity,
// in flat tables: every command on a large root reads back the tens of
// thousands of watches its kept look holds, and a node of its own for each
// would cost more than reading the watch.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::platform {

// A watched folder: its name in the folder of the watch `parent`, or a
// root's whole path (parent -1), and its identity.
struct WatchedFolder {
  int parent = -1;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

class WatchTable {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();
  // Room for `count` folders without growing.
  void reserve(std::size_t count);

  const WatchedFolder* find(int watch) const;
  WatchedFolder* find(int watch);
  bool contains(int watch) const { return find(watch) != nullptr; }
  // The watch of the folder of identity (`device`, `inode`); -1 for none.
  int watch_of(dev_t device, ino_t inode) const;

  // False, and nothing changed, when the watch or the folder's identity
  // is there already.
  bool add(int watch, WatchedFolder folder);
  void erase(int watch);

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& slot : slots_) {
      if (slot.watch != kFree) visit(slot.watch, slot.folder);
    }
  }

 private:
  static constexpr int kFree = -1;
  // In an index: no slot here, or one erased (the probe goes on past it).
  static constexpr std::int32_t kEmpty = -1;
  static constexpr std::int32_t kErased = -2;
  struct Slot {
    int watch = kFree;
    WatchedFolder folder;
  };
  std::size_t watch_home(int watch) const;
  std::size_t identity_home(dev_t device, ino_t inode) const;
  std::int32_t slot_of(int watch) const;
  void rebuild(std::size_t capacity);

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  // Open addressing with linear probing: each holds a slot's number.
  std::vector<std::int32_t> by_watch_;
  std::vector<std::int32_t> by_identity_;
  std::size_t count_ = 0;
  std::size_t erased_by_watch_ = 0;
  std::size_t erased_by_identity_ = 0;
};

}  // namespace tarvo::platform
