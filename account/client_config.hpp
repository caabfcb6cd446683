#pragma once

// The account's client configuration: which model roles the backend offers
// this account, published where the chat, embedding, document-metadata and
// image code read them (the TARVO_ configuration in ConfigEnv).

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::account {

// Marks a role the account does not offer. Readers of the published model
// variables compare with it byte for byte.
inline constexpr std::string_view kDisabledModel = "__tarvo_disabled__";

inline constexpr std::string_view kModelConfigLockUnavailable = "Model configuration lock unavailable";
inline constexpr std::string_view kInvalidEmbeddingDimensions = "Invalid managed embedding dimensions";
inline constexpr std::string_view kInvalidDocumentModel = "Invalid managed document model";
inline constexpr std::string_view kInvalidModelConfiguration = "Invalid managed model configuration";
inline constexpr std::string_view kNoChatModel = "The administrator has not configured a chat model";

// How long a fetched configuration stays current for the same base URL and
// token.
inline constexpr std::chrono::seconds kClientConfigFreshness{60};

// Makes sure the published model variables belong to the account of `token`:
// asks "/client/config" unless the same base URL and token were answered less
// than a minute ago, checks the answer, writes TARVO_DOC_META_MODEL,
// TARVO_LLM_MODEL, TARVO_EMBEDDING_MODEL, TARVO_IMAGE_MODEL and
// TARVO_EMBEDDING_DIM, and removes the local overrides TARVO_CHAT_MODEL,
// TARVO_MEMORY_MODEL and TARVO_REASONING_EFFORT. Concurrent callers are
// serialised, so one token makes one request.
tl::expected<void, std::string> fetch_client_config(std::string_view token);

// The chat model to name in a Responses request, for a signed-in verified
// account whose configuration offers one.
tl::expected<std::string, std::string> configured_chat_model();

// Tests only: the monotonic clock the freshness of the cached configuration
// is measured with (an empty function restores the real one).
void set_client_config_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace tarvo::account
