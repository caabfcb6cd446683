#pragma once

// Which embedding model the index calls, and how. Every user of embeddings
// (the embedding job, query embeddings of a chat turn or a question) resolves
// the configuration once before its requests: the verified session it works
// for, the model and vector length the administrator chose, and the HTTP
// client of index model calls. The body of an embeddings request is written
// here too, so the journal and the wire see the same bytes.
//
// The hash of an embedded description is common::sha256_hex (common/crypto/sha256.hpp).

#include "account/client_config.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

inline constexpr std::string_view kDefaultEmbeddingModel = "rvz-embedding-3-small";
inline constexpr std::uint32_t kDefaultEmbeddingDimensions = 512;
// The administrator's way of switching a model off.
using account::kDisabledModel;
inline constexpr std::string_view kEmbeddingModelNotConfigured =
    "model_configuration_required: the administrator has not configured an embedding model";
inline constexpr std::string_view kHttpClientFailurePrefix = "http client: ";
inline constexpr std::string_view kEmbeddingEncodingFormat = "float";

// Longest an index model request may take, from the start of its connection
// to the end of its answer.
inline constexpr std::chrono::milliseconds kIndexModelRequestTimeout = std::chrono::seconds(900);

// The synchronous client of index model calls: the account transport (https,
// TLS 1.3, no redirects) with one overall limit per request.
struct IndexHttpClient {
  std::chrono::milliseconds timeout = kIndexModelRequestTimeout;
};

// The client of index model calls, or "the HTTP library could not be set up".
tl::expected<std::shared_ptr<const IndexHttpClient>, std::string> make_index_http_client();

struct EmbeddingConfig {
  // Only written to the usage ledger.
  std::optional<std::int64_t> workspace_id{};
  // The bearer token; never logged.
  std::string session_token{};
  std::string model{};
  // The managed backend's base URL (ends in /v1, maybe with a trailing "/").
  std::string base_url{};
  std::shared_ptr<const IndexHttpClient> http_client{};
  // Every returned vector has exactly this length.
  std::uint32_t dimensions = kDefaultEmbeddingDimensions;
};

// The model and vector length the settings choose: `TARVO_EMBEDDING_MODEL`
// (default "rvz-embedding-3-small"), `TARVO_EMBEDDING_DIM` (default 512),
// read at every call; none when the model is blank or switched off.
struct EmbeddingModelChoice {
  std::string model;
  std::uint32_t dimensions = kDefaultEmbeddingDimensions;
};
std::optional<EmbeddingModelChoice> embedding_model_choice();

// The configuration of the signed-in, verified account with the model and
// vector length of `embedding_model_choice`. Fails with the account's text
// when nobody verified is signed in, with kEmbeddingModelNotConfigured, or
// with "http client: ...".
tl::expected<EmbeddingConfig, std::string> embedding_model_config();

// `TARVO_EMBEDDING_DIM` as read: a plain unsigned 32-bit decimal with an
// optional leading "+"; anything else (also unset) is 512.
std::uint32_t embedding_dimensions_setting(const std::optional<std::string>& value);

// The body of an embeddings request.
struct EmbeddingsRequest {
  std::vector<std::string_view> input{};
  std::string_view model{};
  std::uint32_t dimensions = 0;
  std::string_view encoding_format = kEmbeddingEncodingFormat;
};

// Compact JSON with the members in the order input, model, dimensions,
// encoding_format. Fails only for a text that is not valid UTF-8.
tl::expected<std::string, std::string> embeddings_request_json(const EmbeddingsRequest& request);

}  // namespace tarvo::search
