#pragma once

// The input guardian: a child of the service, one per connection, that
// counts the user's own keyboard and pointer input and reports the count as
// 8 little-endian bytes on its standard output whenever it changes (the
// first report, 0, at once). Its standard input carries nothing; its end is
// the stop signal.

#include <tl/expected.hpp>

#include <string>

namespace tarvo::cua::service {

// The guardian mode of the program; returns when its input ends.
tl::expected<void, std::string> run_input_guardian();

}  // namespace tarvo::cua::service
