#pragma once

// One fact the memory model proposes to learn from a user message, as read
// from its answer. Nothing here is checked: applying the candidates decides
// which ones are stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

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

}  // namespace tarvo::memory
