// The packed work list gives back every item exactly as it was given, over
// blocks it fills one after another, an item longer than a block, empty
// texts, bytes that are not text, texts it keeps in a shorter form and their
// near misses, and roots shared or not.

#include "search/classification/doc_meta_work_list.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

using namespace std::string_literals;

DocMetaWorkItem numbered(std::size_t n, const std::string& root) {
  std::optional<DiskSnapshot> snapshot;
  if (n % 3 != 0) snapshot = DiskSnapshot{.size = n * 977, .modified_ns = -static_cast<std::int64_t>(n)};
  return DocMetaWorkItem{.snapshot = snapshot,
                         .relative_path = "notes/" + std::to_string(n) + ".md",
                         .extension = n % 5 == 0 ? "" : "md",
                         .path = root + "/notes/" + std::to_string(n) + ".md",
                         .root_path = root,
                         .metadata_key = std::string(64, static_cast<char>('a' + n % 26)),
                         .source_hash = std::to_string(n * 7919),
                         .file_id = static_cast<std::int64_t>(n) + 1,
                         .nested = n % 2 == 1};
}

TEST(DocMetaWorkListTest, GivesBackEveryItemAsItWasGiven) {
  std::vector<DocMetaWorkItem> items;
  // Enough items that their texts fill several blocks, over two roots.
  for (std::size_t n = 0; n < 3000; ++n) items.push_back(numbered(n, n % 4 == 0 ? "/home/ada/Archive" : "/home/ada"));
  // Longer than a block, between ordinary items.
  DocMetaWorkItem long_item = numbered(3000, "/home/ada");
  long_item.metadata_key = std::string(200 * 1024, 'k');
  items.insert(items.begin() + 1500, long_item);
  // Nothing but empty texts and an empty root.
  items.push_back(DocMetaWorkItem{});
  // Bytes that are not UTF-8, an embedded NUL, and a root of its own.
  items.push_back(DocMetaWorkItem{.snapshot = DiskSnapshot{.size = 0, .modified_ns = 0},
                                  .relative_path = "bad\xff\xfe name"s,
                                  .extension = "t\0xt"s,
                                  .path = "/mnt/usb/bad\xff\xfe name"s,
                                  .root_path = "/mnt/usb",
                                  .metadata_key = "\0"s,
                                  .source_hash = "",
                                  .file_id = -4,
                                  .nested = false});

  // Texts the list keeps in a shorter form, and their near misses, which it
  // must keep as they are: a hash of 64 lower-case hexadecimal digits and
  // the same in upper case, one digit short or over, or with one letter past
  // "f"; a relative path and an extension that are not the end of the path;
  // a hash that is.
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string upper = hex;
  for (char& digit : upper) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
  const std::string past_f = hex.substr(0, 63) + "g";
  const std::vector<std::pair<std::string, std::string>> hashes = {
      {hex, hex}, {upper, hex.substr(0, 63)}, {hex + "0", past_f}, {std::string(64, '0'), std::string(64, 'f')}};
  for (const auto& [key, hash] : hashes) {
    items.push_back(DocMetaWorkItem{.snapshot = std::nullopt,
                                    .relative_path = "Notes/Plan.MD",
                                    .extension = "md",
                                    .path = "/home/ada/notes/Plan.MD",
                                    .root_path = "/home/ada",
                                    .metadata_key = key,
                                    .source_hash = hash,
                                    .file_id = 77});
  }
  items.push_back(DocMetaWorkItem{.snapshot = std::nullopt,
                                  .relative_path = hex,
                                  .extension = "",
                                  .path = "/srv/objects/" + hex,
                                  .root_path = "/srv/objects",
                                  .metadata_key = hex,
                                  .source_hash = "/srv/objects/" + hex,
                                  .file_id = 78});

  const DocMetaWorkList list(items);
  ASSERT_EQ(list.size(), items.size());
  EXPECT_FALSE(list.empty());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.at(i), items[i]);
  }
  EXPECT_THROW((void)list.at(items.size()), std::out_of_range);
}

TEST(DocMetaWorkListTest, ItemsPushedOneByOneMatchTheListMadeAtOnce) {
  DocMetaWorkList one_by_one;
  EXPECT_TRUE(one_by_one.empty());
  std::vector<DocMetaWorkItem> items;
  for (std::size_t n = 0; n < 50; ++n) {
    items.push_back(numbered(n, "/srv/docs"));
    one_by_one.push_back(items.back());
    ASSERT_EQ(one_by_one.size(), n + 1);
    // Adding an item leaves the earlier ones as they were.
    EXPECT_EQ(one_by_one.at(0), items.front());
  }
  const DocMetaWorkList at_once(items);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(one_by_one.at(i), at_once.at(i));
}

}  // namespace
}  // namespace tarvo::search
