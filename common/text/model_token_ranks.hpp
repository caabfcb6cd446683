#pragma once

// The byte-pair rank tables that the model token counter is built from,
// generated at build time from the published cl100k_base and o200k_base
// rank files (model_token_ranks_gen.cpp). Only model_tokens.cpp reads them.

#include <cstdint>
#include <string_view>

namespace tarvo::common::detail {

// The tokens in rank order, from rank 0: each one a length byte followed by
// that many bytes of the token.
struct ModelTokenRanks {
  std::string_view packed;
  std::uint32_t count = 0;
};

extern const ModelTokenRanks kCl100kBaseRanks;
extern const ModelTokenRanks kO200kBaseRanks;

}  // namespace tarvo::common::detail
