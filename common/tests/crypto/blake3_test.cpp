/*
 * Compares the project's BLAKE3 functions with a published hash, with the b3sum command line tool
 * and with their own incremental form. For the tool, input and key are written to a temporary
 * directory and the first line of its output is compared as hex. The comparison therefore needs
 * b3sum on the path and a POSIX shell.
 */
#include "common/crypto/blake3.hpp"

#include "common/text/hex.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace tarvo::common {
namespace {

// The input pattern of the published BLAKE3 test vectors: byte i is i % 251.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // 251 does not divide the 1024-byte chunk size, so neighbouring chunks differ: the second one
  // starts at 1024 % 251 = 20.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The stream is flushed and closed when it goes out of scope, so the file is complete before b3sum
// reads it.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first line b3sum prints for `command`, without its line end.
std::string run_b3sum(const std::string& command) {
  // Failures are returned as text, which can never equal a hash, so the caller's comparison fails
  // and shows the reason.
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  const int status = ::pclose(pipe);
  if (status != 0) return "b3sum failed: " + command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Blake3, EmptyInputMatchesThePublishedHash) {
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The sizes straddle the 1024-byte chunk, and 1 MiB goes through the tree
// and the vector code paths.
TEST(Blake3, AgreesWithB3sumPlainAndKeyed) {
  testing::TempDir dir;
  Blake3Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xa0 + i);
  const auto key_file = dir / "key";
  // In keyed mode b3sum reads the raw 32 key bytes from standard input, so the key is stored as
  // bytes and not as hex.
  write_file(key_file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));

  for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const std::string input = pattern(size);
    const auto input_file = dir / ("input-" + std::to_string(size));
    write_file(input_file, input);
    // The command goes through a shell; the quotes keep a path with spaces as one argument.
    const std::string quoted = "'" + input_file.string() + "'";

    EXPECT_EQ(hex_encode(blake3(input)), run_b3sum("b3sum --no-names " + quoted));
    EXPECT_EQ(hex_encode(blake3_keyed(key, input)),
              run_b3sum("b3sum --keyed --no-names " + quoted + " < '" + key_file.string() + "'"));
  }
}

TEST(Blake3, PiecesGiveTheHashOfTheWhole) {
  const std::string input = pattern(5000);
  Blake3Key key{};
  key[0] = 1;
  Blake3Hasher plain;
  Blake3Hasher keyed(key);
  // Pieces grow as 1, 5, 13, 29 and so on, so chunk edges fall inside pieces. The last starts at
  // offset 4062, where substr cuts the 4093 bytes asked for down to the remaining 938.
  for (size_t offset = 0, piece = 1; offset < input.size(); offset += piece, piece = piece * 2 + 3) {
    const std::string_view part = std::string_view(input).substr(offset, piece);
    plain.update(part);
    keyed.update(part);
  }
  EXPECT_EQ(plain.finish(), blake3(input));
  EXPECT_EQ(keyed.finish(), blake3_keyed(key, input));
  EXPECT_NE(plain.finish(), keyed.finish());
}

}  // namespace
}  // namespace tarvo::common
