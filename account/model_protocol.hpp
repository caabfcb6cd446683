#pragma once

// The one model protocol this program speaks with the managed backend. The
// program never names the backend's real models: the backend exposes a fixed
// role name per kind of model, and its client configuration says which roles
// the account is offered. A configuration is used only when it names this
// protocol and nothing but this protocol's role names.

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kModelProtocol = "roles-v1";

inline constexpr std::string_view kChatRole = "tarvo-response";
inline constexpr std::string_view kDocumentIndexRole = "tarvo-document-index";
inline constexpr std::string_view kImageRole = "tarvo-image";
// Followed by 64 hexadecimal digits (either case) in a configuration.
inline constexpr std::string_view kEmbeddingRolePrefix = "tarvo-embedding-";

inline constexpr std::string_view kServiceNeedsUpdate =
    "The Tarvo service needs a compatible update. Please try again later.";
inline constexpr std::string_view kInvalidCapabilityConfiguration =
    "Invalid managed capability configuration";

// Accepts a client configuration whose `model_protocol` is exactly this
// protocol and whose `chat_model`, `document_index_model`, `image_model` and
// `embedding_model` are each present and either empty (role not offered) or
// this protocol's name for the role. A foreign protocol is reported before
// any role is looked at.
tl::expected<void, std::string> check_managed_capabilities(const nlohmann::json& config);

// The embedding role name for `bytes`: the prefix followed by their SHA-256
// in lower-case hexadecimal (80 characters), so a name can be matched against
// the configured `embedding_model`.
std::string managed_embedding_model_id(std::string_view bytes);

}  // namespace tarvo::account
