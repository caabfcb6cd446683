#pragma once

// The commands of the table whose bodies come with later work. They are
// still dispatched: their arguments are decoded and checked, and the answer
// is "command not available yet: <name>". A command leaves this list in the
// change that registers its body.

#include <span>
#include <string_view>

namespace tarvo::desktop {

std::span<const std::string_view> unavailable_commands();
bool is_unavailable_command(std::string_view name);

}  // namespace tarvo::desktop
