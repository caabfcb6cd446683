#pragma once

// What each character is to the index's tokenizer (unicode61, under porter's
// stemming, which never moves a token's bounds): part of a token, a mark that
// only goes on with a token already begun (a diacritic), or a separator. The
// classes are learnt from the tokenizer itself, 256 code points at a time as
// text first meets them, so its categories, its options (tokenchars,
// separators, remove_diacritics) and the SQLite it comes with are followed
// exactly. Text is read as unicode61 reads UTF-8, invalid bytes included.

#include "search/fts/fts_tokenizer.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace tarvo::search {

enum class TokenClass : unsigned char { kSeparator, kToken, kJoining };

// unicode61's reading of the character at `at`, no further than `limit`: a
// byte below 0xC0 is a character of its own (a stray continuation byte is
// the code point of its value); a byte from 0xC0 takes the bits its form
// leaves and then every continuation byte that follows, however many; a
// value below 0x80, a surrogate, U+FFFE or U+FFFF read that way is U+FFFD.
// The position after the character.
inline constexpr std::array<unsigned char, 64> kLeadBits = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00};

inline int read_character(const unsigned char* text, int at, int limit, std::uint32_t* code) {
  std::uint32_t c = text[at++];
  if (c >= 0xC0) {
    c = kLeadBits[c - 0xC0];
    while (at < limit && (text[at] & 0xC0) == 0x80) c = (c << 6) + (0x3F & text[at++]);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  *code = c;
  return at;
}

// The classes of one tokenizer, filled page by page; a page once filled
// never changes, so it is read without the lock.
class TokenClasses {
 public:
  static constexpr std::uint32_t kPageSize = 256;
  // Every value past U+10FFFF (only invalid text reads as one) has the class
  // of the first of them.
  static constexpr std::uint32_t kCodeLimit = 0x110000;
  static constexpr std::size_t kPages = kCodeLimit / kPageSize + 1;
  using Page = std::array<TokenClass, kPageSize>;

  TokenClasses();
  ~TokenClasses();
  TokenClasses(const TokenClasses&) = delete;
  TokenClasses& operator=(const TokenClasses&) = delete;

  static std::size_t page_of(std::uint32_t code) { return code < kCodeLimit ? code / kPageSize : kPages - 1; }
  const Page* page(std::size_t index) const { return pages_[index].load(std::memory_order_acquire); }

  // Fills page `index` through `tokenizer` unless it is there; an SQLite
  // code when the tokenizer fails, or cuts a character unlike unicode61.
  int fill(std::size_t index, const Tokenizer& tokenizer);

 private:
  int fill_ascii(const Tokenizer& tokenizer, Page& page);
  int probe(std::uint32_t first, std::uint32_t count, const Tokenizer& tokenizer, Page& page) const;

  std::mutex mutex_;
  std::array<std::atomic<const Page*>, kPages> pages_{};
  std::array<std::unique_ptr<Page>, kPages> owned_;
  // An ASCII character the tokenizer takes into a token: the start of the
  // token that shows whether a character goes on with one.
  char token_start_ = 0;
};

// The classes of the tokenizer named with these arguments, shared by every
// search of the process.
TokenClasses& shared_token_classes(std::span<const char* const> tokenizer);

// The classes as a cut reads them, through one tokenizer: the first failure
// is kept, the character then read as a separator.
class CharacterClasses {
 public:
  CharacterClasses(TokenClasses& table, const Tokenizer& tokenizer);

  TokenClass of(std::uint32_t code) {
    const std::size_t index = TokenClasses::page_of(code);
    const TokenClasses::Page* page = table_.page(index);
    if (page == nullptr) page = fill(index);
    return page ? (*page)[code % TokenClasses::kPageSize] : TokenClass::kSeparator;
  }
  TokenClass ascii(unsigned char c) const { return (*ascii_)[c]; }
  // Whether the ASCII characters of a token are exactly the letters and
  // digits, as the vector counts take them.
  bool ascii_is_alphanumeric() const { return alphanumeric_; }
  // SQLITE_OK, or the first failure of the tokenizer.
  int rc() const { return rc_; }

 private:
  const TokenClasses::Page* fill(std::size_t index);

  TokenClasses& table_;
  const Tokenizer& tokenizer_;
  const TokenClasses::Page* ascii_ = nullptr;
  bool alphanumeric_ = false;
  int rc_ = SQLITE_OK;
};

}  // namespace tarvo::search
