#pragma once

// The tools offered when a presentation request is retried with compact
// pages: a lazy walk over the catalogue that yields, in catalogue order, the
// definitions both the caller's allowed names and the retry set admit.

#include "assistant/offer/tool_definition.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::assistant {

class PresentationRetryTools {
 public:
  // An absent allowed list admits every name, an empty one none.
  PresentationRetryTools(std::span<const ToolDefinition> catalogue, std::optional<std::vector<std::string>> allowed,
                         bool image_sourcing, bool exclude_create)
      : catalogue_(catalogue), allowed_(std::move(allowed)), image_sourcing_(image_sourcing),
        exclude_create_(exclude_create) {}

  // The next admitted definition, or null at the end; a further step after
  // the end stays at the end.
  const ToolDefinition* next();

 private:
  bool admitted(const std::string& name) const;

  std::span<const ToolDefinition> catalogue_;
  std::size_t position_ = 0;
  std::optional<std::vector<std::string>> allowed_;
  bool image_sourcing_ = false;
  bool exclude_create_ = false;
};

inline const ToolDefinition* next_presentation_retry_tool(PresentationRetryTools& tools) { return tools.next(); }

}  // namespace tarvo::assistant
