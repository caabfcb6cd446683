#include "platform/confinement/watch_table.hpp"

#include <algorithm>
#include <bit>

namespace tarvo::platform {

namespace {

constexpr std::size_t kLeastCapacity = 64;

std::uint64_t mixed(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ull;
  return value ^ (value >> 33);
}

}  // namespace

void WatchTable::clear() {
  slots_.clear();
  free_slots_.clear();
  by_watch_.clear();
  by_identity_.clear();
  count_ = 0;
  erased_by_watch_ = 0;
  erased_by_identity_ = 0;
}

void WatchTable::reserve(std::size_t count) {
  slots_.reserve(count);
  // An index at most half full.
  if (count * 2 > by_watch_.size()) rebuild(count * 2);
}

std::size_t WatchTable::watch_home(int watch) const {
  return static_cast<std::size_t>(mixed(static_cast<std::uint32_t>(watch))) & (by_watch_.size() - 1);
}

std::size_t WatchTable::identity_home(dev_t device, ino_t inode) const {
  const std::uint64_t key = mixed(static_cast<std::uint64_t>(inode)) ^ static_cast<std::uint64_t>(device);
  return static_cast<std::size_t>(mixed(key)) & (by_identity_.size() - 1);
}

std::int32_t WatchTable::slot_of(int watch) const {
  if (by_watch_.empty() || watch == kFree) return kEmpty;
  const std::size_t mask = by_watch_.size() - 1;
  for (std::size_t at = watch_home(watch);; at = (at + 1) & mask) {
    const std::int32_t slot = by_watch_[at];
    if (slot == kEmpty) return kEmpty;
    if (slot >= 0 && slots_[static_cast<std::size_t>(slot)].watch == watch) return slot;
  }
}

const WatchedFolder* WatchTable::find(int watch) const {
  const std::int32_t slot = slot_of(watch);
  return slot < 0 ? nullptr : &slots_[static_cast<std::size_t>(slot)].folder;
}

WatchedFolder* WatchTable::find(int watch) {
  const std::int32_t slot = slot_of(watch);
  return slot < 0 ? nullptr : &slots_[static_cast<std::size_t>(slot)].folder;
}

int WatchTable::watch_of(dev_t device, ino_t inode) const {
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
  if (watch == kFree || contains(watch) || watch_of(folder.device, folder.inode) != kFree) return false;
  // Each index stays at most half full, erased places counted: a probe
  // always ends at an empty place.
  if ((count_ + std::max(erased_by_watch_, erased_by_identity_) + 1) * 2 > by_watch_.size()) rebuild((count_ + 1) * 2);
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
  if (by_watch_[at] == kErased) --erased_by_watch_;
  by_watch_[at] = static_cast<std::int32_t>(slot);
  const Slot& held = slots_[slot];
  at = identity_home(held.folder.device, held.folder.inode);
  while (by_identity_[at] >= 0) at = (at + 1) & mask;
  if (by_identity_[at] == kErased) --erased_by_identity_;
  by_identity_[at] = static_cast<std::int32_t>(slot);
  ++count_;
  return true;
}

void WatchTable::erase(int watch) {
  const std::int32_t slot = slot_of(watch);
  if (slot < 0) return;
  const std::size_t mask = by_watch_.size() - 1;
  for (std::size_t at = watch_home(watch);; at = (at + 1) & mask) {
    if (by_watch_[at] == slot) {
      by_watch_[at] = kErased;
      break;
    }
  }
  Slot& held = slots_[static_cast<std::size_t>(slot)];
  for (std::size_t at = identity_home(held.folder.device, held.folder.inode);; at = (at + 1) & mask) {
    if (by_identity_[at] == slot) {
      by_identity_[at] = kErased;
      break;
    }
  }
  held = {};
  free_slots_.push_back(static_cast<std::uint32_t>(slot));
  --count_;
  ++erased_by_watch_;
  ++erased_by_identity_;
}

void WatchTable::rebuild(std::size_t capacity) {
  capacity = std::bit_ceil(std::max(capacity, kLeastCapacity));
  by_watch_.assign(capacity, kEmpty);
  by_identity_.assign(capacity, kEmpty);
  erased_by_watch_ = 0;
  erased_by_identity_ = 0;
  const std::size_t mask = capacity - 1;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    const Slot& held = slots_[slot];
    if (held.watch == kFree) continue;
    std::size_t at = watch_home(held.watch);
    while (by_watch_[at] != kEmpty) at = (at + 1) & mask;
    by_watch_[at] = static_cast<std::int32_t>(slot);
    at = identity_home(held.folder.device, held.folder.inode);
    while (by_identity_[at] != kEmpty) at = (at + 1) & mask;
    by_identity_[at] = static_cast<std::int32_t>(slot);
  }
}

}  // namespace tarvo::platform
