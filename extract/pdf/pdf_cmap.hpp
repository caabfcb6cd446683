#pragma once

// The character map of a PDF font's ToUnicode stream: which text each
// character code of the font's strings stands for. Codes are 1 to 4 bytes
// long; the code-space ranges tell how a string splits into codes.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

class ToUnicodeMap {
 public:
  // Reads the code-space ranges and the bfchar and bfrange mappings of a
  // CMap program; other sections and unknown tokens are skipped. Absent when
  // the program holds neither a code-space range nor a mapping.
  static std::optional<ToUnicodeMap> parse(std::string_view program);

  // The UTF-16 units `code` (of `length` bytes) stands for; absent for a
  // code without a mapping or a length outside 1 to 4.
  std::optional<std::u16string> lookup(std::uint32_t code, std::size_t length) const;

  // Whether any mapping has a source code of 2, 3 or 4 bytes.
  bool has_multi_byte_mappings() const;

  // The units of a whole string: each code is as long as the first
  // code-space range that holds it (without ranges, as the shortest code
  // that has a mapping); a byte that starts no code, and a code without a
  // mapping, stand for U+FFFD.
  std::u16string decode(std::string_view bytes) const;

 private:
  struct CodeSpaceRange {
    std::size_t length = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
  };
  struct RangeMapping {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // The first code's units; each later code adds its offset to the last.
    std::u16string start;
    // Or one destination per code, when the range gives an array.
    std::vector<std::u16string> each;
    bool is_array = false;
  };
  // Codes from `low` to `high` that one range answers for.
  struct Segment {
    std::uint32_t high = 0;
    std::size_t range = 0;
  };
  // By code length - 1.
  struct Mappings {
    std::map<std::uint32_t, std::u16string> chars;
    std::vector<RangeMapping> ranges;
    // The ranges as disjoint segments keyed by their low code, each owned
    // by the last range in the program that holds it.
    std::map<std::uint32_t, Segment> segments;
    // The code-space ranges of this length, merged: low code to high code.
    std::map<std::uint32_t, std::uint32_t> code_space;
  };

  // Builds the sorted lookups once the program is read, so a lookup costs a
  // search however many ranges the program lists.
  void index();
  std::optional<std::size_t> code_length_at(std::string_view bytes) const;

  std::vector<CodeSpaceRange> code_space_;
  std::array<Mappings, 4> mappings_;

  friend class CMapReader;
};

// The UTF-8 form of UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The same, absent when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);

}  // namespace tarvo::extract
