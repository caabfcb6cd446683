// Charges in blocks of at least 1 MiB: a page tree of a million nodes takes
// a few hundred charges, not a million.

#include "extract/pdf/pdf_memory.hpp"

#include "common/files/zip.hpp"

#include <algorithm>

namespace tarvo::extract {
namespace {

constexpr std::uint64_t kChargeBlock = std::uint64_t{1} << 20;

}  // namespace

tl::expected<void, std::string> PdfMemory::charge(std::uint64_t bytes) {
  if (bytes > credit_) {
    const std::uint64_t block = std::max(kChargeBlock, bytes - credit_);
    auto held = common::hold_beside_inflation(block);
    if (!held) return tl::unexpected(std::move(held.error()));
    held_.push_back(std::move(*held));
    credit_ += block;
  }
  credit_ -= bytes;
  return {};
}

}  // namespace tarvo::extract
