#pragma once

// The body of the browser tool: one action checked, the turn's browser
// applied, upload paths checked, the action sent to the extension through
// the browser bridge and its answer made the tool's result. The turn's
// budget is applied by the caller.

#include "assistant/turn/chat_cancellation.hpp"
#include "browser/bridge/browser_readiness.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kBrowserProviderInvalid = "provider must be auto, chrome or edge";
inline constexpr std::string_view kBrowserActionRequired = "action required";
inline constexpr std::string_view kApprovedUploadFilesRequired = "approved upload files required";
inline constexpr std::string_view kUploadPathNotText = "file path must be a string";
inline constexpr std::string_view kUploadFileRefused = "upload files must be regular files smaller than 50 MB";
inline constexpr std::uintmax_t kUploadFileLimit = 50'000'000;
inline constexpr std::string_view kBrowserConnectionRequiredError =
    "Connect the Tarvo browser extension in Settings → Connections. Do not retry browser actions this turn.";

// The result of a call, or the failure's text. When the extension cannot be
// reached the result is {"code": "browser_connection_required", "error": ...}.
tl::expected<nlohmann::json, std::string> run_browser_action(
    store::Connection& connection, const nlohmann::json& arguments, std::string_view owner_key,
    const ChatCancellation& cancellation, std::optional<browser::BrowserInstanceState> selection = std::nullopt);

// The tool table's entry: the owner key or "default", nothing cancels it,
// no browser selection.
tl::expected<nlohmann::json, std::string> run_browser_tool(const std::optional<std::string>& owner_key,
                                                           store::Connection& connection,
                                                           const nlohmann::json& arguments);

}  // namespace tarvo::assistant
