#pragma once

// Embeddings of short query texts (a question, a user message) through the
// managed backend, as the message memory asks for them. This build has no
// embeddings client yet: both operations answer "query embeddings not
// available yet", which callers take as embeddings being switched off.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kQueryEmbeddingsNotAvailable = "query embeddings not available yet";

struct EmbeddingConfig {
  std::string model;
  std::uint32_t dimension = 0;
};

// The two steps of embedding a query: which model to use (an error when none
// is configured), then one vector per text, in order.
struct QueryEmbeddings {
  std::function<tl::expected<EmbeddingConfig, std::string>()> model_config;
  std::function<tl::expected<std::vector<std::vector<float>>, std::string>(const EmbeddingConfig& config,
                                                                           const std::vector<std::string>& texts)>
      embed;
};

// The query embeddings of this build.
QueryEmbeddings query_embeddings();

}  // namespace tarvo::assistant
