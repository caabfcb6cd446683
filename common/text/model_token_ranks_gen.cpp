// Build-time generator of the model token counter's rank tables: reads the
// published rank files as the tiktoken npm package ships them, refuses any
// whose content is not the published file (by its SHA-256), and writes a C++
// source that defines the tables of model_token_ranks.hpp.
//
//   model_token_ranks_gen OUT.cpp NAME FILE.json SHA256 [NAME FILE.json SHA256]...
//
// The package keeps each table as the string member "bpe_ranks": lines of
// "! FIRST_RANK TOKEN TOKEN ...", each token in base64, ranks counting up.
// The published form of the same table is "TOKEN RANK\n" per rank, which is
// what the digest is checked on.

#include "common/text/base64.hpp"
#include "common/crypto/sha256.hpp"
#include "common/text/model_token_ranks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Table {
  std::string name;
  std::vector<std::string> tokens;
};

// Tokens longer than a length byte can say would not fit the packed form.
constexpr std::size_t kLongestToken = 255;
constexpr std::size_t kTokensPerLine = 48;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "model_token_ranks_gen: " << message << "\n";
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(fmt::format("cannot read {}", path));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

Table read_table(const std::string& name, const std::string& path, const std::string& expected_sha256) {
  std::string ranks;
  try {
    ranks = nlohmann::json::parse(read_file(path)).at("bpe_ranks").get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    fail(fmt::format("{}: {}", path, error.what()));
  }

  std::vector<std::optional<std::string>> by_rank;
  std::vector<std::string> encoded_by_rank;
  for (std::string_view line : split(ranks, '\n')) {
    if (line.empty()) continue;
    const auto fields = split(line, ' ');
    std::uint32_t first = 0;
    if (fields.size() < 2 || fields[0] != "!" ||
        std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), first).ec != std::errc()) {
      fail(fmt::format("{}: a rank line does not start with \"! RANK\"", path));
    }
    for (std::size_t i = 2; i < fields.size(); ++i) {
      const std::size_t rank = first + (i - 2);
      auto token = tarvo::common::base64_decode(fields[i]);
      if (!token) fail(fmt::format("{}: rank {}: {}", path, rank, token.error()));
      if (token->empty() || token->size() > kLongestToken) {
        fail(fmt::format("{}: rank {} has no fitting length", path, rank));
      }
      if (rank >= by_rank.size()) {
        by_rank.resize(rank + 1);
        encoded_by_rank.resize(rank + 1);
      }
      if (by_rank[rank]) fail(fmt::format("{}: rank {} appears twice", path, rank));
      by_rank[rank] = std::string(token->begin(), token->end());
      encoded_by_rank[rank] = std::string(fields[i]);
    }
  }

  Table table{.name = name, .tokens = {}};
  std::string published;
  for (std::size_t rank = 0; rank < by_rank.size(); ++rank) {
    if (!by_rank[rank]) fail(fmt::format("{}: rank {} is missing", path, rank));
    table.tokens.push_back(std::move(*by_rank[rank]));
    published += fmt::format("{} {}\n", encoded_by_rank[rank], rank);
  }
  const std::string digest = tarvo::common::sha256_hex(published);
  if (digest != expected_sha256) {
    fail(fmt::format("{} is not the published {} table (SHA-256 {}, expected {})", path, name, digest,
                     expected_sha256));
  }
  return table;
}

// Octal escapes have at most three digits, so a digit after one never joins
// it; "?" is escaped so that no "??x" can read as a trigraph.
void append_literal_byte(std::string& out, unsigned char byte) {
  if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
    out += static_cast<char>(byte);
  } else {
    out += fmt::format("\\{:03o}", byte);
  }
}

// `bytes` as the lines of a string literal, `per_line` bytes a line.
std::string literal_lines(const std::string& bytes, std::size_t per_line) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += per_line) {
    out += "    \"";
    for (std::size_t j = i; j < std::min(i + per_line, bytes.size()); ++j) {
      append_literal_byte(out, static_cast<unsigned char>(bytes[j]));
    }
    out += "\"\n";
  }
  return out;
}

