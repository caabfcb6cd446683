/*
 * Checks that floats become four little-endian bytes each and come back unchanged, that leftover
 * bytes are dropped, and that decoding into an existing buffer replaces what it held.
 */
#include "common/text/f32_le.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarvo::common {
namespace {

TEST(F32Le, ValuesAreTheirLittleEndianBitsBackToBack) {
  struct Case {
    std::vector<float> values;
    std::vector<std::uint8_t> bytes;
  };
  // 1.0F has the bits 0x3F800000, so its lowest byte 00 comes first and 3F last; 1.17549435e-38F
  // is the smallest normal float, 0x00800000.
  const Case cases[] = {
      {{}, {}},
      {{1.0F}, {0x00, 0x00, 0x80, 0x3F}},
      {{-2.5F, 0.0F}, {0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x00, 0x00}},
      {{std::numeric_limits<float>::infinity()}, {0x00, 0x00, 0x80, 0x7F}},
      {{1.17549435e-38F}, {0x00, 0x00, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    EXPECT_EQ(encode_f32_le(c.values), c.bytes);
    EXPECT_EQ(decode_f32_le(c.bytes), c.values);
  }
}

TEST(F32Le, DecodingIgnoresBytesShortOfAWholeValue) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<float> values;
  };
  // Eleven bytes hold two whole values; the last three are ignored, not treated as an error.
  const Case cases[] = {
      {{0x00, 0x00, 0x80}, {}},
      {{0x00, 0x00, 0x80, 0x3F, 0x01}, {1.0F}},
      {{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0xFF, 0xFF, 0xFF}, {1.0F, -2.5F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(decode_f32_le(c.bytes), c.values);
  }
}

TEST(F32Le, DecodingIntoABufferReplacesItsContents) {
  // Starts longer than the result, so both appending and overwriting without shrinking would be
  // noticed.
  std::vector<float> values{9.0F, 9.0F, 9.0F};
  decode_f32_le(encode_f32_le(std::vector<float>{0.5F}), values);
  EXPECT_EQ(values, std::vector<float>{0.5F});
  const std::vector<std::uint8_t> nan_bytes{0x00, 0x00, 0xC0, 0x7F};
  decode_f32_le(nan_bytes, values);
  ASSERT_EQ(values.size(), 1U);
  // NaN never equals itself, so the vectors cannot be compared directly.
  EXPECT_TRUE(std::isnan(values[0]));
}

}  // namespace
}  // namespace tarvo::common
