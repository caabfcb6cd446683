#pragma once

// The memory model's answer: the lasting personal memories that one user
// message holds, as candidates for the memory learner. Reading is strict:
// both records take only their own keys and nothing is coerced. What the
// values mean, and which candidates are kept, is the learner's matter.

#include "common/json/json_errors.hpp"
#include "memory/learning/memory_candidate.hpp"

#include <tl/expected.hpp>

#include <string_view>
#include <vector>

namespace tarvo::assistant {

using memory::kDefaultMemoryOperation;
using memory::MemoryCandidate;

struct Extraction {
  std::vector<MemoryCandidate> facts{};
};

// The answer text, exactly one JSON value with nothing stripped around it.
// Failures end with " at line L column C".
tl::expected<Extraction, common::JsonError> deserialize_memory_extraction(std::string_view text);

}  // namespace tarvo::assistant
