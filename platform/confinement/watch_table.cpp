/*
 * Stores watched folders under watch numbers and marked keys under mark numbers, in plain vectors
 * whose positions are what the hash indexes hold. A lookup starts at a hashed home place and walks
 * forward, wrapping round, until it meets its entry or an empty place, so an erased place is
 * marked rather than emptied. Adding refuses duplicates, rebuilds the index if held and erased
 * places would pass half of it, then writes the entry and its index place. The identity index of
 * the watches may lag behind and is built when a lookup needs it. Changes of content raise a
 * counter that clearing does not reset.
 */
#include "platform/confinement/watch_table.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <functional>

#include <sys/mman.h>

namespace tarvo::platform {

namespace {

// A power of two, as the index masks need; 64 places take 32 entries before growing. In MarkKeys
// it is also the floor that erased keys must pass before they alone cause a rebuild.
constexpr std::size_t kLeastCapacity = 64;

// Each step can be undone (a shift folded in, a product with an odd number), so different inputs
// stay different until a mask cuts the result. Consecutive watch numbers are thereby spread over
// the index.
std::uint64_t mixed(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ull;
  return value ^ (value >> 33);
}

// The pages of a large table made present in one call rather than one
// fault each as it fills: a kept look of tens of thousands of watches is
// read into a fresh process by every command.
void prefault(const void* start, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kWorthIt = 64 * kPage;
  // Rounded inward to whole pages, as madvise needs an aligned start and the edge pages may hold
  // other data. A start of 4100 with 300,000 bytes gives 8192 to 303104, 72 pages, which is enough
  // to go on.
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kPage - 1);
  // The order of the tests matters: with a small buffer the end can lie below the start, and the
  // unsigned difference would wrap to a huge size.
  if (end <= first || end - first < kWorthIt) return;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace

// An empty table has no identity left to index, so the flag goes back to true. The indexes drop to
// size zero, which lookups test before they use a mask.
void WatchTable::clear() {
  slots_.clear();
  free_slots_.clear();
  by_watch_.clear();
  by_identity_.clear();
  count_ = 0;
  erased_by_watch_ = 0;
  erased_by_identity_ = 0;
  identities_indexed_ = true;
  ++changes_;
}

// For 40,000 folders the index is asked for 80,000 places and gets 131,072, the next power of two.
void WatchTable::reserve(std::size_t count) {
  slots_.reserve(count);
  prefault(slots_.data(), slots_.capacity() * sizeof(Slot));
  // An index at most half full.
  if (count * 2 > by_watch_.size()) rebuild(count * 2);
}

std::size_t WatchTable::watch_home(int watch) const {
  // The index must not be empty here: its size less one is the mask. Going through 32 bits keeps a
  // negative number from being sign-extended.
  return static_cast<std::size_t>(mixed(static_cast<std::uint32_t>(watch))) & (by_watch_.size() - 1);
}

std::size_t WatchTable::identity_home(dev_t device, ino_t inode) const {
  const std::uint64_t key = mixed(static_cast<std::uint64_t>(inode)) ^ static_cast<std::uint64_t>(device);
  return static_cast<std::size_t>(mixed(key)) & (by_identity_.size() - 1);
}

// Gives the position in slots_, or kEmpty. Erased places are stepped over, since the watch may
// have been placed beyond one while it was still in use.
std::int32_t WatchTable::slot_of(int watch) const {
  if (by_watch_.empty() || watch == kFree) return kEmpty;
  const std::size_t mask = by_watch_.size() - 1;
  for (std::size_t at = watch_home(watch);; at = (at + 1) & mask) {
    const std::int32_t slot = by_watch_[at];
    if (slot == kEmpty) return kEmpty;
    if (slot >= 0 && slots_[static_cast<std::size_t>(slot)].watch == watch) return slot;
  }
}

// The pointer leads into slots_: a later add may move the vector and an erase resets the slot, so
// it is not to be kept across either.
const WatchedFolder* WatchTable::find(int watch) const {
  const std::int32_t slot = slot_of(watch);
  return slot < 0 ? nullptr : &slots_[static_cast<std::size_t>(slot)].folder;
}

void WatchTable::rename(int watch, int parent, std::string name) {
  const std::int32_t slot = slot_of(watch);
  if (slot < 0) return;
  WatchedFolder& folder = slots_[static_cast<std::size_t>(slot)].folder;
  // Neither parent nor name is a key of an index, so no index needs touching, and an unchanged
  // folder leaves the counter alone.
  if (folder.parent == parent && folder.name == name) return;
  folder.parent = parent;
  folder.name = std::move(name);
  ++changes_;
}

void WatchTable::index_identities() const {
  if (identities_indexed_) return;
  // Set before the loop because watch_of() below calls back into this method; with the flag still
  // false that would recurse without end.
  identities_indexed_ = true;
  // Kept at the size of by_watch_, so one mask serves both indexes in add() and erase().
  by_identity_.assign(by_watch_.size(), kEmpty);
  erased_by_identity_ = 0;
  if (by_identity_.empty()) return;
  const std::size_t mask = by_identity_.size() - 1;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    const Slot& held = slots_[slot];
    if (held.watch == kFree || watch_of(held.folder.device, held.folder.inode) != kFree) continue;
    std::size_t at = identity_home(held.folder.device, held.folder.inode);
    while (by_identity_[at] != kEmpty) at = (at + 1) & mask;
    by_identity_[at] = static_cast<std::int32_t>(slot);
  }
}

bool WatchTable::add_unindexed(int watch, WatchedFolder folder) {
  // Only a table filled from empty, none erased, leaves its identities for
  // later.
  if (!free_slots_.empty() || (identities_indexed_ && count_ > 0)) return add(watch, std::move(folder));
  if (watch == kFree || contains(watch)) return false;
  // Lowered before the rebuild, which would otherwise index the identities at once. A true flag
  // would also make watch_of() trust an index that lacks this slot.
  identities_indexed_ = false;
  if ((count_ + erased_by_watch_ + 1) * 2 > by_watch_.size()) rebuild((count_ + 1) * 2);
  const auto slot = static_cast<std::uint32_t>(slots_.size());
  slots_.push_back({watch, std::move(folder)});
  const std::size_t mask = by_watch_.size() - 1;
  std::size_t at = watch_home(watch);
  while (by_watch_[at] >= 0) at = (at + 1) & mask;
  if (by_watch_[at] == kErased) --erased_by_watch_;
  by_watch_[at] = static_cast<std::int32_t>(slot);
  ++count_;
  ++changes_;
  return true;
}

// Although const, the first call after a deferred load fills the mutable index. Device and inode
// are compared together, as an inode number is unique only within its device.
int WatchTable::watch_of(dev_t device, ino_t inode) const {
  index_identities();
  if (by_identity_.empty()) return kFree;
  const std::size_t mask = by_identity_.size() - 1;
  for (std::size_t at = identity_home(device, inode);; at = (at + 1) & mask) {
    const std::int32_t slot = by_identity_[at];
    if (slot == kEmpty) return kFree;
    if (slot < 0) continue;
    const Slot& held = slots_[static_cast<std::size_t>(slot)];
    if (held.folder.device == device && held.folder.inode == inode) return held.watch;
  }
}

bool WatchTable::add(int watch, WatchedFolder folder) {
  index_identities();
  if (watch == kFree || contains(watch) || watch_of(folder.device, folder.inode) != kFree) return false;
  // Each index stays at most half full, erased places counted: a probe
  // always ends at an empty place.
  if ((count_ + std::max(erased_by_watch_, erased_by_identity_) + 1) * 2 > by_watch_.size()) rebuild((count_ + 1) * 2);
  index_identities();
  std::uint32_t slot = 0;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slots_[slot] = {watch, std::move(folder)};
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({watch, std::move(folder)});
  }
  const std::size_t mask = by_watch_.size() - 1;
  std::size_t at = watch_home(watch);
  while (by_watch_[at] >= 0) at = (at + 1) & mask;
  // The first place not in use is taken, erased or empty, since duplicates were ruled out above.
  // Reusing an erased one lowers its count, or the index would be rebuilt too early.
  if (by_watch_[at] == kErased) --erased_by_watch_;
  by_watch_[at] = static_cast<std::int32_t>(slot);
  const Slot& held = slots_[slot];
  at = identity_home(held.folder.device, held.folder.inode);
  while (by_identity_[at] >= 0) at = (at + 1) & mask;
  if (by_identity_[at] == kErased) --erased_by_identity_;
  by_identity_[at] = static_cast<std::int32_t>(slot);
  ++count_;
  ++changes_;
  return true;
}

