/*
 * Stores work items compactly: the five texts of an item lie back to back in a shared character
 * block, while a fixed-size entry keeps the block, the offset and the five lengths. Root paths are
 * kept once each and referred to by index. push_back() packs an item and at() rebuilds it by
 * walking the lengths in the same order, so the two must agree on that order.
 */
#include "search/doc_meta_work_list.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvo::search {
namespace {

// Large enough that a block holds a few hundred files' texts; a file whose
// texts are longer gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

std::uint32_t narrow(std::size_t value) {
  // Texts come from store columns, which SQLite bounds far below this.
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("document work item too long");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

DocMetaWorkList::DocMetaWorkList(std::span<const DocMetaWorkItem> items) {
  entries_.reserve(items.size());
  for (const DocMetaWorkItem& item : items) push_back(item);
}

std::uint32_t DocMetaWorkList::root_index(const std::string& root) {
  // The size before the insert is the index a new root will get: 0 for the first, 1 for the
  // second. A known root keeps its old index.
  const auto [found, added] = root_indexes_.try_emplace(root, narrow(roots_.size()));
  if (added) roots_.push_back(root);
  return found->second;
}

char* DocMetaWorkList::room_for(std::size_t bytes, Entry& entry) {
  // Only the last block is filled. With 65,000 of 65,536 bytes used, a 600-byte item opens a new
  // block and the last 536 bytes stay unused. The empty() test matters for a first item without
  // any text, which needs 0 bytes but still a block to point to.
  if (blocks_.empty() || block_size_ - block_used_ < bytes) {
    block_size_ = std::max(bytes, kBlockBytes);
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  entry.block = narrow(blocks_.size() - 1);
  entry.offset = narrow(block_used_);
  block_used_ += bytes;
  return blocks_.back().get() + entry.offset;
}

void DocMetaWorkList::push_back(const DocMetaWorkItem& item) {
  const std::string* texts[kTexts] = {&item.relative_path, &item.extension, &item.path, &item.metadata_key,
                                      &item.source_hash};
  Entry entry{.file_id = item.file_id,
              .snapshot = item.snapshot.value_or(DiskSnapshot{}),
              .root = root_index(item.root_path),
              .has_snapshot = item.snapshot.has_value(),
              .nested = item.nested};
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kTexts; ++i) {
    entry.lengths[i] = narrow(texts[i]->size());
    bytes += texts[i]->size();
  }
  char* at = room_for(bytes, entry);
  for (const std::string* text : texts) {
    if (text->empty()) continue;
    std::memcpy(at, text->data(), text->size());
    at += text->size();
  }
  entries_.push_back(entry);
}

DocMetaWorkItem DocMetaWorkList::at(std::size_t index) const {
  // An index past the end throws std::out_of_range.
  const Entry& entry = entries_.at(index);
  const char* at = blocks_[entry.block].get() + entry.offset;
  std::string texts[kTexts];
  for (std::size_t i = 0; i < kTexts; ++i) {
    texts[i].assign(at, entry.lengths[i]);
    at += entry.lengths[i];
  }
  return DocMetaWorkItem{.snapshot = entry.has_snapshot ? std::optional(entry.snapshot) : std::nullopt,
                         .relative_path = std::move(texts[kRelativePath]),
                         .extension = std::move(texts[kExtension]),
                         .path = std::move(texts[kPath]),
                         .root_path = roots_[entry.root],
                         .metadata_key = std::move(texts[kMetadataKey]),
                         .source_hash = std::move(texts[kSourceHash]),
                         .file_id = entry.file_id,
                         .nested = entry.nested};
}

}  // namespace tarvo::search
