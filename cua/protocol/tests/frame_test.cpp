// Frames through a real pipe: the bounds, the body rules and the stream
// ending inside a frame.

#include "cua/protocol/frame.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace tarvo::cua {
namespace {

// Four length bytes, lowest first: 16 becomes 10 00 00 00 in hex.
std::string header(std::uint32_t length) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((length >> shift) & 0xff));
  return bytes;
}

// Feeds `bytes` into a pipe from a second thread (a frame of 8 MiB exceeds
// the pipe buffer) and reads one frame from it.
tl::expected<nlohmann::json, std::string> read_from(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Closing the write end after the last byte lets the truncated cases meet the end of the stream;
  // left open, the reader would wait for more.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take only part of the bytes, so the loop resumes after those already written.
      const ssize_t put = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fds[1]);
  });
  auto value = read_frame(fds[0]);
  ::close(fds[0]);
  // The thread refers to the local fds and to bytes, so it has to end before this function
  // returns.
  writer.join();
  return value;
}

TEST(CuaFrame, ReadsBodiesWithinBoundsAndRefusesTheRest) {
  // The two quotes count as body bytes, so limit - 2 letters make a body of exactly the limit.
  const std::string largest = "\"" + std::string(kFrameBodyLimit - 2, 'a') + "\"";
  std::string nested129 = std::string(129, '[') + std::string(129, ']');
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: accepted
  };
  // "{}\n  " is 5 bytes and accepted with its white space, "1 2" has its second value at column 3,
  // and the cut-off body announces 16 bytes but sends 5. The explicit 2 keeps the zero byte of the
  // cut-off length in the string.
  const Case cases[] = {
      {"zero length", header(0), std::string(kFrameBoundsError)},
      {"one past the limit, body never sent", header(kFrameBodyLimit + 1), std::string(kFrameBoundsError)},
      {"the largest body", header(kFrameBodyLimit) + largest, ""},
      {"object then white space", header(5) + "{}\n  ", ""},
      {"two values", header(3) + "1 2", "trailing characters at line 1 column 3"},
      {"stream ends in the length", std::string("\x10\x00", 2), std::string(kShortReadError)},
      {"stream ends in the body", header(16) + "{\"a\":", std::string(kShortReadError)},
      {"nested one level too deep", header(static_cast<std::uint32_t>(nested129.size())) + nested129,
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = read_from(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(value.has_value()) << value.error();
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error(), c.error);
    }
  }
}

// The length bytes are written by hand, independent of header(): 0x10 is 16, the size of the body
// that follows, while the opposite order would announce 268435456.
TEST(CuaFrame, LengthIsLittleEndian) {
  auto value = read_from(std::string("\x10\x00\x00\x00", 4) + "{\"k\":\"01234567\"}");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ((*value)["k"], "01234567");
}

TEST(CuaFrame, WritesUpToTheLimitAndNothingBeyond) {
  // A string of n characters is n + 2 bytes of JSON.
  auto exact = encode_frame(std::string(kFrameBodyLimit - 2, 'x'));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->substr(0, 4), header(kFrameBodyLimit));
  EXPECT_EQ(exact->size(), 4 + kFrameBodyLimit);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // limit - 1 characters and two quotes come to one byte over the limit.
  auto written = write_frame(fds[1], std::string(kFrameBodyLimit - 1, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kFrameBoundsError);
  ::close(fds[1]);
  char byte;
  // A result of 0 is the end of the stream; with the write end still open, this read would block
  // instead.
  EXPECT_EQ(::read(fds[0], &byte, 1), 0) << "nothing of the refused frame reaches the stream";
  ::close(fds[0]);
}

TEST(CuaFrame, WrittenFrameReadsBackWithMembersInNameOrder) {
  auto frame = encode_frame(nlohmann::json{{"b", 1}, {"a", nullptr}});
  ASSERT_TRUE(frame.has_value());
  // Skips the four length bytes; b was given first, yet a is written first.
  EXPECT_EQ(frame->substr(4), "{\"a\":null,\"b\":1}");
  auto value = read_from(*frame);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, (nlohmann::json{{"a", nullptr}, {"b", 1}}));
}

}  // namespace
}  // namespace tarvo::cua