void WatchTable::erase(int watch) {
  const std::int32_t slot = slot_of(watch);
  if (slot < 0) return;
  const std::size_t mask = by_watch_.size() - 1;
  for (std::size_t at = watch_home(watch);; at = (at + 1) & mask) {
    if (by_watch_[at] == slot) {
      // Not kEmpty, which would cut off entries placed further along the same run.
      by_watch_[at] = kErased;
      break;
    }
  }
  Slot& held = slots_[static_cast<std::size_t>(slot)];
  for (std::size_t at = identity_home(held.folder.device, held.folder.inode); identities_indexed_;
       at = (at + 1) & mask) {
    // Of two slots of one identity (a table read back), only the first is
    // in the index.
    if (by_identity_[at] == kEmpty) break;
    if (by_identity_[at] == slot) {
      by_identity_[at] = kErased;
      ++erased_by_identity_;
      break;
    }
  }
  // Comes after the identity probe, which reads the folder. The reset sets the watch to kFree, so
  // walks over slots_ pass it by until add() reuses it.
  held = {};
  free_slots_.push_back(static_cast<std::uint32_t>(slot));
  --count_;
  ++erased_by_watch_;
  ++changes_;
}

// Slots stay where they are, so the numbers in free_slots_ remain valid; just the places pointing
// at them are laid out afresh.
void WatchTable::rebuild(std::size_t capacity) {
  capacity = std::bit_ceil(std::max(capacity, kLeastCapacity));
  by_watch_.assign(capacity, kEmpty);
  erased_by_watch_ = 0;
  const std::size_t mask = capacity - 1;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    const Slot& held = slots_[slot];
    if (held.watch == kFree) continue;
    std::size_t at = watch_home(held.watch);
    while (by_watch_[at] != kEmpty) at = (at + 1) & mask;
    by_watch_[at] = static_cast<std::int32_t>(slot);
  }
  // The identities are indexed again as they are next asked for.
  if (identities_indexed_) {
    // Lowered first, as index_identities() returns at once while it is true.
    identities_indexed_ = false;
    index_identities();
  }
}

