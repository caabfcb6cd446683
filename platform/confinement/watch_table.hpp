#pragma once

// The repository guard's watched folders, by watch number and by identity,
// in flat tables: every command on a large root reads back the tens of
// thousands of watches its kept look holds, and a node of its own for each
// would cost more than reading the watch.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  // Grows with every change of what the table holds.
  std::uint64_t changes() const { return changes_; }
  void clear();
  // Room for `count` folders without growing.
  void reserve(std::size_t count);

  const WatchedFolder* find(int watch) const;
  bool contains(int watch) const { return find(watch) != nullptr; }
  // The folder of `watch` known by another name, in the folder of the
  // watch `parent`.
  void rename(int watch, int parent, std::string name);
  // The watch of the folder of identity (`device`, `inode`); -1 for none.
  int watch_of(dev_t device, ino_t inode) const;

  // False, and nothing changed, when the watch or the folder's identity
  // is there already.
  bool add(int watch, WatchedFolder folder);
  // As add(), for a table read back whole: the identities are indexed
  // only once one is asked for, and of two watches of one identity the
  // first is found.
  bool add_unindexed(int watch, WatchedFolder folder);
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
  void index_identities() const;

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  // Open addressing with linear probing: each holds a slot's number.
  std::vector<std::int32_t> by_watch_;
  mutable std::vector<std::int32_t> by_identity_;
  mutable bool identities_indexed_ = true;
  std::size_t count_ = 0;
  std::uint64_t changes_ = 0;
  std::size_t erased_by_watch_ = 0;
  mutable std::size_t erased_by_identity_ = 0;
};

// The marked folders' keys (the names the kernel gives them in a mark's
// changes) and each one's number among the watches: the keys in one run of
// bytes, found through a flat index.
class MarkKeys {
 public:
  std::size_t size() const { return count_; }
  // Grows with every change of what it holds.
  std::uint64_t changes() const { return changes_; }
  void clear();
  // Room for `count` keys of `bytes` in all without growing.
  void reserve(std::size_t count, std::size_t bytes);
  // The number of the mark of `key`; -1 for none.
  int mark_of(std::string_view key) const;
  // False, and nothing changed, when `key` is there already.
  bool add(int mark, std::string_view key);
  void erase(std::string_view key);

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& entry : entries_) {
      if (entry.mark != kGone) visit(entry.mark, std::string_view(arena_).substr(entry.offset, entry.length));
    }
  }

 private:
  static constexpr int kGone = -1;
  static constexpr std::int32_t kEmpty = -1;
  static constexpr std::int32_t kErased = -2;
  struct Entry {
    int mark = kGone;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  std::string_view key_at(const Entry& entry) const {
    return std::string_view(arena_).substr(entry.offset, entry.length);
  }
  std::int32_t entry_of(std::string_view key) const;
  void rebuild(std::size_t capacity);

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::int32_t> index_;
  std::size_t count_ = 0;
  std::uint64_t changes_ = 0;
  std::size_t erased_ = 0;
  // Entries erased since the keys were last gathered.
  std::size_t gone_ = 0;
};

}  // namespace tarvo::platform
