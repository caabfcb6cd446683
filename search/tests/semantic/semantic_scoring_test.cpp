// The arithmetic of semantic search: the AVX2/FMA and the portable dot
// product kernels agree, a block of eight rows scores as its rows do one by
// one, and the bounded heap keeps exactly the hits a full sort puts first.

#include "search/semantic/dot_kernels.hpp"
#include "search/semantic/semantic_scoring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

namespace tarvo::search::detail {
namespace {

std::vector<float> random_values(std::mt19937& random, std::size_t count) {
  std::uniform_real_distribution<float> value(-1.0F, 1.0F);
  std::vector<float> values(count);
  for (float& v : values) v = value(random);
  return values;
}

// `rows` vectors of `dim` values laid out in blocks of eight rows, the
// lanes past the last row zero.
std::vector<float> as_blocks(const std::vector<std::vector<float>>& rows, std::size_t dim) {
  const std::size_t blocks = (rows.size() + kBlockRows - 1) / kBlockRows;
  std::vector<float> laid(blocks * kBlockRows * dim, 0.0F);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    float* lane = laid.data() + (row / kBlockRows) * kBlockRows * dim + row % kBlockRows;
    for (std::size_t i = 0; i < dim; ++i) lane[i * kBlockRows] = rows[row][i];
  }
  return laid;
}

// Every kernel this processor runs: the portable one always.
std::vector<DotKernel> kernels_here() {
  std::vector<DotKernel> kernels{DotKernel::Scalar};
  if (runs_on_this_processor(DotKernel::Avx2Fma)) kernels.push_back(DotKernel::Avx2Fma);
  return kernels;
}

TEST(SemanticScoringTest, KernelsAgreeWithTheExactDotAndABlockScoresAsItsRows) {
  std::mt19937 random(7);
  // Lengths off a multiple of eight, and row counts that fill four blocks at
  // once, leave one over, or do not fill one.
  for (const std::size_t dim : {1U, 3U, 7U, 8U, 9U, 31U, 384U, 512U, 1023U}) {
    for (const std::size_t count : {1U, 5U, 8U, 33U, 40U}) {
      SCOPED_TRACE(::testing::Message() << "dim " << dim << ", rows " << count);
      const std::vector<float> query = random_values(random, dim);
      std::vector<std::vector<float>> rows;
      for (std::size_t row = 0; row < count; ++row) rows.push_back(random_values(random, dim));
      const std::vector<float> laid = as_blocks(rows, dim);
      const std::size_t blocks = laid.size() / (kBlockRows * dim);
      for (const DotKernel kernel : kernels_here()) {
        std::vector<float> dots(blocks * kBlockRows, std::numeric_limits<float>::quiet_NaN());
        block_dots(kernel, query, laid.data(), blocks, dots.data());
        for (std::size_t row = 0; row < dots.size(); ++row) {
          if (row >= count) {
            EXPECT_EQ(dots[row], 0.0F) << "zero lane " << row;
            continue;
          }
          double exact = 0.0;
          double magnitude = 0.0;
          for (std::size_t i = 0; i < dim; ++i) {
            exact += static_cast<double>(query[i]) * rows[row][i];
            magnitude += std::abs(static_cast<double>(query[i]) * rows[row][i]);
          }
          // A float sum of n terms strays at most about n ulps of the sum of magnitudes.
          const double tolerance = static_cast<double>(dim) * std::numeric_limits<float>::epsilon() * magnitude;
          EXPECT_NEAR(dots[row], exact, tolerance) << "row " << row;
          // The block kernel and the row kernel of one kind give one score.
          EXPECT_EQ(dots[row], row_dot(kernel, query, rows[row].data())) << "row " << row;
        }
      }
    }
  }
}

TEST(SemanticScoringTest, TheBoundedHeapKeepsWhatAFullSortPutsFirst) {
  std::mt19937 random(11);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Few distinct scores, so ties are many, with infinities and not-a-numbers.
  const std::vector<float> palette = {0.5F, -0.25F, 0.75F, 0.5F, nan, inf, -inf, 0.0F, -0.0F, 0.125F};
  std::uniform_int_distribution<std::size_t> pick(0, palette.size() - 1);
  for (const std::size_t rows : {0U, 1U, 9U, 10U, 11U, 500U}) {
    std::vector<RankedHit> all;
    for (std::size_t row = 0; row < rows; ++row) {
      all.push_back({{static_cast<std::int64_t>(row + 100), {}, palette[pick(random)]}, row});
    }
    std::vector<RankedHit> sorted = all;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RankedHit& a, const RankedHit& b) { return ranks_before(a, b); });
    for (const std::size_t k : {0U, 1U, 3U, 10U, 499U, 500U, 1000U}) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, k " << k);
      BestHits best(k);
      for (const RankedHit& hit : all) best.offer(hit);
      const std::vector<SemanticHit> kept = std::move(best).take();
      ASSERT_EQ(kept.size(), std::min(k, rows));
      for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].file_id, sorted[i].hit.file_id) << "place " << i;
    }
  }
}

}  // namespace
}  // namespace tarvo::search::detail
