#pragma once

// The dot products semantic search scores with, each vector's sum taken in
// index order: through AVX2 and FMA where the processor has both, else
// through a separate multiply and add. The store scan and the in-memory copy
// use the same kernel, so on one machine both give the same scores.

#include <cstddef>
#include <span>

namespace tarvo::search::detail {

// Rows of a block: value i of row j of block b lies at (b * dim + i) * 8 + j.
inline constexpr std::size_t kBlockRows = 8;

enum class DotKernel { Scalar, Avx2Fma };

// The fastest kernel this processor runs, found once.
DotKernel best_dot_kernel();

// Whether this processor can run `kernel`.
bool runs_on_this_processor(DotKernel kernel);

// The dot product of `query` with the vector at `vector`, of the query's length.
float row_dot(DotKernel kernel, std::span<const float> query, const float* vector);

// The dot products of `query` with the `blocks` blocks at `values`, eight
// rows each: row r's into `dots[r]`.
void block_dots(DotKernel kernel, std::span<const float> query, const float* values, std::size_t blocks,
                float* dots);

}  // namespace tarvo::search::detail
