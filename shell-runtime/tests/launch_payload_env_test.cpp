// The chunked launch payload: the writer's limits and cuts, and the
// reader's checks over an environment given as "NAME=value" entries.

#include "shell-runtime/runner/launch_payload_env.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {
namespace {

// The map sorts names as text, so with more than ten chunks _10 comes before _2; a round trip
// through here succeeds only if the reader joins chunks by number, not by position.
std::vector<std::string> entries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

TEST(LaunchPayloadEnv, RoundTripsTheLargestPayloadByteForByte) {
  std::string payload;
  // The 5-byte unit puts byte 16384, the first possible cut, on the last byte of a 3-byte
  // character, so the writer has to step back two bytes and end chunk 0 at 16382.
  payload.reserve(kMaxLaunchPayload);
  // A 3-byte character straddles chunk ends.
  while (payload.size() + 5 <= kMaxLaunchPayload) payload += "ab\xE2\x82\xAC";
  // The units fill 16777215 bytes, so a single 'x' brings the payload to exactly the limit.
  payload.append(kMaxLaunchPayload - payload.size(), 'x');
  std::map<std::string, std::string> env;
  ASSERT_TRUE(split_launch_payload_env(payload, env));
  for (const auto& [name, value] : env) {
    if (name == kLaunchChunkCount || name == kLaunchPayloadBytes) continue;
    EXPECT_LE(value.size(), kMaxLaunchChunk);
    // The top two bits of a UTF-8 continuation byte are 10: 0x82 & 0xC0 gives 0x80, while the lead
    // byte 0xE2 gives 0xC0.
    EXPECT_NE(static_cast<unsigned char>(value[0]) & 0xC0, 0x80) << name << " starts inside a character";
  }
  const auto back = read_launch_payload_env(entries(env));
  ASSERT_TRUE(back) << back.error();
  // Compared as a bool so that a failure does not print two 16 MiB strings.
  EXPECT_TRUE(*back == payload);
}

TEST(LaunchPayloadEnv, WriterRefusesBadPayloadsAndLeavesTheMapAlone) {
  std::map<std::string, std::string> env = {{"KEEP", "1"}};
  EXPECT_EQ(split_launch_payload_env(std::string(kMaxLaunchPayload + 1, 'a'), env).error(),
            "sandbox launch payload must contain 1..=16777216 bytes");
  EXPECT_EQ(split_launch_payload_env("", env).error(), "sandbox launch payload must contain 1..=16777216 bytes");
  // The explicit length keeps the NUL; built from the literal alone, the string would stop at "a"
  // and be accepted.
  EXPECT_EQ(split_launch_payload_env(std::string("a\0b", 3), env).error(), "sandbox launch payload contains a NUL");
  EXPECT_EQ(env.size(), 1u);

  // Leftovers of an earlier launch are dropped whatever their case, while LAUNCHX, with no
  // underscore after LAUNCH, is not one of them and stays.
  env = {{"parvi_sandbox_launch_count", "9"}, {"PARVI_SANDBOX_LAUNCH_5", "old"}, {"PARVI_SANDBOX_LAUNCHX", "kept"}};
  // One byte over a full chunk: 16384 bytes go into chunk 0 and the last "a" into chunk 1.
  ASSERT_TRUE(split_launch_payload_env(std::string(16385, 'a'), env));
  EXPECT_EQ(env.count("parvi_sandbox_launch_count"), 0u);
  EXPECT_EQ(env.count("PARVI_SANDBOX_LAUNCH_5"), 0u);
  EXPECT_EQ(env.at("PARVI_SANDBOX_LAUNCHX"), "kept");
  EXPECT_EQ(env.at("PARVI_SANDBOX_LAUNCH_COUNT"), "2");
  EXPECT_EQ(env.at("PARVI_SANDBOX_LAUNCH_1"), "a");
}

// The writer finds its cuts by stepping back over continuation bytes; a
// run of them longer than a chunk once made it cut nothing, for ever.
TEST(LaunchPayloadEnv, WriterRefusesWhatIsNotUtf8) {
  // In order: continuation bytes after a valid start, nothing but continuation bytes, a character
  // cut short across the chunk limit, a byte UTF-8 never uses, and an overlong encoding of '/'.
  const std::string payloads[] = {
      "a" + std::string(kMaxLaunchChunk + 10, '\x80'),
      std::string(kMaxLaunchChunk + 1, '\x80'),
      std::string(kMaxLaunchChunk - 1, 'a') + "\xE2\x82",
      "\xff",
      "ok\xC0\xAF",
  };
  for (const auto& payload : payloads) {
    // The old count must survive a refusal, so the payload has to be checked before leftovers are
    // removed.
    std::map<std::string, std::string> env = {{"PARVI_SANDBOX_LAUNCH_COUNT", "1"}};
    const auto split = split_launch_payload_env(payload, env);
    ASSERT_FALSE(split) << payload.size();
    EXPECT_EQ(split.error(), "sandbox launch payload is not UTF-8");
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"PARVI_SANDBOX_LAUNCH_COUNT", "1"}}));
  }
}

TEST(LaunchPayloadEnv, ReaderChecksEveryVariable) {
  struct Case {
    std::vector<std::string> environment;
    std::string expected;  // the payload, or the error text
  };
  // Several cases also fix the order of the checks: the duplicate count and the non-Unicode value
  // are reported although the length or the count is missing too. The first case shows that names
  // match in any case and order, and that "+2" reads as 2; LAUNCH_00 does not stand in for
  // LAUNCH_0.
  const Case cases[] = {
      {{"parvi_sandbox_launch_1=cd", "PATH=/bin", "Parvi_Sandbox_Launch_Count=+2", "PARVI_SANDBOX_LAUNCH_BYTES=4",
        "PARVI_SANDBOX_LAUNCH_0=ab"},
       "abcd"},
      {{"PATH=/bin"}, "missing sandbox launch chunk count"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=-1", "PARVI_SANDBOX_LAUNCH_BYTES=1", "PARVI_SANDBOX_LAUNCH_0=a"},
       "invalid digit found in string"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=", "PARVI_SANDBOX_LAUNCH_BYTES=1", "PARVI_SANDBOX_LAUNCH_0=a"},
       "cannot parse integer from empty string"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=1", "PARVI_SANDBOX_LAUNCH_0=a"}, "missing sandbox launch payload length"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=0", "PARVI_SANDBOX_LAUNCH_BYTES=1"}, "invalid sandbox launch payload size"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=1", "PARVI_SANDBOX_LAUNCH_BYTES=1", "PARVI_SANDBOX_LAUNCH_00=a"},
       "missing sandbox launch chunk"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=1", "PARVI_SANDBOX_LAUNCH_BYTES=3", "PARVI_SANDBOX_LAUNCH_0=ab"},
       "sandbox launch payload length mismatch"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=1", "PARVI_SANDBOX_LAUNCH_BYTES=1", "PARVI_SANDBOX_LAUNCH_0=ab"},
       "sandbox launch payload length mismatch"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=1", "PARVI_SANDBOX_LAUNCH_BYTES=1", "PARVI_SANDBOX_LAUNCH_0="},
       "invalid sandbox launch chunk size"},
      {{"PARVI_SANDBOX_LAUNCH_COUNT=1", "parvi_sandbox_launch_count=1"}, "duplicate sandbox launch environment variables"},
      {{"PARVI_SANDBOX_LAUNCH_0=\xff"}, "non-Unicode sandbox launch environment value"},
  };
  for (const auto& c : cases) {
    const auto read = read_launch_payload_env(c.environment);
    EXPECT_EQ(read ? *read : read.error(), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
