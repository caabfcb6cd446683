#pragma once

// Selecting an exact piece of text, or placing the caret just before or
// after it, in one text element without typing or pointing: the text must
// occur exactly once with its prefix and suffix around it, the element
// takes the keyboard focus, the range is selected and read back. Between
// every two steps the window, the element and the user's input are checked
// again.

#include "cua/service/actions/action_steps.hpp"

#include <optional>
#include <string>

namespace tarvo::cua::service {

struct SelectionRequest {
  std::uint32_t element_index = 0;
  std::string text;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::string selection_type;
};

CuaResult<std::string> select_text_step(ServiceSession& session, const AppRecord& app, const SelectionRequest& request);

// Non-overlapping occurrences of `needle` in `text`, scanned from the
// start; the byte offset of the first.
struct Occurrences {
  std::size_t count = 0;
  std::size_t first = 0;
};
Occurrences count_occurrences(std::string_view text, std::string_view needle);

}  // namespace tarvo::cua::service
