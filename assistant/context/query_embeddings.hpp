#pragma once

// Embeddings of short query texts (a question, a user message) through the
// managed backend, as the message memory asks for them: the two steps behind
// one seam, so tests can stand in for the backend's vectors.

#include "search/semantic/embedding_config.hpp"

#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tarvo::assistant {

using EmbeddingConfig = search::EmbeddingConfig;

// The two steps of embedding a query: which model to use (an error when none
// is configured or nobody verified is signed in), then one vector per text,
// in order.
struct QueryEmbeddings {
  std::function<tl::expected<EmbeddingConfig, std::string>()> model_config;
  std::function<tl::expected<std::vector<std::vector<float>>, std::string>(const EmbeddingConfig &config,
                                                                           const std::vector<std::string> &texts)>
      embed;
};

// The embedding model configuration and the query embeddings of the
// embeddings client.
QueryEmbeddings query_embeddings();

}  // namespace tarvo::assistant
