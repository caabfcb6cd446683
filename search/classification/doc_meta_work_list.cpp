/*
 * Packs work items into shared character blocks and rebuilds them on demand. push_back first
 * decides how each text is kept and adds up the bytes, then reserves one run in a block and copies
 * the texts in enum order; at() walks the same order with the same size rule to find them again.
 * Writer and reader must therefore agree on the order, the flags and stored_bytes, since no
 * per-text offsets are kept.
 */
#include "search/classification/doc_meta_work_list.hpp"

#include "common/text/hex.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::search {
namespace {

// Large enough that a block holds a few hundred files' texts; a file whose
// texts are longer gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

// How a text is kept, in the top bits of its length: as it is, as the end of
// the item's path (the relative path and the extension mostly are: nothing
// is stored), or, for a 64-digit lower-case hexadecimal hash, as its 32
// bytes.
constexpr std::uint32_t kEndOfPath = std::uint32_t{1} << 31;
constexpr std::uint32_t kPackedHex = std::uint32_t{1} << 30;
// Serves both as the mask that strips the two flags and as the largest length allowed,
// 1,073,741,823. A longer value would run into the flag bits.
constexpr std::uint32_t kLengthBits = kPackedHex - 1;
constexpr std::size_t kHexDigits = 64;

// Block numbers, offsets and root indexes pass through here too and share the same bound, though
// they carry no flags.
std::uint32_t narrow(std::size_t value) {
  // Texts come from store columns, which SQLite bounds below this.
  if (value > kLengthBits) throw std::length_error("document work item too long");
  return static_cast<std::uint32_t>(value);
}

// Upper-case digits are refused on purpose: packed, "AF" would come back as "af", and at() must
// return the text as it was given.
int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

bool packable_hex(const std::string& text) {
  return text.size() == kHexDigits &&
         std::all_of(text.begin(), text.end(), [](char digit) { return hex_value(digit) >= 0; });
}

// The bytes a text of length word `length` takes in its block.
std::size_t stored_bytes(std::uint32_t length) {
  if ((length & kEndOfPath) != 0) return 0;
  if ((length & kPackedHex) != 0) return kHexDigits / 2;
  return length;
}

}  // namespace

DocMetaWorkList::DocMetaWorkList(std::span<const DocMetaWorkItem> items) {
  for (const DocMetaWorkItem& item : items) push_back(item);
}

std::uint32_t DocMetaWorkList::root_index(const std::string& root) {
  // The next free index is offered each time but is kept just for a new root: two roots get 0 and
  // 1, and the first one seen again still gives 0.
  const auto [found, added] = root_indexes_.try_emplace(root, narrow(roots_.size()));
  if (added) roots_.push_back(root);
  return found->second;
}

char* DocMetaWorkList::room_for(std::size_t bytes, Entry& entry) {
  // An item's texts are not split across blocks. With 65,500 of 65,536 bytes used, an item of 100
  // bytes opens a new block and the last 36 stay unused. The first item gets a block even if it
  // needs no bytes, so that its block number is valid.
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
    const std::string& text = *texts[i];
    entry.lengths[i] = narrow(text.size());
    // The path itself must be stored, as the others are read from it. For "/srv/docs/lease.pdf",
    // "docs/lease.pdf" and "pdf" cost nothing, so with two packed hashes the item takes 19 + 64 =
    // 83 bytes. An empty text ends any path and is free; an extension "pdf" for a file named
    // "A.PDF" does not match and is stored in full.
    if (i != kPath && item.path.ends_with(text)) {
      entry.lengths[i] |= kEndOfPath;
    } else if ((i == kMetadataKey || i == kSourceHash) && packable_hex(text)) {
      entry.lengths[i] |= kPackedHex;
    }
    bytes += stored_bytes(entry.lengths[i]);
  }
  char* at = room_for(bytes, entry);
  for (std::size_t i = 0; i < kTexts; ++i) {
    const std::string& text = *texts[i];
    if ((entry.lengths[i] & kEndOfPath) != 0) continue;
    if ((entry.lengths[i] & kPackedHex) != 0) {
      // Two digits make one byte, the high half first: "af" becomes 10 * 16 + 15 = 175.
      for (std::size_t n = 0; n < kHexDigits; n += 2) {
        *at++ = static_cast<char>(hex_value(text[n]) << 4 | hex_value(text[n + 1]));
      }
      continue;
    }
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  // Added last, so an exception on the way leaves size() and the earlier entries as they were.
  entries_.push_back(entry);
}

DocMetaWorkItem DocMetaWorkList::at(std::size_t index) const {
  // An index past the end throws std::out_of_range.
  const Entry& entry = entries_.at(index);
  const char* stored[kTexts];
  const char* at = blocks_[entry.block].get() + entry.offset;
  // All positions are found before any text is built, because the path comes third in the block
  // while the relative path and extension before it may be cut from it.
  for (std::size_t i = 0; i < kTexts; ++i) {
    stored[i] = at;
    at += stored_bytes(entry.lengths[i]);
  }
  const std::string_view path(stored[kPath], entry.lengths[kPath] & kLengthBits);
  std::string texts[kTexts];
  for (std::size_t i = 0; i < kTexts; ++i) {
    const std::size_t length = entry.lengths[i] & kLengthBits;
    if ((entry.lengths[i] & kEndOfPath) != 0) {
      texts[i].assign(path.substr(path.size() - length));
    } else if ((entry.lengths[i] & kPackedHex) != 0) {
      // Gives back the original text only as long as hex_encode writes lower-case digits, the one
      // form packable_hex accepts.
      texts[i] = common::hex_encode({reinterpret_cast<const std::uint8_t*>(stored[i]), kHexDigits / 2});
    } else {
      texts[i].assign(stored[i], length);
    }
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
