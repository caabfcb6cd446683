// The dot product kernels of semantic search: a portable one, and one for
// AVX2 with FMA chosen at run time so the binary still runs without them.
// Both keep one running sum per vector in index order; the FMA kernel rounds
// once per step where the portable one rounds twice.

#include "search/semantic/dot_kernels.hpp"

#include <immintrin.h>

#include <array>
#include <cmath>

namespace tarvo::search::detail {

namespace {

float scalar_row_dot(std::span<const float> query, const float* vector) {
  float dot = 0.0F;
  for (std::size_t i = 0; i < query.size(); ++i) dot += query[i] * vector[i];
  return dot;
}

void scalar_block_dots(std::span<const float> query, const float* values, std::size_t blocks, float* dots) {
  const std::size_t dim = query.size();
  for (std::size_t block = 0; block < blocks; ++block) {
    std::array<float, kBlockRows> sums{};
    const float* rows = values + block * dim * kBlockRows;
    for (std::size_t i = 0; i < dim; ++i) {
      const float q = query[i];
      const float* lanes = rows + i * kBlockRows;
      for (std::size_t lane = 0; lane < kBlockRows; ++lane) sums[lane] += q * lanes[lane];
    }
    for (std::size_t lane = 0; lane < kBlockRows; ++lane) dots[block * kBlockRows + lane] = sums[lane];
  }
}

__attribute__((target("fma"))) float fma_row_dot(std::span<const float> query, const float* vector) {
  float dot = 0.0F;
  for (std::size_t i = 0; i < query.size(); ++i) dot = std::fma(query[i], vector[i], dot);
  return dot;
}

// Four blocks at a time: each sum waits on its own last step, so four
// independent chains keep the FMA units busy while memory streams in.
__attribute__((target("avx2,fma"))) void fma_block_dots(std::span<const float> query, const float* values,
                                                         std::size_t blocks, float* dots) {
  constexpr std::size_t kTogether = 4;
  const std::size_t dim = query.size();
  const std::size_t stride = dim * kBlockRows;
  std::size_t block = 0;
  for (; block + kTogether <= blocks; block += kTogether) {
    const float* rows = values + block * stride;
    __m256 s0 = _mm256_setzero_ps();
    __m256 s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps();
    __m256 s3 = _mm256_setzero_ps();
    for (std::size_t i = 0; i < dim; ++i) {
      const __m256 q = _mm256_broadcast_ss(query.data() + i);
      const float* lanes = rows + i * kBlockRows;
      s0 = _mm256_fmadd_ps(q, _mm256_loadu_ps(lanes), s0);
      s1 = _mm256_fmadd_ps(q, _mm256_loadu_ps(lanes + stride), s1);
      s2 = _mm256_fmadd_ps(q, _mm256_loadu_ps(lanes + 2 * stride), s2);
      s3 = _mm256_fmadd_ps(q, _mm256_loadu_ps(lanes + 3 * stride), s3);
    }
    float* out = dots + block * kBlockRows;
    _mm256_storeu_ps(out, s0);
    _mm256_storeu_ps(out + kBlockRows, s1);
    _mm256_storeu_ps(out + 2 * kBlockRows, s2);
    _mm256_storeu_ps(out + 3 * kBlockRows, s3);
  }
  for (; block < blocks; ++block) {
    const float* rows = values + block * stride;
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t i = 0; i < dim; ++i) {
      sum = _mm256_fmadd_ps(_mm256_broadcast_ss(query.data() + i), _mm256_loadu_ps(rows + i * kBlockRows), sum);
    }
    _mm256_storeu_ps(dots + block * kBlockRows, sum);
  }
}

}  // namespace

bool runs_on_this_processor(DotKernel kernel) {
  if (kernel == DotKernel::Scalar) return true;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

DotKernel best_dot_kernel() {
  static const DotKernel best =
      runs_on_this_processor(DotKernel::Avx2Fma) ? DotKernel::Avx2Fma : DotKernel::Scalar;
  return best;
}

float row_dot(DotKernel kernel, std::span<const float> query, const float* vector) {
  return kernel == DotKernel::Avx2Fma ? fma_row_dot(query, vector) : scalar_row_dot(query, vector);
}

void block_dots(DotKernel kernel, std::span<const float> query, const float* values, std::size_t blocks,
                float* dots) {
  if (kernel == DotKernel::Avx2Fma) {
    fma_block_dots(query, values, blocks, dots);
  } else {
    scalar_block_dots(query, values, blocks, dots);
  }
}

}  // namespace tarvo::search::detail
