/*
 * Resolves the embedding model, its vector length and the session a call will use, and writes the
 * JSON body of a request. embedding_model_config asks for the verified session first, then the
 * settings, then the HTTP client, and the first of them to fail decides the error text. The
 * settings go through embedding_model_choice, which treats a bad length as the default but a blank
 * or disabled model as none.
 */
#include "search/semantic/embedding_config.hpp"

#include "account/http_transport.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/text/decimal.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace tarvo::search {
namespace {

constexpr std::string_view kEmbeddingModelVariable = "TARVO_EMBEDDING_MODEL";
constexpr std::string_view kEmbeddingDimVariable = "TARVO_EMBEDDING_DIM";

}  // namespace

tl::expected<std::shared_ptr<const IndexHttpClient>, std::string> make_index_http_client() {
  if (!account::http_transport_ready()) return tl::unexpected(std::string("the HTTP library could not be set up"));
  return std::make_shared<const IndexHttpClient>();
}

std::uint32_t embedding_dimensions_setting(const std::optional<std::string>& value) {
  const auto dimensions = value ? common::parse_unsigned_decimal<std::uint32_t>(*value) : std::nullopt;
  return dimensions.value_or(kDefaultEmbeddingDimensions);
}

std::optional<EmbeddingModelChoice> embedding_model_choice() {
  const auto& env = common::ConfigEnv::instance();
  std::string model = env.get(kEmbeddingModelVariable).value_or(std::string(kDefaultEmbeddingModel));
  // Trimming serves only the blank test: the name is passed on exactly as it was set. An unset
  // variable has already become the default name here.
  if (common::trim_white_space_view(model).empty() || model == kDisabledModel) return std::nullopt;
  return EmbeddingModelChoice{std::move(model), embedding_dimensions_setting(env.get(kEmbeddingDimVariable))};
}

tl::expected<EmbeddingConfig, std::string> embedding_model_config() {
  auto session = account::verified_session_client();
  if (!session) return tl::unexpected(std::move(session).error());

  std::optional<EmbeddingModelChoice> choice = embedding_model_choice();
  if (!choice) return tl::unexpected(std::string(kEmbeddingModelNotConfigured));
  auto client = make_index_http_client();
  if (!client) return tl::unexpected(std::string(kHttpClientFailurePrefix) + client.error());
  // Neither session nor settings name a workspace, so the id stays empty for a caller to fill in.
  return EmbeddingConfig{
      .workspace_id = std::nullopt,
      .session_token = std::move(session->token),
      .model = std::move(choice->model),
      .base_url = std::move(session->base_url),
      .http_client = std::move(*client),
      .dimensions = choice->dimensions,
  };
}

tl::expected<std::string, std::string> embeddings_request_json(const EmbeddingsRequest& request) {
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const std::string_view text : request.input) {
    // Checked here so that bad bytes come back as an error value; nlohmann's own serializer throws
    // on them by default.
    if (!common::is_valid_utf8(text)) return tl::unexpected(std::string("embeddings input is not valid UTF-8"));
    input.push_back(text);
  }
  if (!common::is_valid_utf8(request.model)) return tl::unexpected(std::string("embeddings model is not valid UTF-8"));
  // ordered_json keeps insertion order, so these assignments fix the order of the members; plain
  // nlohmann::json would sort them by name and put dimensions first.
  nlohmann::ordered_json body;
  body["input"] = std::move(input);
  body["model"] = request.model;
  body["dimensions"] = request.dimensions;
  body["encoding_format"] = request.encoding_format;
  return common::write_json(body);
}

}  // namespace tarvo::search
