#pragma once

// Reading the arguments text of a model's tool call into the object the
// checks and the handler work on. A text that is not one readable JSON
// object is refused with a text the model reads, and no tool runs.
//
//   auto arguments = parse_tool_arguments_json(item.value("arguments", "{}"));
//   if (!arguments) return invalid_tool_arguments_error(arguments.error());

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::assistant {

inline constexpr std::string_view kInvalidArgumentsJsonPrefix = "Invalid tool arguments JSON: ";
inline constexpr std::string_view kNoToolExecutedSuffix = ". No tool was executed";
inline constexpr std::string_view kArgumentsNotAnObject =
    "Invalid tool arguments JSON: expected an object. No tool was executed";
// For arguments the event stream could not keep whole (see
// LongStringElider).
inline constexpr std::string_view kArgumentsTooLarge =
    "Invalid tool arguments JSON: arguments too large. No tool was executed";

// The 128th level of nested arrays and objects is refused; 127 are read.
inline constexpr std::size_t kToolArgumentsMaxDepth = 127;

// The object the text holds. A member written twice keeps its last value.
// Failures: "Invalid tool arguments JSON: " + the reader's fault (ending
// " at line L column C") + ". No tool was executed", or
// kArgumentsNotAnObject for any other value.
tl::expected<nlohmann::json, std::string> parse_tool_arguments_json(std::string_view text);

}  // namespace tarvo::assistant
