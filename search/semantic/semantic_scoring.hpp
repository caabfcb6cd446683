#pragma once

// The arithmetic and order of a semantic search, shared by the scan of the
// store and the in-memory copy of its vectors so both give the same hits
// with the same scores.

#include "search/semantic/embedding_store.hpp"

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
// scores in row order. A total order, so a bounded heap keeps exactly the
// hits a stable sort of the whole list would put first.
inline bool ranks_before(float a_score, std::size_t a_row, float b_score, std::size_t b_row) {
  const bool a_nan = std::isnan(a_score);
  const bool b_nan = std::isnan(b_score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a_score != b_score) return a_score > b_score;
  return a_row < b_row;
}

inline bool ranks_before(const RankedHit& a, const RankedHit& b) {
  return ranks_before(a.hit.score, a.row, b.hit.score, b.row);
}

// The at most `k` best of the hits offered, in a heap whose top is the
// worst kept: a search keeps k hits however many rows it scores, and a row
// that cannot enter is dropped before its hit is made.
class BestHits {
 public:
  explicit BestHits(std::size_t k) : k_(k) { kept_.reserve(std::min<std::size_t>(k, 1024)); }

  // Whether a hit of `score` at `row`, a row after every one offered so far,
  // would be kept.
  bool wants(float score, std::size_t row) const {
    if (kept_.size() < k_) return true;
    if (k_ == 0) return false;
    return ranks_before(score, row, kept_.front().hit.score, kept_.front().row);
  }

  void offer(RankedHit hit) {
    if (!wants(hit.hit.score, hit.row)) return;
    if (kept_.size() == k_) {
      std::pop_heap(kept_.begin(), kept_.end(), worse_last);
      kept_.back() = std::move(hit);
    } else {
      kept_.push_back(std::move(hit));
    }
    std::push_heap(kept_.begin(), kept_.end(), worse_last);
  }

  // The hits kept, best first.
  std::vector<SemanticHit> take() && {
    std::sort_heap(kept_.begin(), kept_.end(), worse_last);
    std::vector<SemanticHit> hits;
    hits.reserve(kept_.size());
    for (RankedHit& ranked : kept_) hits.push_back(std::move(ranked.hit));
    return hits;
  }

 private:
  static bool worse_last(const RankedHit& a, const RankedHit& b) { return ranks_before(a, b); }

  std::size_t k_;
  std::vector<RankedHit> kept_;
};

}  // namespace tarvo::search::detail
