/*
 * Connects the two embedding steps to the search module's client, looking up the configuration
 * anew on each call.
 */
#include "assistant/context/query_embeddings.hpp"

#include "search/semantic/embeddings_client.hpp"

namespace tarvo::assistant {

QueryEmbeddings query_embeddings() {
  return {
      .model_config = [] { return search::embedding_model_config(); },
      .embed = [](const EmbeddingConfig &config,
                  const std::vector<std::string> &texts) -> tl::expected<std::vector<std::vector<float>>, std::string> {
        auto vectors = search::embed_query_text(config, texts);
        // The seam carries errors as plain text, so the client's error is reduced to its message.
        if (!vectors) return tl::unexpected(vectors.error().message());
        return std::move(*vectors);
      },
  };
}

}  // namespace tarvo::assistant
