// The framing of the model's event stream fed bodies as the input gives
// them (event_stream_lines_fuzz.hpp): lines, cuts, events and sequence
// numbers, many inputs a second.

#include "assistant/stream/event_stream_lines_fuzz.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tarvo::assistant::fuzzing::fuzz_event_stream_lines(data, size, false);
}
