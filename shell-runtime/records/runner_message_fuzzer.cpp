// Feeds arbitrary bytes to the runner's message reader as the body of one
// frame from the other side (a spawn request, output, an exit...); what it
// reads is written back and described as the runner does.

#include "shell-runtime/records/runner_message_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::shell_runtime;
  auto message = deserialize_framed_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  (void)serialize_framed_body(*message);
  (void)describe_runner_message(message->message);
  return 0;
}
