#pragma once

// The arithmetic and order of a semantic search, shared by the scan of the
// store and the in-memory copy of its vectors so both give the same hits
// with the same scores.

#include "search/embedding_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace tarvo::search::detail {

// The denominator of a cosine never goes below the smallest normal float, so
// a zero vector scores 0 instead of failing.
inline constexpr float kSmallestDenominator = std::numeric_limits<float>::min();

inline float sum_of_squares(std::span<const float> values) {
  float sum = 0.0F;
  for (const float value : values) sum += value * value;
  return sum;
}

// The cosine from a dot product and the two sums of squares' roots.
inline float cosine_of(float dot, float vector_sum, float query_norm) {
  float denominator = std::sqrt(vector_sum) * query_norm;
  if (!(denominator >= kSmallestDenominator)) denominator = kSmallestDenominator;
  return dot / denominator;
}

struct RankedHit {
  SemanticHit hit;
  std::size_t row = 0;
};

// Best score first, a score that is not a number after every number, equal
// scores in row order. A total order, so a partial sort keeps exactly the
// hits a stable sort of the whole list would put first.
inline bool ranks_before(const RankedHit& a, const RankedHit& b) {
  const bool a_nan = std::isnan(a.hit.score);
  const bool b_nan = std::isnan(b.hit.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.hit.score != b.hit.score) return a.hit.score > b.hit.score;
  return a.row < b.row;
}

// The at most `k` best of `ranked`, best first.
inline std::vector<SemanticHit> best_hits(std::vector<RankedHit> ranked, std::size_t k) {
  const std::size_t kept = std::min(k, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(), ranks_before);
  std::vector<SemanticHit> hits;
  hits.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) hits.push_back(std::move(ranked[i].hit));
  return hits;
}

}  // namespace tarvo::search::detail
