#pragma once

// The computer-use service proper: one connection, its parent, over
// standard input and output. The key comes out of the environment, a hello
// proves the parent holds it, then requests are answered strictly one at a
// time until the input ends.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace tarvo::cua::service {

struct StdioStreams {
  int input = 0;
  int output = 1;
};

// Nothing on a normal end (the input ended or stopped holding frames), else
// the failure text for the entry to report.
tl::expected<void, std::string> serve_stdio(std::uint32_t image_long_edge, StdioStreams streams = {});

}  // namespace tarvo::cua::service