void MarkKeys::clear() {
  arena_.clear();
  entries_.clear();
  index_.clear();
  count_ = 0;
  erased_ = 0;
  gone_ = 0;
  ++changes_;
}

void MarkKeys::reserve(std::size_t count, std::size_t bytes) {
  arena_.reserve(bytes);
  entries_.reserve(count);
  if (count * 2 > index_.size()) rebuild(count * 2);
}

namespace {

std::size_t key_home(std::string_view key, std::size_t capacity) {
  return std::hash<std::string_view>{}(key) & (capacity - 1);
}

}  // namespace

// The hash picks where to start, and the key's own bytes in the arena decide the match.
std::int32_t MarkKeys::entry_of(std::string_view key) const {
  if (index_.empty()) return kEmpty;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = key_home(key, index_.size());; at = (at + 1) & mask) {
    const std::int32_t entry = index_[at];
    if (entry == kEmpty) return kEmpty;
    if (entry >= 0 && key_at(entries_[static_cast<std::size_t>(entry)]) == key) return entry;
  }
}

int MarkKeys::mark_of(std::string_view key) const {
  const std::int32_t entry = entry_of(key);
  return entry < 0 ? kGone : entries_[static_cast<std::size_t>(entry)].mark;
}

bool MarkKeys::add(int mark, std::string_view key) {
  // Offsets and lengths are 32 bits wide. The key's size is tested first so that the subtraction
  // cannot wrap. The mark kGone is refused because it denotes an erased entry.
  if (mark == kGone || entry_of(key) >= 0 || key.size() > UINT32_MAX || arena_.size() > UINT32_MAX - key.size()) {
    return false;
  }
  // Grown at half full, erased places counted; and the keys erased are
  // dropped once they outnumber those held.
  if ((count_ + erased_ + 1) * 2 > index_.size() || gone_ > std::max(count_, kLeastCapacity)) {
    rebuild((count_ + 1) * 2);
  }
  // Taken after the rebuild, which may drop erased entries and renumber the rest.
  const auto entry = static_cast<std::int32_t>(entries_.size());
  entries_.push_back({mark, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(key.size())});
  arena_.append(key);
  const std::size_t mask = index_.size() - 1;
  std::size_t at = key_home(key, index_.size());
  while (index_[at] >= 0) at = (at + 1) & mask;
  if (index_[at] == kErased) --erased_;
  index_[at] = entry;
  ++count_;
  ++changes_;
  return true;
}

void MarkKeys::erase(std::string_view key) {
  if (index_.empty()) return;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = key_home(key, index_.size());; at = (at + 1) & mask) {
    const std::int32_t entry = index_[at];
    if (entry == kEmpty) return;
    if (entry >= 0 && key_at(entries_[static_cast<std::size_t>(entry)]) == key) {
      index_[at] = kErased;
      // The entry and its bytes stay until the next rebuild. Thus gone_ counts dead entries, while
      // erased_ counts index places and falls when one is reused.
      entries_[static_cast<std::size_t>(entry)].mark = kGone;
      --count_;
      ++erased_;
      ++gone_;
      ++changes_;
      return;
    }
  }
}

void MarkKeys::rebuild(std::size_t capacity) {
  capacity = std::bit_ceil(std::max(capacity, kLeastCapacity));
  if (gone_ > 0) {
    // The keys erased go: what a long run of folders made and removed
    // holds stays bounded by what is marked.
    std::string arena;
    arena.reserve(arena_.capacity());
    std::vector<Entry> entries;
    entries.reserve(entries_.capacity());
    for (const auto& entry : entries_) {
      if (entry.mark == kGone) continue;
      // The offset is the new arena's size before the append. If "abc" at 0 was erased and "xyz"
      // lay at 3, "xyz" moves to 0. key_at() still reads the old arena, so that is replaced after
      // the loop.
      entries.push_back({entry.mark, static_cast<std::uint32_t>(arena.size()), entry.length});
      arena.append(key_at(entry));
    }
    arena_ = std::move(arena);
    entries_ = std::move(entries);
    gone_ = 0;
  }
  index_.assign(capacity, kEmpty);
  erased_ = 0;
  const std::size_t mask = capacity - 1;
  for (std::size_t entry = 0; entry < entries_.size(); ++entry) {
    if (entries_[entry].mark == kGone) continue;
    std::size_t at = key_home(key_at(entries_[entry]), capacity);
    while (index_[at] != kEmpty) at = (at + 1) & mask;
    index_[at] = static_cast<std::int32_t>(entry);
  }
}

}  // namespace tarvo::platform
