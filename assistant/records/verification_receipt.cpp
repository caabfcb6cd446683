#include "assistant/records/verification_receipt.hpp"

#include "common/json_writer.hpp"
#include "common/os_error.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>

namespace tarvo::assistant {
namespace {

using Ordered = nlohmann::ordered_json;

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
  json["page_count"] = receipt.page_count;
  json["qa_dir"] = receipt.qa_dir;
  json["message"] = receipt.message;
  return common::write_json(json, common::JsonLayout::kPretty);
}

tl::expected<void, std::string> write_attachment_metadata(const AttachmentMetadata& attachment, std::ostream& out) {
  Ordered json = Ordered::object();
  json["id"] = attachment.id;
  json["name"] = attachment.name;
  json["path"] = attachment.path;
  json["mime"] = attachment.mime;
  json["size"] = attachment.size;
  const std::string text = common::write_json(json);
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return tl::unexpected(common::os_error_text(errno != 0 ? errno : EIO));
  return {};
}

}  // namespace tarvo::assistant
