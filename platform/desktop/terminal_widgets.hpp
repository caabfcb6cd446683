#pragma once

// Whether a program shows a terminal: an object of AT-SPI's terminal role
// (as VTE's and Konsole's widgets are) anywhere in the accessibility trees
// of its applications, shown or not, but for the cells of tables and lists
// (the children of an object that manages its descendants). The search is
// bounded in objects, depth and time, so a huge tree, or a program that
// answers slowly or never, costs at most the time given.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo::platform {

struct TreeSearchBounds {
  std::size_t max_objects = 4000;
  std::size_t max_depth = 64;
  std::chrono::milliseconds time{300};
};

// True when process `pid` has a terminal widget, false when its trees were
// searched whole without one (or it has none on the bus); an error when the
// search could not tell within its bounds.
tl::expected<bool, std::string> holds_terminal_widget(std::uint32_t pid, const TreeSearchBounds& bounds = {});

}  // namespace tarvo::platform
