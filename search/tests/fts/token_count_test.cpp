// The counts of stretches of text by the tokenizer's learnt classes against
// the tokens the tokenizer itself cuts, over text in many scripts and the
// invalid UTF-8 unicode61 reads in its own way.

#include "search/fts/token_count.hpp"

#include "search/fts/ascii_tokens.hpp"
#include "search/fts/fts_tokenizer.hpp"
#include "search/fts/token_classes.hpp"
#include "store/connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

constexpr const char* kIndexTokenizer[] = {"porter", "unicode61"};

struct TokenizerCut {
  int start = 0;
  int end = 0;
};

int collect_cuts(void* context, int flags, const char*, int, int start, int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) static_cast<std::vector<TokenizerCut>*>(context)->push_back({start, end});
  return SQLITE_OK;
}

class TokenCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error().message();
    connection_.emplace(std::move(*opened));
  }

  std::unique_ptr<NamedTokenizer> tokenizer(std::span<const char* const> named) {
    auto made = open_tokenizer(*connection_, named);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }

  // Counts `text` a stretch at a time from its start, as a snippet counts
  // the tokens before its window, and checks every stretch against the
  // tokenizer's cut: its count, and that it stops where no token runs.
  void expect_counts_of_tokenizer(const std::string& text, const Tokenizer& tokenizer, TokenClasses& table) {
    std::vector<TokenizerCut> cuts;
    ASSERT_EQ(tokenizer.tokenize(text.data(), static_cast<int>(text.size()), &cuts, &collect_cuts), SQLITE_OK);
    const auto starts_before = [&](int at) {
      return static_cast<int>(std::count_if(cuts.begin(), cuts.end(), [&](const TokenizerCut& cut) { return cut.start < at; }));
    };
    CharacterClasses classes(table, tokenizer);
    ASSERT_EQ(classes.rc(), SQLITE_OK);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const int size = static_cast<int>(text.size());
    for (const int most : {1 << 30, 3}) {
      int at = 0;
      int counted = 0;
      int stretches = 0;
      while (at + kAsciiChunk + kAsciiBlock <= size) {
        const CountedTokens stretch = count_token_starts(bytes, at, at + kAsciiChunk, size, most, classes);
        ASSERT_EQ(classes.rc(), SQLITE_OK);
        if (stretch.end == at) break;
        counted += stretch.starts;
        EXPECT_LE(stretch.starts, most);
        EXPECT_EQ(counted, starts_before(stretch.end)) << "stretch from " << at << " to " << stretch.end;
        for (const TokenizerCut& cut : cuts) EXPECT_FALSE(cut.start < stretch.end && stretch.end < cut.end) << stretch.end;
        at = stretch.end;
        ++stretches;
      }
      EXPECT_GT(stretches, 2) << "most " << most;
    }
  }

  std::optional<store::Connection> connection_;
};

