// Feeds arbitrary bytes to the launch payload's transport in environment
// variables. The first byte picks the side:
//   even: the rest, repeated to a length the second byte picks (so that
//         chunk ends fall inside it), is cut by the writer; what it writes
//         is chunks of at most the limit, none empty and none beginning
//         inside a character, that the reader puts back together byte for
//         byte; what it refuses leaves the environment as it was;
//   odd:  the rest, one "NAME=value" entry a line, is read; a payload read
//         is UTF-8 within the limit, the same whatever the entries' order,
//         and the writer's chunks of it read back to it.
// Every call is made twice and must agree.

#include "common/text/unicode.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarvo::shell_runtime;
using Env = std::map<std::string, std::string>;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

std::vector<std::string> entries(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

void check_written(const std::string& payload) {
  const Env before = {{"PATH", "/bin"}, {"parvi_sandbox_launch_count", "7"}, {"PARVI_SANDBOX_LAUNCH_3", "old"}};
  Env env = before;
  const auto split = split_launch_payload_env(payload, env);
  Env again = before;
  if (split_launch_payload_env(payload, again).has_value() != split.has_value() || again != env) {
    fail("the writer is not deterministic");
  }
  if (!split) {
    if (env != before) fail("a refused payload changed the environment", split.error());
    return;
  }
  // PATH and the chunks, the count and the length: nothing old is left.
  if (env.at("PATH") != "/bin" || env.contains("parvi_sandbox_launch_count")) {
    fail("the writer kept an old transport variable or lost another");
  }
  const std::size_t count = std::stoul(env.at(std::string(kLaunchChunkCount)));
  if (count == 0 || count > kMaxLaunchChunks || env.size() != count + 3) fail("the chunk count is off");
  if (env.at(std::string(kLaunchPayloadBytes)) != std::to_string(payload.size())) fail("the length is off");
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& chunk = env.at(std::string(kLaunchChunkPrefix) + std::to_string(i));
    if (chunk.empty() || chunk.size() > kMaxLaunchChunk) fail("a chunk of the wrong size");
    if ((static_cast<unsigned char>(chunk.front()) & 0xC0) == 0x80) fail("a chunk begins inside a character");
    joined += chunk;
  }
  if (joined != payload) fail("the chunks do not make the payload");
  const auto read = read_launch_payload_env(entries(env));
  if (!read) fail("the reader refuses what the writer wrote", read.error());
  if (*read != payload) fail("the reader does not give back what the writer wrote");
}

void check_read(std::string_view text) {
  std::vector<std::string> environment;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    environment.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto read = read_launch_payload_env(environment);
  const auto again = read_launch_payload_env(environment);
  if (read != again) fail("the reader is not deterministic");
  std::vector<std::string> reversed(environment.rbegin(), environment.rend());
  const auto read_reversed = read_launch_payload_env(reversed);
  if (read.has_value() != read_reversed.has_value() || (read && *read != *read_reversed)) {
    fail("the order of the entries changes what is read");
  }
  if (!read) return;
  if (read->empty() || read->size() > kMaxLaunchPayload) fail("a payload of the wrong size");
  if (!tarvo::common::is_valid_utf8(*read)) fail("a payload that is not UTF-8");
  if (read->find('\0') != std::string::npos) return;
  check_written(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[0] % 2 == 1) {
    check_read(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  // Up to about four chunks, so that every cut and the count are exercised.
  const std::size_t length = std::min<std::size_t>(data[1] * 256, 4 * kMaxLaunchChunk + 7);
  std::string payload(rest);
  while (!rest.empty() && payload.size() < length) payload += rest;
  check_written(payload);
  return 0;
}
