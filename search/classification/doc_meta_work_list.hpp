#pragma once

// The files a document-metadata run is to classify, packed. The driver
// collects every candidate of a workspace before the first request goes
// out, and the run keeps that list to its end: as one object with six
// strings a file, 10,000 documents held about 8 MB for it while the
// classifications went on. Here a file costs its path, a few numbers and the
// 32 bytes of each of its two hashes: the relative path and the extension
// are read back from the end of the path where they are its end, roots are
// kept once, and an item is made whole only while it is worked on.

#include "search/context/document_context_cache.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::search {

class DocMetaWorkList {
 public:
  DocMetaWorkList() = default;
  explicit DocMetaWorkList(std::span<const DocMetaWorkItem> items);

  void push_back(const DocMetaWorkItem& item);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The item at `index`, whole, as it was given.
  DocMetaWorkItem at(std::size_t index) const;

 private:
  // The texts of an item, in this order, one after another in a block.
  enum Text : std::size_t { kRelativePath, kExtension, kPath, kMetadataKey, kSourceHash, kTexts };

  struct Entry {
    std::int64_t file_id = 0;
    DiskSnapshot snapshot;
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t lengths[kTexts] = {};
    std::uint32_t root = 0;
    bool has_snapshot = false;
    bool nested = false;
  };

  std::uint32_t root_index(const std::string& root);
  char* room_for(std::size_t bytes, Entry& entry);

  // Blocks are filled and never moved: the list grows by a block at a time
  // rather than by copying all it holds into twice the room.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  // Grown a few entries at a time: a vector would hold up to twice the room
  // it needs, and copy itself whole on the way.
  std::deque<Entry> entries_;
  std::vector<std::string> roots_;
  std::unordered_map<std::string, std::uint32_t> root_indexes_;
};

}  // namespace tarvo::search