// Each piece among ASCII words, again and again, far past a chunk: letters
// with diacritics and combining marks, other scripts, emoji and the
// separators past ASCII, and the invalid forms unicode61 reads in its own
// way (a stray continuation byte as the code point of its value, a lead
// byte taking every continuation byte after it, overlong forms as their
// value, surrogates and noncharacters as U+FFFD, values past U+10FFFF).
TEST_F(TokenCountTest, StretchCountsEqualTheTokenizersCut) {
  struct Case {
    const char* name;
    std::string piece;
  };
  const Case cases[] = {
      {"latin with diacritics", "Gr\xC3\xB6\xC3\x9F" "e \xC3\xB8 fran\xC3\xA7" "ais Jos\xC3\xA9 Mart\xC3\xAD"},
      {"cyrillic", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE"},
      {"greek", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82,\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB7"},
      {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x80\x80\xE5\xAD\x97"},
      {"emoji", "\xF0\x9F\x8E\x89party\xF0\x9F\x98\x80 x"},
      {"combining marks", "e\xCC\x81t\xCC\x83 \xCC\x81" "a \xCC\x81\xCC\x82"},
      {"separators past ascii", "a\xC2\xA0" "b\xE2\x80\x94" "c\xC2\xBF" "d"},
      {"stray continuation bytes", "x\xAA y\xB2\xBF z\x80"},
      {"lead bytes without their continuation", "a\xC3 b\xE2\x82 c\xF0\x9F\x8E"},
      {"a lead byte taking many continuation bytes", "a\xE0\x80\x80\x80\x80\x80\x80\x80\x80 b\xC0\x80\xBF\xBF"},
      {"overlong forms", "a\xC0\xAF" "b \xE0\x80\xAF \xC1\x81z \xE0\x81\x81"},
      {"surrogates and noncharacters", "a\xED\xA0\x80" "b \xEF\xBF\xBE \xEF\xBF\xBF" "c"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80" "b \xF8\x88\x80\x80\x80 \xFF\xFE"},
      {"NUL", std::string("a\0b \0", 5)},
  };
  const auto made = tokenizer(kIndexTokenizer);
  ASSERT_TRUE(made);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (int k = 0; text.size() < 6000; ++k) text += fmt::format("w{} {}{} ", k % 7, c.piece, k % 3 == 0 ? "." : "");
    expect_counts_of_tokenizer(text, *made, shared_token_classes(kIndexTokenizer));
  }
}

// Every way this processor runs of counting a chunk of ASCII gives the
// count a byte at a time: runs of letters and digits of every length, at
// every place of a chunk and across its 64-byte blocks, the characters
// around the letters' and digits' ranges, and a byte past ASCII anywhere,
// which leaves the chunk uncounted.
TEST(AsciiChunkCounters, EveryCounterGivesTheBytewiseCount) {
  const auto counters = ascii_chunk_counters();
  ASSERT_GE(counters.size(), 2u);
  ASSERT_STREQ(counters.front().name, "bytewise");
  const std::string edges = "/09:@AZ[`az{ \t\x7F\x01";
  std::vector<std::string> chunks;
  for (int seed = 1; seed <= 200; ++seed) {
    std::string chunk;
    unsigned state = static_cast<unsigned>(seed) * 2654435761u;
    while (chunk.size() < static_cast<std::size_t>(kAsciiChunk)) {
      state = state * 1103515245u + 12345u;
      const int run = 1 + static_cast<int>((state >> 16) % (seed % 7 == 0 ? 200 : 9));
      for (int i = 0; i < run; ++i) chunk += static_cast<char>('a' + (state >> 8) % 26);
      chunk += edges[(state >> 20) % edges.size()];
    }
    chunk.resize(static_cast<std::size_t>(kAsciiChunk));
    chunks.push_back(chunk);
    if (seed % 5 == 0) {
      std::string past = chunk;
      past[static_cast<std::size_t>(seed * 37 % kAsciiChunk)] = static_cast<char>(0x80 + seed % 64);
      chunks.push_back(past);
    }
  }
  chunks.push_back(std::string(static_cast<std::size_t>(kAsciiChunk), 'x'));
  chunks.push_back(std::string(static_cast<std::size_t>(kAsciiChunk), ' '));
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunks[c].data());
    int expected = -1;
    const bool counted = counters.front().count(bytes, &expected);
    for (const AsciiChunkCounter& counter : counters) {
      int starts = -1;
      EXPECT_EQ(counter.count(bytes, &starts), counted) << counter.name << ", chunk " << c;
      if (counted) {
        EXPECT_EQ(starts, expected) << counter.name << ", chunk " << c;
      }
    }
  }
}

// The classes follow the tokenizer's options: characters made part of a
// token or separators, ASCII among them (the counts then read ASCII
// character by character), and diacritics kept.
TEST_F(TokenCountTest, ClassesFollowTheTokenizersOptions) {
  struct Case {
    const char* name;
    std::vector<const char*> tokenizer;
  };
  const Case cases[] = {
      {"tokenchars", {"unicode61", "tokenchars", "-_\xC2\xBF"}},
      {"separators", {"unicode61", "separators", "x\xC3\xA9"}},
      {"remove_diacritics 0", {"porter", "unicode61", "remove_diacritics", "0"}},
      {"remove_diacritics 2", {"unicode61", "remove_diacritics", "2"}},
  };
  const std::string piece = "snake_case well-known \xC2\xBFqu\xC3\xA9? xerox caf\xC3\xA9 e\xCC\x81 \xD0\x9C\xD0\xBE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = tokenizer(c.tokenizer);
    ASSERT_TRUE(made);
    std::string text;
    for (int k = 0; text.size() < 6000; ++k) text += fmt::format("w{} {} ", k % 5, piece);
    TokenClasses table;
    expect_counts_of_tokenizer(text, *made, table);
  }
}

}  // namespace
}  // namespace tarvo::search
