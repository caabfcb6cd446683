/*
 * Runs the verification gate on one existing document and returns its receipt as JSON, extended
 * with whatever was left out of rendering and, for a .pptx, with the package inventory. Nothing is
 * indexed or logged.
 */
#include "assistant/chat/executors/office/verify_document_executor.hpp"

#include "assistant/chat/executors/tool_path.hpp"
#include "common/text/ascii.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/office/package_inventory.hpp"
#include "documents/verification/verification_gate.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_verify_document(store::Connection& connection,
                                                              const nlohmann::json& arguments) {
  const auto found = arguments.find("path");
  if (found == arguments.end() || !found->is_string()) return tl::unexpected(std::string("`path` required"));
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto path = resolve_tool_path(found->get<std::string>(), *roots, true);
  if (!path) return tl::unexpected(path.error());
  // what the gate took out of what LibreOffice opened in this very run: the
  // pages were rendered without it
  std::vector<std::string> left_out;
  auto verification = documents::verify_document_run(*path, {.left_out = &left_out});
  if (!verification) return tl::unexpected(verification.error());
  // The receipt arrives as text and is parsed back into an object so that further keys can be
  // added to it.
  nlohmann::json result = nlohmann::json::parse(documents::verification_receipt_text(*verification));
  if (!left_out.empty()) result["left_out"] = std::move(left_out);
  const std::string extension = path->extension().string();
  // Five characters counts the dot: ".PPTX" passes, ".ppt" does not. The size test also keeps
  // substr(1) from throwing on an empty extension.
  if (extension.size() == 5 && common::ascii_iequals(std::string_view(extension).substr(1), "pptx")) {
    auto inventory = documents::office_package_inventory(*path);
    // An unreadable inventory fails the whole call, even though verification has produced a
    // receipt.
    if (!inventory) return tl::unexpected(inventory.error());
    result["presentation_inventory"] = std::move(*inventory);
  }
  return result;
}

}  // namespace tarvo::assistant
