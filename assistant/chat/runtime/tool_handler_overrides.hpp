#pragma once

// Handlers that stand in for catalogue tools while a scope lives, so that
// tests and benchmarks can run whole turns with tools whose cost and outcome
// they control. Every catalogue built while an override lives carries its
// handler under the tool's own name, definition and schema; the program
// itself never makes one.
//
//   const ToolHandlerOverride slow_read{"read_file", [](store::Connection&, nlohmann::json) { ... }};
//   run_chat_turn(...);   // read_file calls of the turn run the lambda

#include "assistant/offer/tool_definition.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::assistant {

class ToolHandlerOverride {
 public:
  // Replaces the handler of the catalogue tool `name` until destroyed; a
  // later override of the same name wins while both live.
  ToolHandlerOverride(std::string name, ToolHandler handler);
  ~ToolHandlerOverride();
  ToolHandlerOverride(const ToolHandlerOverride&) = delete;
  ToolHandlerOverride& operator=(const ToolHandlerOverride&) = delete;

 private:
  std::string name_;
  std::uint64_t id_ = 0;
};

// Gives every tool of `tools` that has a live override that handler.
void apply_tool_handler_overrides(std::vector<ToolDefinition>& tools);

}  // namespace tarvo::assistant
