#include "common/crypto/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using tarvo::common::siphash13;
using tarvo::common::SipHasher13;

constexpr uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00..07
constexpr uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 08..0f

// Message n of the published vectors: the bytes 00, 01, ..., n-1.
std::string counting_message(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>(i);
  return m;
}

// The 64 SipHash-2-4 outputs published with the reference implementation
// for key 00..0f and messages of length 0..63, as little-endian integers.
constexpr uint64_t kSipHash24Vectors[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
    0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
    0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
    0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8, 0xb8ad50c6f649af94,
    0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad, 0xde4daaaca71dc9a5, 0xa6a2506687956571,
    0xad87a3535c49ef28, 0x32d892fad841c342, 0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238,
    0x15e034d40fa197ae, 0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95, 0xf935451de4f21df2,
    0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb, 0xe612a3cb9ecba951, 0xc766e62cfcadaf96,
    0xee64435a9752fe72, 0xa192d576b245165a, 0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea,
    0x245731c13ca42499, 0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};

// A second SipHash written straight from the paper, one block at a time with
// no buffering and any number of rounds. It produces the SipHash-1-3
// expectations below; its agreement with the published 2-4 vectors (there
// are none for 1-3) is what vouches for it.
uint64_t paper_siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, const std::string& m) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto sip_round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // The padded message: the bytes, zeros up to a multiple of eight minus one,
  // then the length modulo 256.
  std::string padded = m;
  while (padded.size() % 8 != 7) padded.push_back('\0');
  padded.push_back(static_cast<char>(m.size() & 0xff));
  for (size_t at = 0; at < padded.size(); at += 8) {
    uint64_t block = 0;
    for (int i = 0; i < 8; ++i) block |= uint64_t{static_cast<unsigned char>(padded[at + i])} << (8 * i);
    v3 ^= block;
    for (int r = 0; r < c_rounds; ++r) sip_round();
    v0 ^= block;
  }
  v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) sip_round();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(SipHash, ThePaperImplementationMatchesThePublishedSipHash24Vectors) {
  for (size_t n = 0; n < 64; ++n) {
    const std::string m = counting_message(n);
    EXPECT_EQ(paper_siphash(2, 4, kKey0, kKey1, m), kSipHash24Vectors[n]) << "message length " << n;
  }
}

TEST(SipHash, SipHash13AgreesWithTheIndependentImplementation) {
  struct Case {
    uint64_t k0, k1;
    std::string message;
  };
  std::vector<Case> cases;
  for (size_t n = 0; n < 64; ++n) cases.push_back({kKey0, kKey1, counting_message(n)});
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 255, 256, 1000}) cases.push_back({0, 0, std::string(n, 'x')});
  for (const auto& c : cases) {
    EXPECT_EQ(siphash13(c.k0, c.k1, c.message), paper_siphash(1, 3, c.k0, c.k1, c.message))
        << "message length " << c.message.size();
  }
  // Rounds matter: the 1-3 hash is not the 2-4 hash.
  EXPECT_NE(siphash13(kKey0, kKey1, "tarvo"), paper_siphash(2, 4, kKey0, kKey1, "tarvo"));
}

TEST(SipHash, ChunkedWritesEqualOneShot) {
  const std::string m = counting_message(200) + "and some text";
  const uint64_t whole13 = siphash13(1, 2, m);
  for (size_t chunk : {1, 3, 7, 8, 9, 64, 199}) {
    SipHasher13 bytes(1, 2);
    SipHasher13 views(1, 2);
    for (size_t at = 0; at < m.size(); at += chunk) {
      bytes.write(m.data() + at, std::min(chunk, m.size() - at));
      views.write(std::string_view(m).substr(at, chunk));
    }
    EXPECT_EQ(bytes.finish(), whole13) << "chunk " << chunk;
    EXPECT_EQ(views.finish(), whole13) << "chunk " << chunk;
  }
}

TEST(SipHash, WriteU64IsLittleEndianBytesAndFinishCanBeRepeated) {
  SipHasher13 numbers;
  numbers.write("a", 1);
  numbers.write_u64_le(0x0807060504030201ULL);
  const uint64_t first = numbers.finish();
  EXPECT_EQ(first, siphash13(0, 0, std::string("a\x01\x02\x03\x04\x05\x06\x07\x08")));
  EXPECT_EQ(numbers.finish(), first) << "finish() must not change the state";
  numbers.write("b", 1);
  EXPECT_EQ(numbers.finish(), siphash13(0, 0, std::string("a\x01\x02\x03\x04\x05\x06\x07\x08" "b")));
}

}  // namespace
