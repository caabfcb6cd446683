#pragma once

// The generate_image tool around the image request: it supplies the
// authorised roots, the backend connection and the image model, then puts
// the saved image into the index and the audit log and says in the result
// how both went. Indexing and auditing never fail a call whose image is on
// disk.

#include "assistant/turn/chat_cancellation.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kImageAuditWarning = "Image saved, but audit recording failed";

// The session token and base URL a chat turn already holds.
struct BackendConnection {
  std::string session_token;
  std::string base_url;
};

// Without `backend`, the signed-in account supplies the connection (its
// error text ends the call before any request).
tl::expected<nlohmann::json, std::string> generate_image_for_session(store::Connection& connection,
                                                                     const nlohmann::json& arguments,
                                                                     std::optional<std::string_view> owner_key,
                                                                     const ChatCancellation& cancellation,
                                                                     std::optional<BackendConnection> backend);

// The catalogue entry's executor: the account's connection and a
// cancellation that nothing raises.
tl::expected<nlohmann::json, std::string> run_generate_image_tool(const std::optional<std::string>& owner_key,
                                                                  store::Connection& connection,
                                                                  const nlohmann::json& arguments);

}  // namespace tarvo::assistant
