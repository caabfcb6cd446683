// The framing of the model's event stream fed bodies whose bytes 0x01 stand
// for runs of about 1 MiB (event_stream_lines_fuzz.hpp): lines at and past
// kStreamLineLimit, elided or refused, and the memory they hold. Each input
// takes up to a second or two.

#include "assistant/stream/event_stream_lines_fuzz.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tarvo::assistant::fuzzing::fuzz_event_stream_lines(data, size, true);
}
