// The byte-pair encoder behind the model token counts: the text is cut into
// pieces by the encoding's pre-tokeniser pattern, and each piece that is not
// a token of its own is merged from single bytes, always joining the
// adjacent pair of lowest rank first (the leftmost among equals), as the
// published encodings define it. Only the number of tokens is kept.

#include "common/text/model_tokens.hpp"

#include "common/text/model_token_ranks.hpp"
#include "common/text/unicode.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::common {

namespace {

enum class TokenEncoding { kCl100kBase, kO200kBase };

// The published pre-tokeniser patterns, with \s and \S spelled as the Unicode
// White_Space property they stand for in the published engine: PCRE2's own
// \s also takes U+180E, which is no longer white space.
constexpr std::string_view kCl100kBasePattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\p{White_Space}\p{L}\p{N}]+[\r\n]*)"
    R"(|\p{White_Space}*[\r\n]+|\p{White_Space}+(?!\P{White_Space})|\p{White_Space}+)";
constexpr std::string_view kO200kBasePattern =
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
    R"(|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
    R"(|\p{N}{1,3}| ?[^\p{White_Space}\p{L}\p{N}]+[\r\n/]*|\p{White_Space}*[\r\n]+)"
    R"(|\p{White_Space}+(?!\P{White_Space})|\p{White_Space}+)";

using Rank = std::uint32_t;
constexpr Rank kNoRank = std::numeric_limits<Rank>::max();

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "model token counter: %s\n", what);
  std::abort();
}

