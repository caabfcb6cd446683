// The generate_image executor; see generate_image_executor.hpp.

#include "assistant/chat/executors/generate_image_executor.hpp"

#include "assistant/image_generation/image_generation.hpp"
#include "assistant/model/image_model.hpp"
#include "common/logging/logging.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "store/audit.hpp"

namespace tarvo::assistant {
namespace {

// Strips every slash at the end, so "base//" becomes "base". A text of nothing but slashes ends up
// empty, where ends_with is false and the loop stops.
std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// Picks where the request goes. A connection handed in supplies the token and base URL, and the
// model comes from configured_image_model; otherwise the account supplies all three. Both ways
// trim the base URL, so the request code sees one form.
tl::expected<ImageBackendContext, std::string> image_backend(std::optional<BackendConnection> backend) {
  if (backend) {
    return ImageBackendContext{.session_token = std::move(backend->session_token),
                               .base_url = without_trailing_slashes(std::move(backend->base_url)),
                               .model = configured_image_model()};
  }
  auto account = image_model_for_account();
  if (!account) return tl::unexpected(account.error());
  return ImageBackendContext{.session_token = std::move(account->token),
                             .base_url = without_trailing_slashes(std::move(account->base_url)),
                             .model = std::move(account->model)};
}

}  // namespace

// Roots and backend are settled before image_generate, so a failure in either ends the call with
// no request made. Reindexing and auditing come after it because they need the path from its
// result.
tl::expected<nlohmann::json, std::string> generate_image_for_session(store::Connection& connection,
                                                                     const nlohmann::json& arguments,
                                                                     std::optional<std::string_view> owner_key,
                                                                     const ChatCancellation& cancellation,
                                                                     std::optional<BackendConnection> backend) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto context = image_backend(std::move(backend));
  if (!context) return tl::unexpected(context.error());
  auto result = image_generate(arguments, *roots, owner_key, *context, cancellation);
  if (!result) return tl::unexpected(result.error());
  // Without a text path there is nothing to index or audit, so such a result goes back unchanged.
  if (!result->is_object() || !result->contains("path") || !(*result)["path"].is_string()) return result;
  const std::string path = (*result)["path"].get<std::string>();
  (*result)["indexed"] = documents::reindex_written_file(connection, path);
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"operation", "generate_image"}, {"path", path}, {"source", "assistant_chat"}});
  });
  // The log gets the store's own error text, while the result carries just the fixed warning
  // beside the path.
  if (!audited) {
    common::logger(kChatLogTarget)->warn("generated image saved but audit failed error={}", audited.error().message());
    (*result)["audit_warning"] = kImageAuditWarning;
  }
  return result;
}

// Both the cancellation and the key are borrowed for the length of the call: the first is a local,
// the second a view into owner_key. An absent owner stays absent rather than becoming an empty
// key.
tl::expected<nlohmann::json, std::string> run_generate_image_tool(const std::optional<std::string>& owner_key,
                                                                  store::Connection& connection,
                                                                  const nlohmann::json& arguments) {
  const ChatCancellation never_cancelled;
  std::optional<std::string_view> key;
  if (owner_key) key = *owner_key;
  return generate_image_for_session(connection, arguments, key, never_cancelled, std::nullopt);
}

}  // namespace tarvo::assistant
