#pragma once

// The one check both rule builtins make of a justification: it may be
// absent, but a given one must say something. It is kept as written.

#include "common/text/unicode.hpp"
#include "execpolicy/policy_error.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>

namespace tarvo::execpolicy {

inline tl::expected<void, PolicyError> check_justification(const std::optional<std::string>& justification) {
  if (justification && common::trim_white_space_view(*justification).empty()) {
    return tl::unexpected(PolicyError(InvalidRule{"justification cannot be empty"}));
  }
  return {};
}

}  // namespace tarvo::execpolicy
