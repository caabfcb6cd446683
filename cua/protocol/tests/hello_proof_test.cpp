// The hello proof against b3sum's keyed mode over the message laid out by
// hand, and the key text rules.

#include "cua/protocol/hello_proof.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace tarvo::cua {
namespace {

// The independent reference: b3sum takes the raw 32-byte key on standard input and hashes the file
// named as its argument. A failure comes back as text, which then fails the comparison with the
// proof.
std::string b3sum_keyed(const std::filesystem::path& key_file, const std::filesystem::path& input) {
  const std::string command = "b3sum --keyed --no-names '" + input.string() + "' < '" + key_file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  if (::pclose(pipe) != 0) return "b3sum failed";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CuaHelloProof, IsKeyedBlake3OverLabelPidAndNonce) {
  testing::TempDir dir;
  const std::string key_text = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  auto key = decode_ipc_key(key_text);
  ASSERT_TRUE(key.has_value());
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before b3sum reads it.
  std::ofstream(dir / "key", std::ios::binary).write(reinterpret_cast<const char*>(key->data()), 32);
  // Label, zero byte, decimal pid, zero byte, nonce: 1 + 4 + 1 + 3 = 9 bytes after the label. The
  // literals are split because "\04711" would begin with the octal escape \047.
  const std::string message = std::string(kProofContextLabel) + std::string("\0" "4711" "\0" "n\xc3\xa9", 9);
  std::ofstream(dir / "message", std::ios::binary).write(message.data(), static_cast<std::streamsize>(message.size()));

  const std::string proof = hello_proof(*key, 4711, "n\xc3\xa9");
  EXPECT_EQ(proof, b3sum_keyed(dir / "key", dir / "message"));
  EXPECT_EQ(proof.size(), 64u);
  EXPECT_EQ(proof.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(CuaHelloProof, KeyTextRules) {
  const std::string lower = "abcdef" + std::string(58, '0');
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(decode_ipc_key(upper), decode_ipc_key(lower));
  // The first digit is the high half of the byte, so "ab" gives 0xab.
  EXPECT_EQ((*decode_ipc_key(lower))[0], 0xab);

  struct Case {
    std::string text;
    std::string_view error;
  };
  // The last two texts have the right 64 characters, so the digit rule decides; "+1" matters
  // because some number parsers accept a sign.
  const Case cases[] = {
      {std::string(63, 'a'), kIpcKeyLengthError},
      {std::string(65, 'a'), kIpcKeyLengthError},
      {"g" + std::string(63, '0'), kIpcKeyDigitError},
      {std::string(62, '0') + "+1", kIpcKeyDigitError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = decode_ipc_key(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), c.error);
  }
}

// The same hex value spelled in upper case and a proof one character short both count as unequal.
TEST(CuaHelloProof, ComparisonIsExact) {
  const std::string proof = "0a" + std::string(62, 'f');
  EXPECT_TRUE(proofs_equal(proof, proof));
  EXPECT_FALSE(proofs_equal(proof, "0A" + std::string(62, 'f')));
  EXPECT_FALSE(proofs_equal(proof, proof.substr(0, 63)));
}

}  // namespace
}  // namespace tarvo::cua
