/*
 * Builds the receipt as insertion-ordered JSON, the nested runtime object first, then prints it in
 * the pretty layout. The order of the assignments is the order of the members in the text, so
 * moving a line changes the format.
 */
#include "documents/records/verification_receipt.hpp"

#include "common/json/json_writer.hpp"
#include "documents/records/tool_results.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::documents {
namespace {

using Ordered = nlohmann::ordered_json;

// Yields the ordered JSON type, so absent texts stay in place as null.
template <class T>
Ordered value_or_null(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace

std::string verification_receipt_text(const VerificationReceipt& receipt) {
  Ordered runtime = Ordered::object();
  runtime["available"] = receipt.runtime.available;
  runtime["source"] = receipt.runtime.source;
  runtime["soffice"] = value_or_null(receipt.runtime.soffice);
  runtime["pdftoppm"] = value_or_null(receipt.runtime.pdftoppm);
  runtime["fontconfig"] = value_or_null(receipt.runtime.fontconfig);

  Ordered json = Ordered::object();
  json["path"] = receipt.path;
  json["fingerprint"] = receipt.fingerprint;
  json["pdf_path"] = value_or_null(receipt.pdf_path);
  json["status"] = receipt.status;
  json["runtime"] = std::move(runtime);
  json["static_issues"] = receipt.static_issues;
  json["pages"] = receipt.pages;
  // Called between `pages` and `qa_dir` because that is where the member belongs.
  write_page_count_member(json, receipt.page_count);
  json["qa_dir"] = receipt.qa_dir;
  json["message"] = receipt.message;
  // An empty list leaves the key out altogether, unlike `static_issues` and `pages`, which are
  // written as [].
  if (!receipt.notices.empty()) json["notices"] = receipt.notices;
  return common::write_json(json, common::JsonLayout::kPretty);
}

}  // namespace tarvo::documents