class Encoding {
 public:
  Encoding(const detail::ModelTokenRanks& table, std::string_view pattern) : table_(table) {
    if (table.offsets.size() != std::size_t{4} * table.count) fatal("the rank offsets do not match the count");
    const std::size_t slots = table.slots.size() / 4;
    // A free slot ends every search for a token that is not there.
    if ((slots & (slots - 1)) != 0 || slots <= table.count) fatal("the rank slots are no table");
    slot_mask_ = slots - 1;

    int error = 0;
    PCRE2_SIZE offset = 0;
    pattern_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                             &error, &offset, nullptr);
    if (pattern_ == nullptr) fatal("the pre-tokeniser pattern does not compile");
    // Without a machine-code matcher the interpreter runs the same pattern.
    (void)pcre2_jit_compile(pattern_, PCRE2_JIT_COMPLETE);
    match_ = pcre2_match_data_create_from_pattern(pattern_, nullptr);
    if (match_ == nullptr) fatal("no memory for pattern matches");
  }

  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  // `text` is valid UTF-8.
  std::uint64_t count(std::string_view text) {
    std::lock_guard lock(mutex_);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::uint64_t tokens = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      int rc = pcre2_match(pattern_, subject, text.size(), at, PCRE2_NO_UTF_CHECK, match_, nullptr);
      // The machine-code matcher has a small stack of its own; the
      // interpreter takes over for a piece that exhausts it.
      if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        rc = pcre2_match(pattern_, subject, text.size(), at, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, match_, nullptr);
      }
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        // A resource limit of the matcher: every remaining byte counted as a
        // token of its own can only overstate the count, which keeps a
        // budget that relies on it safe.
        return tokens + (text.size() - at);
      }
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_);
      const std::size_t start = ovector[0];
      const std::size_t end = ovector[1];
      if (end == start) {
        // No pattern alternative is empty; step on rather than loop.
        at = start + std::max<std::size_t>(1, utf8_sequence_length(text.substr(start)));
        continue;
      }
      tokens += count_piece(text.substr(start, end - start));
      at = end;
    }
    return tokens;
  }

 private:
  static std::uint32_t read_u32(std::string_view bytes, std::size_t index) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * index;
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
  }

  Rank rank_of(std::string_view bytes) const {
    if (bytes.empty() || bytes.size() > table_.longest) return kNoRank;
    for (std::size_t slot = detail::token_slot_hash(bytes) & slot_mask_;; slot = (slot + 1) & slot_mask_) {
      const std::uint32_t entry = read_u32(table_.slots, slot);
      if (entry == 0) return kNoRank;
      const Rank rank = entry - 1;
      const std::size_t at = read_u32(table_.offsets, rank);
      const std::size_t length = static_cast<unsigned char>(table_.packed[at]);
      if (length == bytes.size() && table_.packed.compare(at + 1, length, bytes) == 0) return rank;
    }
  }

  // A candidate merge of the part starting at `left` with the part after it,
  // which ended at `right_end` when the candidate was made.
  struct Merge {
    Rank rank;
    std::uint32_t left;
    std::uint32_t right_end;
    bool operator>(const Merge& other) const {
      return rank != other.rank ? rank > other.rank : left > other.left;
    }
  };

  std::uint64_t count_piece(std::string_view piece) {
    if (rank_of(piece) != kNoRank) return 1;
    // Parts are indexed in 32 bits; a longer piece counts one token a byte,
    // which can only overstate it.
    if (piece.size() > std::numeric_limits<std::uint32_t>::max()) return piece.size();
    const auto size = static_cast<std::uint32_t>(piece.size());
    // Parts are identified by their first byte: end_[s] is where the part
    // starting at s ends (0 once it has been merged into its left
    // neighbour), prev_[s] where the part before it starts.
    end_.assign(size, 0);
    prev_.assign(size, 0);
    for (std::uint32_t i = 0; i < size; ++i) {
      end_[i] = i + 1;
      prev_[i] = i == 0 ? 0 : i - 1;
    }
    heap_.clear();
    // A min-heap on (rank, left): the lowest rank first, the leftmost among
    // equal ranks.
    const auto later = [](const Merge& a, const Merge& b) { return a > b; };
    auto offer = [&](std::uint32_t left, std::uint32_t right_end) {
      const Rank rank = rank_of(piece.substr(left, right_end - left));
      if (rank == kNoRank) return;
      heap_.push_back({rank, left, right_end});
      std::push_heap(heap_.begin(), heap_.end(), later);
    };
    for (std::uint32_t i = 0; i + 1 < size; ++i) offer(i, i + 2);

    std::uint64_t parts = size;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const Merge merge = heap_.back();
      heap_.pop_back();
      const std::uint32_t middle = end_[merge.left];
      // Stale: one of the two parts has grown or been merged away since.
      if (middle == 0 || middle >= size || end_[middle] != merge.right_end) continue;
      end_[merge.left] = merge.right_end;
      end_[middle] = 0;
      if (merge.right_end < size) prev_[merge.right_end] = merge.left;
      --parts;
      if (merge.left > 0) offer(prev_[merge.left], merge.right_end);
      if (merge.right_end < size) offer(merge.left, end_[merge.right_end]);
    }
    return parts;
  }

  // Read in place: the tables are the program's read-only data.
  const detail::ModelTokenRanks& table_;
  std::size_t slot_mask_ = 0;
  pcre2_code* pattern_ = nullptr;
  pcre2_match_data* match_ = nullptr;
  std::mutex mutex_;
  // Scratch of count_piece, reused under the lock.
  std::vector<std::uint32_t> end_;
  std::vector<std::uint32_t> prev_;
  std::vector<Merge> heap_;
};

// Built on first use and kept for the life of the process, so no thread
// that is still counting can see one destroyed at exit.
Encoding& encoding(TokenEncoding which) {
  if (which == TokenEncoding::kCl100kBase) {
    static Encoding* const cl100k_base = new Encoding(detail::kCl100kBaseRanks, kCl100kBasePattern);
    return *cl100k_base;
  }
  static Encoding* const o200k_base = new Encoding(detail::kO200kBaseRanks, kO200kBasePattern);
  return *o200k_base;
}

}  // namespace

std::uint64_t count_model_tokens(std::string_view text) {
  if (!is_valid_utf8(text)) return count_model_tokens(lossy_utf8(text));
  return std::max(encoding(TokenEncoding::kCl100kBase).count(text), encoding(TokenEncoding::kO200kBase).count(text));
}

}  // namespace tarvo::common
