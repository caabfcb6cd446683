#pragma once

// Everything a policy source has said so far: the prefix rules filed by
// program, the network rules, the host executables and, for each
// prefix_rule call, the examples to check against the rules it made. The
// builtins (builtins.hpp) are the only writers; a builder starts empty.

#include "execpolicy/decision.hpp"
#include "execpolicy/policy_error.hpp"
#include "execpolicy/prefix_rule.hpp"
#include "platform/files/absolute_path.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::execpolicy {

// A command as tokens, program first; never empty.
using Example = std::vector<std::string>;

struct ExampleCheck {
  // The rules of one prefix_rule call, in the order of its program
  // alternatives.
  std::vector<std::shared_ptr<const Rule>> rules;
  // Each should match at least one of the rules.
  std::vector<Example> match_examples;
  // None should match any of the rules.
  std::vector<Example> not_match_examples;
  std::optional<ErrorLocation> location;
};

struct NetworkRule {
  // Lower-case, without brackets, port or trailing dots.
  std::string host;
  NetworkRuleProtocol protocol = NetworkRuleProtocol::https;
  Decision decision = Decision::Allow;
  // As written.
  std::optional<std::string> justification;

  bool operator==(const NetworkRule&) const = default;
};

using HostExecutablePaths = std::vector<platform::AbsolutePathBuf>;

struct PolicyBuilder {
  // Keyed by the exact program text of each rule; the map's order means
  // nothing.
  std::unordered_map<std::string, std::vector<std::shared_ptr<const Rule>>> rules_by_program;
  // In call order.
  std::vector<NetworkRule> network_rules;
  // Keyed by normalize_executable_name; distinct paths in order.
  std::unordered_map<std::string, std::shared_ptr<const HostExecutablePaths>> host_executables;
  // One per successful prefix_rule call, in call order.
  std::vector<ExampleCheck> example_checks;
};

}  // namespace tarvo::execpolicy
