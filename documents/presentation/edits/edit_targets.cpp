/*
 * Turns the elements of one slide into the records an edit can be aimed with, and names each
 * element by a hash of its content. slide_edit_targets numbers the elements from 1 and asks
 * element_target_id for the id, which hashes the text deck_json_text produces. select_element
 * recomputes the same id to find an element, so a change to that text form or to the numbering
 * makes ids already handed out stale.
 */
#include "documents/presentation/edits/edit_targets.hpp"

#include "common/crypto/sha256.hpp"

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kTargetDigestDigits = 16;

// `from` must not be empty, or `start` would never advance. Inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
    out.append(text.substr(start, found - start)).append(to);
  }
  out.append(text.substr(start));
  return out;
}

Json member_or_null(const Json& element, std::string_view key) {
  if (!element.is_object()) return nullptr;
  const auto found = element.find(key);
  return found == element.end() ? Json(nullptr) : *found;
}

}  // namespace

std::string deck_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string element_target_id(const Json& element, std::uint64_t slide, std::uint64_t element_number) {
  const std::string digest = common::sha256_hex(deck_json_text(element));
  return fmt::format("s{}e{}_{}", slide, element_number, std::string_view(digest).substr(0, kTargetDigestDigits));
}

Json slide_edit_targets(const Json& elements, std::uint64_t slide) {
  Json records = Json::array();
  if (!elements.is_array()) return records;
  std::uint64_t number = 0;
  for (const Json& element : elements) {
    ++number;
    Json record = Json::object();
    record["slide"] = slide;
    record["element"] = number;
    record["target_id"] = element_target_id(element, slide, number);
    const Json type = member_or_null(element, "type");
    record["type"] = type;
    for (const char* key : {"x", "y", "width", "height"}) record[key] = member_or_null(element, key);
    // Charts have no field list of their own in element_editable_fields, so only their frame can
    // be edited.
    record["edit_kind"] = type == "chart" ? Json("geometry") : type;
    if (element.is_object() && element.contains("text")) {
      const Json& text = element["text"];
      record["match_text"] = text;
      if (text.is_string() && text.get_ref<const std::string&>().find("\\n") != std::string::npos) {
        // The longer escape goes first: the other way round, a\r\nb would keep a stray \r before
        // the new line.
        const std::string suggested = replace_all(replace_all(text.get_ref<const std::string&>(), "\\r\\n", "\n"), "\\n", "\n");
        record["content_warning"] = {{"code", kLineBreakEscapeWarning},
                                     {"instruction", kLineBreakEscapeInstruction},
                                     {"suggested_text", suggested}};
      }
    }
    if (type == "image") {
      for (const char* key : {"path", "alt", "fit", "crop"}) record[key] = member_or_null(element, key);
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace tarvo::documents
