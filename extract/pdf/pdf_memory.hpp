#pragma once

// What a PDF's reading holds, charged to the memory scope of the thread
// (common::hold_beside_inflation, the scope the scan's archive and package
// readers charge too) ahead of the allocations, in blocks, so a charge per
// object costs no lock. Held until this goes; without a scope nothing is
// charged.

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::extract {

class PdfMemory {
 public:
  // `bytes` more are about to be held: nothing, or the scope's reason for
  // refusing them. A refusal leaves what was held before held.
  tl::expected<void, std::string> charge(std::uint64_t bytes);

 private:
  std::vector<std::shared_ptr<void>> held_;
  // Charged ahead and not yet used.
  std::uint64_t credit_ = 0;
};

}  // namespace tarvo::extract
