#pragma once

// The memory model's answer: the lasting personal memories that one user
// message holds, as candidates for the memory learner. Reading is strict:
// both records take only their own keys and nothing is coerced. What the
// values mean, and which candidates are kept, is the learner's matter.

#include "common/json_errors.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kDefaultMemoryOperation = "upsert";

struct MemoryCandidate {
  std::string topic_key{};
  std::string kind{};
  std::string scope{};
  std::string statement{};
  std::string source_quote{};
  std::vector<std::string> entities{};
  float confidence = 0;
  std::vector<std::string> supersedes{};
  std::string operation{kDefaultMemoryOperation};
  std::optional<std::string> valid_until{};  // an exclusive end date, YYYY-MM-DD

  bool operator==(const MemoryCandidate&) const = default;
};

struct Extraction {
  std::vector<MemoryCandidate> facts{};
};

// The answer text, exactly one JSON value with nothing stripped around it.
// Failures end with " at line L column C".
tl::expected<Extraction, common::JsonError> deserialize_memory_extraction(std::string_view text);

}  // namespace tarvo::assistant
