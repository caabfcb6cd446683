#pragma once

// The three builtins of a policy source, prefix_rule, network_rule and
// host_executable, as the evaluator calls them with their arguments bound.
// Each runs every check that can fail before it records anything, so a
// refused call leaves the builder as it was. The evaluator has already
// refused missing arguments and arguments of the wrong type; what is left
// to check is the content (and the element types of lists).

#include "execpolicy/policy_builder.hpp"
#include "execpolicy/policy_value.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::execpolicy {

struct PrefixRuleArgs {
  // Strings and lists of strings (alternatives); the first is the program.
  std::vector<PolicyValue> pattern{};
  std::optional<std::string> decision{};  // absent: allow
  std::optional<std::vector<PolicyValue>> match{};
  std::optional<std::vector<PolicyValue>> not_match{};
  std::optional<std::string> justification{};
  bool canonical_matching = false;
  // Where the call stands in the policy source, when the evaluator knows.
  std::optional<ErrorLocation> location{};
};

// One rule per alternative of the program token, sharing the tokens after
// it, filed under its program; and one ExampleCheck for the call.
tl::expected<void, PolicyError> prefix_rule(PolicyBuilder& builder, const PrefixRuleArgs& args);

struct NetworkRuleArgs {
  std::string host;
  std::string protocol;
  std::string decision;  // "deny" is taken here as forbidden
  std::optional<std::string> justification{};
};

tl::expected<void, PolicyError> network_rule(PolicyBuilder& builder, const NetworkRuleArgs& args);

// The absolute paths under which the bare program `name` may be found;
// replaces what an earlier call said for the same normalised name.
tl::expected<void, PolicyError> host_executable(PolicyBuilder& builder, std::string_view name,
                                                const std::vector<PolicyValue>& paths);

}  // namespace tarvo::execpolicy
