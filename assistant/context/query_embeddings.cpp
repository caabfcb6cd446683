#include "assistant/context/query_embeddings.hpp"

namespace tarvo::assistant {

QueryEmbeddings query_embeddings() {
  return {
      .model_config = []() -> tl::expected<EmbeddingConfig, std::string> {
        return tl::unexpected(std::string(kQueryEmbeddingsNotAvailable));
      },
      .embed = [](const EmbeddingConfig&,
                  const std::vector<std::string>&) -> tl::expected<std::vector<std::vector<float>>, std::string> {
        return tl::unexpected(std::string(kQueryEmbeddingsNotAvailable));
      },
  };
}

}  // namespace tarvo::assistant
