// The model token counter against counts that the tiktoken npm package made
// for a small corpus (fixtures/model_token_counts.json, written by
// fixtures/model_token_counts.mjs), and its behaviour where that corpus cannot
// reach: bytes that are not UTF-8 and counting from many threads at once.

#include "common/text/model_tokens.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::common {
namespace {

struct OracleCase {
  std::string name;
  std::string text;
  std::uint64_t cl100k_base = 0;
  std::uint64_t o200k_base = 0;
};

std::vector<OracleCase> oracle_cases() {
  std::ifstream in(TARVO_MODEL_TOKEN_COUNTS);
  const auto rows = nlohmann::json::parse(in);
  std::vector<OracleCase> cases;
  for (const auto& row : rows) {
    cases.push_back({row.at("name").get<std::string>(), row.at("text").get<std::string>(),
                     row.at("cl100k_base").get<std::uint64_t>(), row.at("o200k_base").get<std::uint64_t>()});
  }
  return cases;
}

TEST(ModelTokens, CountsAsThePublishedEncodingsDo) {
  const auto cases = oracle_cases();
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_model_tokens(c.text), std::max(c.cl100k_base, c.o200k_base));
  }
}

TEST(ModelTokens, CountsBytesThatAreNotUtf8AsReplacementCharacters) {
  const std::string broken = "caf\xC3 au lait \xFF\xFE end \xE2\x82";
  const std::string replaced = "caf\xEF\xBF\xBD au lait \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD";
  EXPECT_EQ(count_model_tokens(broken), count_model_tokens(replaced));
}

TEST(ModelTokens, ThreadsCountingTogetherGetTheCountsOfOneThread) {
  const auto cases = oracle_cases();
  std::string text;
  for (const auto& c : cases) text += c.text + "\n";
  const std::uint64_t alone = count_model_tokens(text);

  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::uint64_t> counts(kThreads * kRounds);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) counts[i * kRounds + round] = count_model_tokens(text);
      });
    }
  }
  for (auto count : counts) EXPECT_EQ(count, alone);
}

}  // namespace
}  // namespace tarvo::common