std::string table_source(const Table& table, const std::string& symbol) {
  std::string out = fmt::format("constexpr char k{}Packed[] =\n", symbol);
  for (std::size_t i = 0; i < table.tokens.size(); i += kTokensPerLine) {
    out += "    \"";
    for (std::size_t j = i; j < std::min(i + kTokensPerLine, table.tokens.size()); ++j) {
      append_literal_byte(out, static_cast<unsigned char>(table.tokens[j].size()));
      for (char c : table.tokens[j]) append_literal_byte(out, static_cast<unsigned char>(c));
    }
    out += "\"\n";
  }
  out += ";\n";

  // The offsets of the entries, and the tokens placed in a table of at
  // least twice as many slots as there are tokens, both as 32-bit
  // little-endian numbers.
  std::string offset_bytes;
  offset_bytes.reserve(4 * table.tokens.size());
  std::size_t slot_count = 1;
  while (slot_count < 2 * table.tokens.size()) slot_count *= 2;
  std::vector<std::uint32_t> slots(slot_count, 0);
  std::size_t at = 0;
  std::size_t longest = 0;
  for (std::size_t rank = 0; rank < table.tokens.size(); ++rank) {
    const std::string& token = table.tokens[rank];
    for (int shift = 0; shift < 32; shift += 8) offset_bytes += static_cast<char>(at >> shift);
    at += 1 + token.size();
    longest = std::max(longest, token.size());
    // A token listed again keeps its first rank.
    std::size_t slot = tarvo::common::detail::token_slot_hash(token) & (slot_count - 1);
    while (slots[slot] != 0 && table.tokens[slots[slot] - 1] != token) slot = (slot + 1) & (slot_count - 1);
    if (slots[slot] == 0) slots[slot] = static_cast<std::uint32_t>(rank + 1);
  }
  std::string slot_bytes;
  slot_bytes.reserve(4 * slot_count);
  for (const std::uint32_t slot : slots) {
    for (int shift = 0; shift < 32; shift += 8) slot_bytes += static_cast<char>(slot >> shift);
  }
  out += fmt::format("constexpr char k{}Offsets[] =\n{};\n", symbol, literal_lines(offset_bytes, 192));
  out += fmt::format("constexpr char k{}Slots[] =\n{};\n", symbol, literal_lines(slot_bytes, 192));
  out += fmt::format(
      "constinit const ModelTokenRanks k{0}Ranks{{{{k{0}Packed, sizeof(k{0}Packed) - 1}}, {1}, "
      "{{k{0}Offsets, sizeof(k{0}Offsets) - 1}}, {{k{0}Slots, sizeof(k{0}Slots) - 1}}, {2}}};\n\n",
      symbol, table.tokens.size(), longest);
  return out;
}

// "cl100k_base" -> "Cl100kBase", the name the header declares.
std::string symbol_of(std::string_view name) {
  std::string symbol;
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    symbol += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return symbol;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) fail("usage: model_token_ranks_gen OUT.cpp NAME FILE.json SHA256 ...");
  std::string source =
      "// Generated by model_token_ranks_gen from the published rank files; do not edit.\n\n"
      "#include \"common/text/model_token_ranks.hpp\"\n\n"
      "namespace tarvo::common::detail {\n\n";
  for (int i = 2; i + 2 < argc; i += 3) {
    const Table table = read_table(argv[i], argv[i + 1], argv[i + 2]);
    source += table_source(table, symbol_of(table.name));
  }
  source += "}  // namespace tarvo::common::detail\n";

  const std::string out_path = argv[1];
  const std::string temporary = out_path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) fail(fmt::format("cannot write {}", temporary));
  }
  if (std::rename(temporary.c_str(), out_path.c_str()) != 0) fail(fmt::format("cannot replace {}", out_path));
  return 0;
}
