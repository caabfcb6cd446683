#include "assistant/chat/browser/browser_action.hpp"

#include "assistant/chat/browser/browser_call.hpp"
#include "assistant/chat/browser/browser_tool.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "common/json/json_member.hpp"
#include "documents/files/authorized_roots.hpp"

#include <filesystem>
#include <system_error>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The checked absolute paths of an upload, in the order given.
tl::expected<json, std::string> checked_upload_files(store::Connection& connection, const json& files) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots.error()));
  if (!files.is_array()) return tl::unexpected(std::string(kApprovedUploadFilesRequired));
  json kept = json::array();
  for (const json& file : files) {
    if (!file.is_string()) return tl::unexpected(std::string(kUploadPathNotText));
    auto path = documents::require_absolute_tool_path(file.get_ref<const std::string&>(), *roots);
    if (!path) return tl::unexpected(std::move(path.error()));
    std::error_code error;
    const fs::file_status status = fs::status(*path, error);
    if (error) return tl::unexpected(error.message());
    if (!fs::is_regular_file(status)) return tl::unexpected(std::string(kUploadFileRefused));
    const std::uintmax_t size = fs::file_size(*path, error);
    if (error) return tl::unexpected(error.message());
    if (size > kUploadFileLimit) return tl::unexpected(std::string(kUploadFileRefused));
    kept.push_back(path->string());
  }
  return kept;
}

}  // namespace

tl::expected<json, std::string> run_browser_action(store::Connection& connection, const json& arguments,
                                                   std::string_view owner_key, const ChatCancellation& cancellation,
                                                   std::optional<browser::BrowserInstanceState> selection) {
  const std::string* provider = common::json_string_member(arguments, "provider");
  if (provider == nullptr || (*provider != "chrome" && *provider != "edge" && *provider != "auto")) {
    return tl::unexpected(std::string(kBrowserProviderInvalid));
  }
  if (common::json_string_member(arguments, "action") == nullptr) {
    return tl::unexpected(std::string(kBrowserActionRequired));
  }
  auto prepared = resolve_browser_provider(arguments, selection);
  if (!prepared) return tl::unexpected(std::move(prepared.error()));
  const std::string action = (*prepared)["action"].get<std::string>();
  if (const auto locator = prepared->find("locator");
      locator != prepared->end() && locator->is_object() && locator->empty()) {
    prepared->erase(locator);
  }
  // A drag that drops files hands them to the page like an upload does.
  if (action == "upload" || (action == "drag" && prepared->contains("files"))) {
    const json* files = common::json_member(*prepared, "files");
    auto kept = checked_upload_files(connection, files == nullptr ? json() : *files);
    if (!kept) return tl::unexpected(std::move(kept.error()));
    (*prepared)["files"] = std::move(*kept);
  }

  auto result = browser::browser_navigate_request(browser::SessionContext{std::string(owner_key)}, action,
                                                  std::move(*prepared),
                                                  [&cancellation] { return cancellation.is_cancelled(); });
  if (!result) {
    const auto kind = result.error().kind();
    if (kind == browser::BrowserError::Kind::extension_unavailable || kind == browser::BrowserError::Kind::io) {
      return json{{"code", "browser_connection_required"}, {"error", kBrowserConnectionRequiredError}};
    }
    return tl::unexpected(result.error().message());
  }
  json value = std::move(*result);
  if (action == "screenshot" && (value.is_null() || (value.is_object() && !value.contains("error")))) {
    if (value.is_null()) value = json::object();
    value["__inject_image_data_url"] = true;
    value["status"] = "captured";
  }
  return value;
}

tl::expected<json, std::string> run_browser_tool(const std::optional<std::string>& owner_key,
                                                 store::Connection& connection, const json& arguments) {
  const ChatCancellation never_cancelled;
  return run_browser_action(connection, arguments, owner_key ? *owner_key : kDefaultBrowserOwnerKey, never_cancelled);
}

}  // namespace tarvo::assistant
