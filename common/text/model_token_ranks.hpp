#pragma once

// The byte-pair rank tables that the model token counter is built from,
// generated at build time from the published cl100k_base and o200k_base
// rank files (model_token_ranks_gen.cpp). Only model_tokens.cpp reads them.
// The lookup table is generated too, so a counter built on first use keeps
// no copy of a table on the heap: every byte of it is read-only data of the
// program.

#include <cstdint>
#include <string_view>

namespace tarvo::common::detail {

struct ModelTokenRanks {
  // The tokens in rank order, from rank 0: each one a length byte followed
  // by that many bytes of the token.
  std::string_view packed;
  std::uint32_t count = 0;
  // Where each rank's entry begins in `packed`: 32-bit little-endian offsets
  // in rank order.
  std::string_view offsets;
  // An open-addressed hash table over the tokens: a power of two of 32-bit
  // little-endian slots, each one a rank plus one, or 0 where none is. A
  // token lives in the first slot at or after token_slot_hash(token) (taken
  // modulo the slot count, wrapping) that was free when it went in.
  std::string_view slots;
  // The byte length of the longest token.
  std::uint32_t longest = 0;
};

// 64-bit FNV-1a of the token's bytes: the generator places tokens by it and
// the counter finds them by it.
constexpr std::uint64_t token_slot_hash(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

extern const ModelTokenRanks kCl100kBaseRanks;
extern const ModelTokenRanks kO200kBaseRanks;

}  // namespace tarvo::common::detail
