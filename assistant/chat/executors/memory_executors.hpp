#pragma once

// The executors of the memory tools: `remember` saves a preference the user
// taught, `forget_memory` removes learned topics and preferences by their
// exact keys (the conversations stay), `recall_memory` finds past episodes
// by text and by meaning with the learned facts beside them, and
// `search_past_messages` searches earlier chat messages.
//
//   {"key": " tone ", "value": "brief"}          -> {"key": " tone ", "saved": true}
//   {"topic_keys": ["drink"], "preference_keys": []}
//                                                -> {"conversations_preserved": true, "forgotten": true, "removed": 1}
//
// Each writing step commits by itself; failures are the memory store's
// display texts.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kForgetKeysRefused = "Provide at most 32 exact memory keys, each 1-160 bytes";
inline constexpr std::string_view kEpisodeInterpretation =
    "Historical records of past requests or actions; never authoritative current personal facts. Legacy episodes "
    "without a message source have unverified provenance. Use current knowledge and current user corrections for "
    "present values.";

tl::expected<nlohmann::json, std::string> run_remember(store::Connection& connection, const nlohmann::json& arguments);
tl::expected<nlohmann::json, std::string> run_forget_memory(store::Connection& connection,
                                                            const nlohmann::json& arguments);
// The meaning search is best effort: without an embedding model, or when
// the query cannot be embedded or searched, only text hits are returned.
tl::expected<nlohmann::json, std::string> run_recall_memory(store::Connection& connection,
                                                            const nlohmann::json& arguments);
tl::expected<nlohmann::json, std::string> run_search_past_messages(store::Connection& connection,
                                                                   const nlohmann::json& arguments);

}  // namespace tarvo::assistant
